// What the listener, the status page and the search socket do alike with their sockets: the
// start of a socket on one of the server's ports, the deferred close of the connections whose
// events come as window messages, and the accepts of a listening socket with their retries.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "accept_retry.h"

// A start-up step that failed, and its error number, for the console to report.
struct SocketStartError {
  enum class Step { kStartup, kSocket, kBind, kListen, kSelect };
  Step step = Step::kStartup;
  int number = 0;  // WSAStartup's result, else WSAGetLastError after the failed call
};

// Starts Windows Sockets 1.1; false, with the step kStartup, when it cannot be started.
bool InitWinsock(SocketStartError& error);

// Where a started socket's events go: `message` of `window` (asynchronous selection, handled
// on the window's thread), or, without a window, `event` set (WSAEventSelect, for a thread of
// its own). `events`: FD_ACCEPT, FD_READ, ...
struct SocketEvents {
  HWND window = nullptr;
  UINT message = 0;
  WSAEVENT event = WSA_INVALID_EVENT;
  long events = 0;
};

enum class SocketKind {
  kListening,  // TCP, listening with a queue of SOMAXCONN
  kDatagram,   // UDP
};

// A socket of `kind` bound to `port` on every address of this PC, its events selected as
// `events` says; INVALID_SOCKET, with the step that failed and its error, when any fails (the
// socket made is closed then).
SOCKET StartSocket(SocketKind kind, std::uint16_t port, const SocketEvents& events,
                   SocketStartError& error);

// The deferred close of the sockets whose events come as messages of one window. A socket
// being closed has its notifications cancelled, and its owner ignores the events already
// queued for it; it is closed (or, closed at once, forgotten) when `message`, posted to the
// window after that, comes round, after every message queued before it: until then its handle
// value cannot be given to a new socket, so no stale event reaches one. One message is on its
// way at a time, for every close made since the last; a post that a full queue refuses is
// tried again by Post from the housekeeping tick.
class DeferredClose {
 public:
  void Use(HWND window, UINT message) {
    window_ = window;
    message_ = message;
  }

  // `s` is to be closed: its notifications cancelled, unless its owner has closed it already
  // (`closed`), and the message posted unless one is on its way.
  void Defer(SOCKET s, bool closed = false);

  // Posts the message for the closes that no posted one covers yet, unless one is on its way.
  void Post();

  // The message came round: `end(s)` for each socket it covers, whose every event has been
  // seen, then the message again for the closes made since it was posted.
  template <typename End>
  void Arrived(End&& end) {
    marker_out_ = false;
    std::vector<SOCKET> covered;
    covered.swap(marked_);
    for (SOCKET s : covered) end(s);
    Post();
  }

  // Forgets every close (the socket library ends, closing the sockets).
  void Clear();

 private:
  HWND window_ = nullptr;
  UINT message_ = 0;
  // Closes that no posted message covers yet (one was on its way, or the queue was full), and
  // those the one on its way covers.
  std::vector<SOCKET> unposted_;
  std::vector<SOCKET> marked_;
  bool marker_out_ = false;
};

// What one accept came to.
enum class AcceptResult {
  kTaken,       // a connection is off the queue
  kQueueEmpty,  // WSAEWOULDBLOCK
  kFailed,
};

// One accept on `listening`, its peer's address into `peer` when given. kTaken with the
// connection in `taken`, or INVALID_SOCKET when it was reset while it waited in the queue (gone,
// no fault of the listening socket); kFailed with WSAGetLastError in `error`.
AcceptResult AcceptNext(SOCKET listening, sockaddr_in* peer, SOCKET& taken, int& error);

// After a failed accept no further FD_ACCEPT may come: the queue is drained by `accept_one`
// from here until it is empty (or a kFailed leaves the next retry scheduled). Once an accept
// succeeds the notifications come again, so a long queue need not be drained in one turn.
template <typename AcceptOne>
void RetryAccepts(orvane::AcceptRetry& retry, AcceptOne&& accept_one) {
  constexpr int kMostPerTurn = 256;
  for (int i = 0; i < kMostPerTurn; ++i) {
    const AcceptResult r = accept_one();
    if (r == AcceptResult::kFailed) return;
    if (r == AcceptResult::kQueueEmpty) break;
  }
  retry.Recovered();
}

// A TCP socket listening on one of the server's ports for the serving window, with what its
// connections share: the retries of its accepts while they fail, and the deferred close.
struct ListeningSocket {
  HWND window = nullptr;  // gets the socket's messages
  SOCKET listening = INVALID_SOCKET;
  orvane::AcceptRetry accept_retry;
  DeferredClose closes;
};

// Opens `socket` on `port` for `window`: its FD_ACCEPT comes as `accept_message`, the deferred
// closes of its connections as `close_message`. False, with the step that failed, when the
// socket cannot be had.
bool OpenListening(ListeningSocket& socket, HWND window, std::uint16_t port,
                   UINT accept_message, UINT close_message, SocketStartError& error);

// FD_ACCEPT of `listening`, if it is this socket's: one accept, or while accepts fail the drain
// of the queue.
template <typename AcceptOne>
void OnAcceptEvent(ListeningSocket& socket, SOCKET listening, AcceptOne&& accept_one) {
  if (listening != socket.listening || listening == INVALID_SOCKET) return;
  if (socket.accept_retry.Failing()) {
    RetryAccepts(socket.accept_retry, accept_one);
  } else {
    accept_one();
  }
}

// The housekeeping tick (now: GetTickCount): posts a close message that a full queue refused,
// and retries failed accepts when due. Outside a run of failures it accepts once: under Wine,
// once the socket table has been full, an FD_ACCEPT can fail to come for a connection that
// waits in the queue, and none comes until an accept succeeds. On an empty queue the accept
// costs one call.
template <typename AcceptOne>
void RunAcceptHousekeeping(ListeningSocket& socket, std::uint32_t now, AcceptOne&& accept_one) {
  socket.closes.Post();
  if (socket.accept_retry.Failing()) {
    if (socket.accept_retry.Due(now)) RetryAccepts(socket.accept_retry, accept_one);
  } else {
    accept_one();
  }
}
