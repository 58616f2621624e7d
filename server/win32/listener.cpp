#include "listener.h"

#include <cstring>
#include <utility>
#include <vector>

#include "client_table.h"

namespace {

bool Fail(SocketStartError& error, std::wstring text, std::wstring caption) {
  error.text = std::move(text);
  error.caption = std::move(caption);
  return false;
}

std::wstring LastErrorText() {
  wchar_t text[64];
  wsprintfW(text, L"WSAGetLastError: %d", WSAGetLastError());
  return text;
}

// Events the socket library posted for a connection before it was closed stay in the queue,
// and the next connection accepted may get the same handle value: a close event left over
// from the old connection would then close the new one before it is served. Removes the
// queued events of a closed connection; those of the others are posted again in their order.
void DropQueuedEvents(SOCKET connection) {
  std::vector<MSG> others;
  MSG m;
  while (PeekMessageW(&m, nullptr, WM_SOCKET_READ, WM_SOCKET_READ, PM_REMOVE | PM_QS_POSTMESSAGE)) {
    if (static_cast<SOCKET>(m.wParam) != connection) others.push_back(m);
  }
  for (const MSG& o : others) PostMessageW(o.hwnd, o.message, o.wParam, o.lParam);
}

// Closes a connection. On its own close event nothing more is queued for it; any other close
// (a failed or empty receive, a failed send) may leave its close event queued.
void CloseConnection(ConnectionBuffers& buffers, SOCKET connection, bool on_close_event = false) {
  buffers.partial.erase(connection);
  closesocket(connection);
  if (!on_close_event) DropQueuedEvents(connection);
}

}  // namespace

bool InitWinsock(SocketStartError& error) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
    error.owner = SocketStartError::Owner::kFocusWindow;
    return Fail(error, L"WSAStartup() failed", L"Error");
  }
  return true;
}

bool StartListener(HWND main_window, SocketStartError& error) {
  error.owner = SocketStartError::Owner::kMainWindow;
  SOCKET sock = socket(AF_INET, SOCK_STREAM, 0);
  if (sock == INVALID_SOCKET) return Fail(error, L"socket() failed", L"Error");

  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  addr.sin_port = htons(orvane::kServerPort);
  if (bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) {
    Fail(error, LastErrorText(), L"bind(sock) failed");
    closesocket(sock);
    return false;
  }

  // A large queue: many clients connecting at once must not overflow it and wait for
  // retransmitted connection requests.
  if (listen(sock, SOMAXCONN) == SOCKET_ERROR) {
    Fail(error, LastErrorText(), L"listen(sock) failed");
    closesocket(sock);
    return false;
  }

  if (WSAAsyncSelect(sock, main_window, WM_SOCKET_ACCEPT, FD_ACCEPT) == SOCKET_ERROR) {
    const int err = WSAGetLastError();
    wchar_t caption[64];
    wsprintfW(caption, L"%d (0x%x)", err, err);
    Fail(error, L"Error on WSAAsyncSelect()", caption);
    error.window_title = L"Async listen cancelled";
    closesocket(sock);
    return false;
  }
  // The listening socket is not kept: ending the socket library at shutdown closes it.
  return true;
}

void OnSocketAccept(HWND main_window, SOCKET listening) {
  SOCKET conn = accept(listening, nullptr, nullptr);
  if (conn == INVALID_SOCKET) return;
  if (WSAAsyncSelect(conn, main_window, WM_SOCKET_READ, FD_READ | FD_CLOSE) == SOCKET_ERROR) {
    closesocket(conn);
  }
}

void OnSocketRead(ConnectionBuffers& buffers, orvane::ClientTable& table, SOCKET connection,
                  LPARAM event) {
  if (WSAGETSELECTEVENT(event) == FD_CLOSE) {
    CloseConnection(buffers, connection, true);
    return;
  }

  unsigned char record[orvane::kRecordSize];
  std::size_t have = 0;
  auto it = buffers.partial.find(connection);
  if (it != buffers.partial.end()) {
    have = it->second.have;
    std::memcpy(record, it->second.bytes, have);
  }

  // Only what this record still lacks, so that one read event answers at most one record;
  // bytes of a following record stay queued and raise the next read event.
  int got = recv(connection, reinterpret_cast<char*>(record + have),
                 static_cast<int>(orvane::kRecordSize - have), 0);
  if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
    return;  // a notification whose data was already taken: nothing is lost by waiting
  }
  if (got <= 0) {
    CloseConnection(buffers, connection);  // closed by the client, or failed
    return;
  }
  have += static_cast<std::size_t>(got);

  if (have < orvane::kRecordSize) {
    PartialRecord& part = buffers.partial[connection];
    part.have = have;
    std::memcpy(part.bytes, record, have);
    return;
  }
  if (it != buffers.partial.end()) buffers.partial.erase(it);

  // The session check needs the address this connection comes from; a connection that has
  // none to tell is closed like any other failed one.
  sockaddr_in peer{};
  int peer_size = sizeof peer;
  if (getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peer_size) == SOCKET_ERROR ||
      peer.sin_family != AF_INET) {
    CloseConnection(buffers, connection);
    return;
  }

  orvane::RequestRecord request;
  std::memcpy(&request, record, sizeof request);
  table.ProcessRequest(request, ntohl(peer.sin_addr.s_addr));

  // An answer that does not go out whole is no answer: the connection is closed.
  int sent = send(connection, reinterpret_cast<const char*>(&request),
                  static_cast<int>(sizeof request), 0);
  if (sent != static_cast<int>(sizeof request)) {
    CloseConnection(buffers, connection);
  }
}

void StopWinsock(ConnectionBuffers& buffers) {
  buffers.partial.clear();
  WSACleanup();
}
