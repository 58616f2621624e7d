// The server's TCP side: Windows Sockets 1.1 with asynchronous selection, so that every
// socket event arrives as a message of the serving window (the main window, or the service's
// message-only window) and is handled on its one thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "allow_list.h"
#include "connection_table.h"
#include "core_status.h"
#include "refusal_log.h"
#include "request_record.h"
#include "server_settings.h"
#include "server_sockets.h"

namespace orvane {
class ClientTable;
class EventLog;
}  // namespace orvane
class BoxThread;

// Private messages the socket library sends to the serving window.
constexpr UINT WM_SOCKET_ACCEPT = WM_USER + 10;  // wParam: listening socket; lParam: event, error
constexpr UINT WM_SOCKET_READ = WM_USER + 11;    // wParam: connection; lParam: event, error
// Posted by the listener itself to close the connections it began to close (or forget those it
// closed at once) before the post, once every message queued for them has been seen. One is
// on its way at a time, for every close made since the last. No parameters.
constexpr UINT WM_SOCKET_CLOSE = WM_USER + 12;

// What the serving thread keeps about the box's calls for its log lines.
struct BoxNotes {
  std::uint64_t next_id = 1;
  // Calls dropped unbegun because their connection closed, not yet in a line; the line is
  // written at most once a minute.
  std::uint32_t not_started = 0;
  bool count_written = false;
  std::uint32_t count_written_at = 0;
  std::uint64_t slow_id = 0;  // the call whose "has not answered for 5 s" line is written
};

// The listener's state for one run: the listening socket, the open connections, and the
// rules of section "Network" as they were at start-up.
// The listening socket (ListeningSocket) is kept for the retries of a failed accept; ending
// the socket library at shutdown closes it.
struct Listener : ListeningSocket {
  orvane::EventLog* log = nullptr;

  orvane::ConnectionTable connections;
  orvane::ConnectionCap cap{orvane::kDefaultMaxConnections};
  std::uint32_t timeout_ms = 0;  // 0: connections never time out

  orvane::AllowList allow;
  bool allow_unreadable = false;  // the Allow text did not read: loopback only
  orvane::RefusalLog refusals;
  // Connections the Allow list refused since start, logged or not (the status page).
  std::uint64_t refused_connections = 0;

  // Request records answered, for the status page's requests in the last minute.
  orvane::MinuteCounter requests;

  // The box thread that carries out the device calls (ServerEngine::box), and its notes.
  BoxThread* box = nullptr;
  BoxNotes box_notes;
  // With the environment variable ORVANESRV_CLOSE_TRACE naming a file: every close of a
  // connection and its reason, one line each, for finding a connection closed by mistake.
  HANDLE close_trace = INVALID_HANDLE_VALUE;
};

// Takes the "Network" settings and opens the listening socket on port 7109 for the main
// window; false, with the step that failed, when any does. Log lines go to `log`.
bool StartListener(Listener& listener, HWND main_window, const orvane::Settings& settings,
                   orvane::EventLog& log, SocketStartError& error);

// WM_SOCKET_ACCEPT: accepts one pending connection, refuses it when its address is not
// allowed, makes room under the cap, and selects it for read and close events; while accepts
// fail, it takes every waiting connection instead. When the system's socket table is full,
// the connections that have waited longest are closed to make room, and the cap is lowered
// below what the table held.
void OnSocketAccept(Listener& listener, SOCKET listening);

// WM_SOCKET_READ: on a close event closes the connection; on a read event receives what is
// missing of the connection's current record and, once it is whole, has the table carry it
// out and sends the answer; a device call is handed to the box thread instead, and answered
// by OnBoxDone. Events of connections being closed are ignored, and a connection whose call
// is with the box reads no further record until it has been answered.
void OnSocketRead(Listener& listener, orvane::ClientTable& table, SOCKET connection, LPARAM event);

// WM_BOX_DONE: the calls the box thread carried out are finished in the table and answered
// on their connections, if those are still the same ones (not a later connection that got
// the handle); an answer that finds its connection gone is logged, for it was carried out.
void OnBoxDone(Listener& listener, orvane::ClientTable& table);

// The box's part of the housekeeping tick: answers a failed WM_BOX_DONE post left waiting,
// answers RESULT_BOX_BUSY to the calls that waited `queue_timeout_s` seconds (0: no limit)
// without starting, and writes the lines of a call running 5 s or more and of the calls
// dropped because their workstations gave up.
void RunBoxHousekeeping(Listener& listener, orvane::ClientTable& table, std::uint32_t now,
                        std::uint32_t queue_timeout_s);

// The peer's IPv4 address (host byte order), looked up on first use and kept with the
// connection; nullopt when the connection has no peer any more (reset).
std::optional<std::uint32_t> PeerAddress(orvane::Connection& connection);

// WM_SOCKET_CLOSE: closes the connections that the listener marked for closing before it was
// posted, or forgets those it closed at once; a new connection that got such a handle meanwhile
// is admitted then.
void OnSocketClose(Listener& listener);

// The housekeeping tick (now: GetTickCount), due four times a second however busy the queue
// is: retries a failed accept when due, else accepts once (for a connection whose FD_ACCEPT
// did not come, RunAcceptHousekeeping), closes the connections that waited ConnectionTimeout
// for a record, posts close messages that did not go out, and forgets refusals an hour old.
void RunListenerHousekeeping(Listener& listener, std::uint32_t now);

// Ends the use of Windows Sockets, which closes every socket still open.
void StopWinsock(Listener& listener);
