#include "start_failure.h"

#include "request_record.h"
#include "win32_util.h"

namespace {

std::wstring Port() { return std::to_wstring(orvane::kServerPort); }

}  // namespace

std::wstring SocketStartAdvice(const SocketStartError& error) {
  using Step = SocketStartError::Step;
  switch (error.step) {
    case Step::kStartup:
      return L"Windows Sockets cannot be started, so TCP port " + Port() +
             L" cannot be served: restart Windows; if that does not help, repair its network "
             L"components.";
    case Step::kSocket:
      return L"No socket for TCP port " + Port() +
             L" can be made: close programs that hold many connections, or restart Windows.";
    case Step::kBind:
      if (error.number == WSAEADDRINUSE)
        return L"Port " + Port() + L" is used by another program: stop it or the other server.";
      if (error.number == WSAEACCES)
        return L"Port " + Port() +
               L" is held by another program for itself, or this user may not use it: stop "
               L"that program, or ask the administrator.";
      return L"Port " + Port() +
             L" cannot be opened on this PC's addresses: check its network settings.";
    case Step::kListen:
      return L"Port " + Port() +
             L" cannot take connections: start the server again; if it fails again, restart "
             L"Windows.";
    case Step::kSelect:
      return L"The events of port " + Port() +
             L" cannot reach the server's window: start the server again.";
  }
  return L"";
}

std::string SocketStartLine(const SocketStartError& error) {
  const std::string what =
      error.step == SocketStartError::Step::kStartup
          ? std::string("The server cannot start Windows Sockets")
          : "The server cannot listen on port " + std::to_string(orvane::kServerPort);
  return what + ": " + SocketStepCall(error.step) + "() failed, error " + std::to_string(error.number) + ". " +
         orvane::WideToMultiByte(SocketStartAdvice(error), CP_ACP);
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
