#include "start_failure.h"

#include "request_record.h"
#include "win32_util.h"

namespace {

std::wstring Port() { return std::to_wstring(orvane::kServerPort); }

}  // namespace

SocketStartTexts DescribeSocketStart(const SocketStartError& error) {
  using Step = SocketStartError::Step;
  SocketStartTexts t{};
  t.what = "The server cannot listen on port " + std::to_string(orvane::kServerPort);
  t.box_text = L"WSAGetLastError: " + std::to_wstring(error.number);
  t.box_caption = L"Error";
  switch (error.step) {
    case Step::kStartup:
      t.call = "WSAStartup";
      t.what = "The server cannot start Windows Sockets";
      t.box_text = L"WSAStartup() failed";
      t.advice = L"Windows Sockets cannot be started, so TCP port " + Port() +
                 L" cannot be served: restart Windows; if that does not help, repair its "
                 L"network components.";
      break;
    case Step::kSocket:
      t.call = "socket";
      t.box_text = L"socket() failed";
      t.advice = L"No socket for TCP port " + Port() +
                 L" can be made: close programs that hold many connections, or restart Windows.";
      break;
    case Step::kBind:
      t.call = "bind";
      t.box_caption = L"bind(sock) failed";
      if (error.number == WSAEADDRINUSE)
        t.advice = L"Port " + Port() + L" is used by another program: stop it or the other server.";
      else if (error.number == WSAEACCES)
        t.advice = L"Port " + Port() +
                   L" is held by another program for itself, or this user may not use it: stop "
                   L"that program, or ask the administrator.";
      else
        t.advice = L"Port " + Port() +
                   L" cannot be opened on this PC's addresses: check its network settings.";
      break;
    case Step::kListen:
      t.call = "listen";
      t.box_caption = L"listen(sock) failed";
      t.advice = L"Port " + Port() +
                 L" cannot take connections: start the server again; if it fails again, restart "
                 L"Windows.";
      break;
    case Step::kSelect: {
      t.call = "WSAAsyncSelect";
      wchar_t caption[32];
      wsprintfW(caption, L"%d (0x%x)", error.number, error.number);
      t.box_text = L"Error on WSAAsyncSelect()";
      t.box_caption = caption;
      t.advice = L"The events of port " + Port() +
                 L" cannot reach the server's window: start the server again.";
      t.window_title = L"Async listen cancelled";
      break;
    }
  }
  return t;
}

std::string SocketStartLine(const SocketStartError& error) {
  const SocketStartTexts t = DescribeSocketStart(error);
  return t.what + ": " + t.call + "() failed, error " + std::to_string(error.number) + ". " +
         orvane::WideToMultiByte(t.advice, CP_ACP);
}

std::string AsLogLine(const std::wstring& text) {
  std::string line = orvane::WideToMultiByte(text, CP_ACP);
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  std::string squeezed;
  for (char c : line)
    if (c != ' ' || squeezed.empty() || squeezed.back() != ' ') squeezed.push_back(c);
  return squeezed;
}
