// The server's answers to the workstations' search (search_datagram.h): a UDP socket on port
// 7109, selected for read events on the main window like the listener's sockets, so that
// every datagram is handled on the one serving thread. Opened and closed beside the listener.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <string>

#include "allow_list.h"
#include "search_responder.h"
#include "server_settings.h"

namespace orvane {
class ClientTable;
class EventLog;
}  // namespace orvane

// A datagram is waiting on the search socket. wParam: the socket; lParam: event, error.
constexpr UINT WM_SOCKET_SEARCH = WM_USER + 20;

struct SearchSocket {
  HWND window = nullptr;
  SOCKET sock = INVALID_SOCKET;
  orvane::EventLog* log = nullptr;
  const orvane::AllowList* allow = nullptr;  // the listener's, as read at start-up
  std::string computer_name;                 // the name every answer gives
  orvane::SearchLimiter limiter;
  orvane::SearchCounts unanswered;  // since the last count line
  std::uint32_t counts_logged = 0;  // tick of the last count line
  bool counts_ever_logged = false;
};

// With [Network] Discovery=1: opens the UDP socket on port 7109 for the main window. A socket
// that cannot be opened is one log line, and the server serves on without it.
void StartSearchSocket(SearchSocket& search, HWND main_window, const orvane::Settings& settings,
                       const orvane::AllowList& allow, orvane::EventLog& log);

// WM_SOCKET_SEARCH: takes the waiting datagrams (a few at most; a read re-enables the
// notification for the rest) and answers each well-formed search from an allowed address
// within the rate limit with one answer of the same size.
void OnSearchDatagram(SearchSocket& search, const orvane::ClientTable& table, SOCKET sock);

// The housekeeping tick: at most once a minute, one line counting the datagrams that got no
// answer since the last one.
void RunSearchHousekeeping(SearchSocket& search, std::uint32_t now);

// Closes the socket (before the socket library ends).
void StopSearchSocket(SearchSocket& search);
