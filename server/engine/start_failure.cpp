#include "start_failure.h"

#include "request_record.h"
#include "win32_util.h"

namespace {

using Step = SocketStartError::Step;

// One row per failed step (and, for bind, per error number that changes the advice; 0: any
// other). The texts are formats: "what" and the advice take the port (%u), the box's text and
// caption the error number (%d, twice for the caption's hexadecimal).
struct StepRow {
  Step step;
  int number;
  const char* call;
  const char* what;
  const wchar_t* text;
  const wchar_t* caption;
  const wchar_t* advice;
  const wchar_t* window_title;
};

constexpr char kCannotListen[] = "The server cannot listen on port %u";
constexpr wchar_t kLastError[] = L"WSAGetLastError: %d";

constexpr StepRow kSteps[] = {
    {Step::kStartup, 0, "WSAStartup", "The server cannot start Windows Sockets",
     L"WSAStartup() failed", L"Error",
     L"Windows Sockets cannot be started, so TCP port %u cannot be served: restart Windows; if "
     L"that does not help, repair its network components.",
     nullptr},
    {Step::kSocket, 0, "socket", kCannotListen, L"socket() failed", L"Error",
     L"No socket for TCP port %u can be made: close programs that hold many connections, or "
     L"restart Windows.",
     nullptr},
    {Step::kBind, WSAEADDRINUSE, "bind", kCannotListen, kLastError, L"bind(sock) failed",
     L"Port %u is used by another program: stop it or the other server.", nullptr},
    {Step::kBind, WSAEACCES, "bind", kCannotListen, kLastError, L"bind(sock) failed",
     L"Port %u is held by another program for itself, or this user may not use it: stop that "
     L"program, or ask the administrator.",
     nullptr},
    {Step::kBind, 0, "bind", kCannotListen, kLastError, L"bind(sock) failed",
     L"Port %u cannot be opened on this PC's addresses: check its network settings.", nullptr},
    {Step::kListen, 0, "listen", kCannotListen, kLastError, L"listen(sock) failed",
     L"Port %u cannot take connections: start the server again; if it fails again, restart "
     L"Windows.",
     nullptr},
    {Step::kSelect, 0, "WSAAsyncSelect", kCannotListen, L"Error on WSAAsyncSelect()",
     L"%d (0x%x)", L"The events of port %u cannot reach the server's window: start the server "
     L"again.",
     L"Async listen cancelled"},
};

// The step's row for that error number, else its row for any number.
const StepRow& RowFor(const SocketStartError& error) {
  for (const StepRow& row : kSteps)
    if (row.step == error.step && (row.number == 0 || row.number == error.number)) return row;
  return kSteps[0];  // every step has a row for any number
}

// wsprintf's buffers hold 1024 characters, more than any row gives.
std::wstring Format(const wchar_t* format, int number) {
  wchar_t text[1024];
  wsprintfW(text, format, number, number);
  return text;
}

}  // namespace

SocketStartTexts DescribeSocketStart(const SocketStartError& error) {
  const StepRow& row = RowFor(error);
  const unsigned port = orvane::kServerPort;
  char what[1024];
  wsprintfA(what, row.what, port);
  return {row.call,
          what,
          Format(row.text, error.number),
          Format(row.caption, error.number),
          Format(row.advice, static_cast<int>(port)),
          row.window_title};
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
