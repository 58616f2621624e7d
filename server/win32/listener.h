// The server's TCP side: Windows Sockets 1.1 with asynchronous selection, so that every
// socket event arrives as a message of the main window and is handled on its one thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "accept_retry.h"
#include "allow_list.h"
#include "connection_table.h"
#include "core_status.h"
#include "refusal_log.h"
#include "request_record.h"
#include "server_settings.h"

namespace orvane {
class ClientTable;
class EventLog;
}  // namespace orvane

// Private messages the socket library sends to the main window.
constexpr UINT WM_SOCKET_ACCEPT = WM_USER + 10;  // wParam: listening socket; lParam: event, error
constexpr UINT WM_SOCKET_READ = WM_USER + 11;    // wParam: connection; lParam: event, error
// Posted by the listener itself to close a connection (or forget one it closed at once) once
// every message queued for it before has been seen. wParam: the connection.
constexpr UINT WM_SOCKET_CLOSE = WM_USER + 12;

// A start-up step that failed, and its error number, for the console to report.
struct SocketStartError {
  enum class Step { kStartup, kSocket, kBind, kListen, kSelect };
  Step step = Step::kStartup;
  int number = 0;  // WSAStartup's result, else WSAGetLastError after the failed call
};

// The listener's state for one run: the listening socket, the open connections, and the
// rules of section "Network" as they were at start-up.
struct Listener {
  HWND window = nullptr;
  SOCKET listening = INVALID_SOCKET;
  orvane::EventLog* log = nullptr;

  orvane::ConnectionTable connections;
  orvane::ConnectionCap cap{orvane::kDefaultMaxConnections};
  std::uint32_t timeout_ms = 0;  // 0: connections never time out

  orvane::AllowList allow;
  bool allow_unreadable = false;  // the Allow text did not read: loopback only
  orvane::RefusalLog refusals;
  // Connections the Allow list refused since start, logged or not (the status page).
  std::uint64_t refused_connections = 0;

  orvane::AcceptRetry accept_retry;
  // Request records answered, for the status page's requests in the last minute.
  orvane::MinuteCounter requests;
  // Connections whose close message could not be posted (a full queue); posted again from
  // the housekeeping tick.
  std::vector<SOCKET> unposted_closes;
};

// Starts Windows Sockets 1.1; false, with the step kStartup, when it cannot be started.
bool InitWinsock(SocketStartError& error);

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
// out and sends the answer. Events of connections being closed are ignored.
void OnSocketRead(Listener& listener, orvane::ClientTable& table, SOCKET connection, LPARAM event);

// The peer's IPv4 address (host byte order), looked up on first use and kept with the
// connection; nullopt when the connection has no peer any more (reset).
std::optional<std::uint32_t> PeerAddress(orvane::Connection& connection);

// WM_SOCKET_CLOSE: closes a connection that the listener marked for closing, or forgets one it
// closed at once; a new connection that got the latter's handle meanwhile is admitted then.
void OnSocketClose(Listener& listener, SOCKET connection);

// The housekeeping tick (now: GetTickCount), due four times a second however busy the queue
// is: retries a failed accept when due, closes the connections that waited ConnectionTimeout
// for a record, posts close messages that did not go out, and forgets refusals an hour old.
void RunListenerHousekeeping(Listener& listener, std::uint32_t now);

// Ends the use of Windows Sockets, which closes every socket still open.
void StopWinsock(Listener& listener);
