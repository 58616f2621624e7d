#include "server_sockets.h"

#include <optional>

bool InitWinsock(SocketStartError& error) {
  WSADATA data;
  const int rc = WSAStartup(MAKEWORD(1, 1), &data);
  if (rc == 0) return true;
  error.step = SocketStartError::Step::kStartup;
  error.number = rc;
  return false;
}

SOCKET StartSocket(SocketKind kind, std::uint16_t port, const SocketEvents& events,
                   SocketStartError& error) {
  using Step = SocketStartError::Step;
  const bool listening = kind == SocketKind::kListening;
  const SOCKET s = socket(AF_INET, listening ? SOCK_STREAM : SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(port);
  std::optional<Step> failed;
  if (s == INVALID_SOCKET) {
    failed = Step::kSocket;
  } else if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) {
    failed = Step::kBind;
  } else if (listening && listen(s, SOMAXCONN) == SOCKET_ERROR) {
    // A large queue: many clients connecting at once must not overflow it and wait for
    // retransmitted connection requests.
    failed = Step::kListen;
  } else if ((events.window != nullptr
                  ? WSAAsyncSelect(s, events.window, events.message, events.events)
                  : WSAEventSelect(s, events.event, events.events)) == SOCKET_ERROR) {
    failed = Step::kSelect;
  }
  if (!failed) return s;
  error.step = *failed;
  error.number = WSAGetLastError();  // taken before closesocket sets its own
  if (s != INVALID_SOCKET) closesocket(s);
  return INVALID_SOCKET;
}

bool OpenListening(ListeningSocket& socket, HWND window, std::uint16_t port,
                   UINT accept_message, UINT close_message, SocketStartError& error) {
  socket.window = window;
  socket.closes.Use(window, close_message);
  socket.listening = StartSocket(SocketKind::kListening, port,
                                 {window, accept_message, WSA_INVALID_EVENT, FD_ACCEPT}, error);
  return socket.listening != INVALID_SOCKET;
}

void DeferredClose::Defer(SOCKET s, bool closed) {
  if (!closed) WSAAsyncSelect(s, window_, 0, 0);
  unposted_.push_back(s);
  Post();
}

void DeferredClose::Post() {
  if (marker_out_ || unposted_.empty()) return;
  if (!PostMessageW(window_, message_, 0, 0)) return;
  marker_out_ = true;
  marked_.insert(marked_.end(), unposted_.begin(), unposted_.end());
  unposted_.clear();
}

void DeferredClose::Clear() {
  unposted_.clear();
  marked_.clear();
  marker_out_ = false;
}

AcceptResult AcceptNext(SOCKET listening, sockaddr_in* peer, SOCKET& taken, int& error) {
  int length = sizeof(sockaddr_in);
  taken = accept(listening, reinterpret_cast<sockaddr*>(peer), peer ? &length : nullptr);
  if (taken != INVALID_SOCKET) return AcceptResult::kTaken;
  error = WSAGetLastError();
  if (error == WSAEWOULDBLOCK) return AcceptResult::kQueueEmpty;
  if (error == WSAECONNRESET || error == WSAECONNABORTED) return AcceptResult::kTaken;
  return AcceptResult::kFailed;
}
