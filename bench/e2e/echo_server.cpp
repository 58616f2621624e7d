// The yardstick of the end-to-end benchmark: the least a Windows Sockets server with
// asynchronous selection can do per call. One window, port 7109, the same backlog as the
// server; every complete 76-byte record is sent back unchanged. Ends on WM_CLOSE.
// With /peer on its command line it also looks up each connection's peer (getpeername) at its
// first whole record, as a server whose sessions are bound to their address must.
#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <map>
#include <vector>

namespace {

constexpr UINT WM_ACCEPT = WM_USER + 10;
constexpr UINT WM_READ = WM_USER + 11;
constexpr int kRecord = 76;

struct Partial {
  int have = 0;
  bool peer_known = false;
  char bytes[kRecord];
};
std::map<SOCKET, Partial> g_partial;
bool g_look_up_peer = false;

// Closes a connection before its close event: that event may be queued already, and the next
// accepted connection often gets the same handle value, which the event would then close
// before it is answered (as the server does, the closed one's queued events are dropped).
void CloseEarly(SOCKET s) {
  g_partial.erase(s);
  closesocket(s);
  std::vector<MSG> others;
  MSG m;
  while (PeekMessageW(&m, nullptr, WM_READ, WM_READ, PM_REMOVE | PM_QS_POSTMESSAGE))
    if (static_cast<SOCKET>(m.wParam) != s) others.push_back(m);
  for (const MSG& o : others) PostMessageW(o.hwnd, o.message, o.wParam, o.lParam);
}

void OnRead(SOCKET s, LPARAM event) {
  if (WSAGETSELECTEVENT(event) == FD_CLOSE) {
    g_partial.erase(s);
    closesocket(s);
    return;
  }
  Partial& p = g_partial[s];
  int got = recv(s, p.bytes + p.have, kRecord - p.have, 0);
  if (got == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) return;
  if (got <= 0) {
    CloseEarly(s);
    return;
  }
  p.have += got;
  if (p.have < kRecord) return;
  p.have = 0;
  if (g_look_up_peer && !p.peer_known) {
    sockaddr_in peer{};
    int length = sizeof peer;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) == SOCKET_ERROR) {
      CloseEarly(s);
      return;
    }
    p.peer_known = true;
  }
  if (send(s, p.bytes, kRecord, 0) != kRecord) CloseEarly(s);
}

LRESULT CALLBACK WndProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_ACCEPT: {
      SOCKET c = accept(static_cast<SOCKET>(wp), nullptr, nullptr);
      if (c != INVALID_SOCKET &&
          WSAAsyncSelect(c, hwnd, WM_READ, FD_READ | FD_CLOSE) == SOCKET_ERROR)
        closesocket(c);
      return 0;
    }
    case WM_READ:
      OnRead(static_cast<SOCKET>(wp), lp);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(hwnd, msg, wp, lp);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR command_line, int) {
  g_look_up_peer = std::strstr(command_line, "/peer") != nullptr;
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(1, 1), &wsa) != 0) return 1;
  WNDCLASSW wc{};
  wc.lpfnWndProc = WndProc;
  wc.hInstance = instance;
  wc.lpszClassName = L"OrvaneEchoBench";
  RegisterClassW(&wc);
  HWND hwnd = CreateWindowExW(0, wc.lpszClassName, L"echo", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                              nullptr, nullptr, instance, nullptr);
  if (!hwnd) return 1;

  SOCKET ls = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_ANY);
  a.sin_port = htons(7109);
  if (ls == INVALID_SOCKET || bind(ls, reinterpret_cast<sockaddr*>(&a), sizeof a) == SOCKET_ERROR ||
      listen(ls, SOMAXCONN) == SOCKET_ERROR ||
      WSAAsyncSelect(ls, hwnd, WM_ACCEPT, FD_ACCEPT) == SOCKET_ERROR)
    return 1;

  MSG m;
  while (GetMessageW(&m, nullptr, 0, 0) > 0) DispatchMessageW(&m);
  WSACleanup();
  return 0;
}
