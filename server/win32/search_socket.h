// The server's answers to the workstations' search (search_datagram.h): a UDP socket on port
// 7109 read by a thread of its own, so that no datagram ever reaches the serving thread's
// message queue: whatever arrives there, and however fast, the workstations' requests are
// served as before. The thread holds all an answer needs (the computer name, a copy of the
// Allow list, the rate limit); the serving thread hands it only whether logins are taken and
// takes back the counts of datagrams that got no answer, both through interlocked values.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "allow_list.h"
#include "search_responder.h"
#include "server_settings.h"

namespace orvane {
class ClientTable;
class EventLog;
}  // namespace orvane

struct SearchSocket {
  SOCKET sock = INVALID_SOCKET;
  HANDLE thread = nullptr;
  HANDLE stop = nullptr;      // set by StopSearchSocket: the thread ends
  WSAEVENT readable = WSA_INVALID_EVENT;  // a datagram is waiting
  orvane::EventLog* log = nullptr;

  // The thread's own, set before it starts.
  orvane::AllowList allow;    // the listener's, as read at start-up
  std::string computer_name;  // the name every answer gives
  std::unique_ptr<orvane::SearchLimiter> limiter;  // some 100 KB: not on a stack

  // Shared: written by one side with interlocked calls, read by the other.
  volatile LONG takes_logins = 1;  // by the serving thread, at each housekeeping run
  volatile LONG malformed = 0;     // by the thread; taken by the count line
  volatile LONG not_allowed = 0;
  volatile LONG limited = 0;

  // The serving thread's own.
  std::uint32_t counts_logged = 0;  // tick of the last count line
  bool counts_ever_logged = false;
};

// With [Network] Discovery=1: opens the UDP socket on port 7109 and starts its thread. A
// socket or thread that cannot be had is one log line, and the server serves on without it.
void StartSearchSocket(SearchSocket& search, const orvane::Settings& settings,
                       const orvane::AllowList& allow, orvane::EventLog& log);

// The housekeeping tick: tells the thread whether a login would be taken now (the answers'
// flag), and at most once a minute writes one line counting the datagrams that got no answer
// since the last one.
void RunSearchHousekeeping(SearchSocket& search, const orvane::ClientTable& table,
                           std::uint32_t now);

// Ends the thread and closes the socket (before the socket library ends).
void StopSearchSocket(SearchSocket& search);
