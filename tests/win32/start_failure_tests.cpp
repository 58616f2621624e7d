// What a failed socket start shows in the window's box and writes as the log's last line, for
// every step: the box's own text and caption, the added line, the window title, the log line.
#include "start_failure.h"

#include <gtest/gtest.h>

namespace {

using Step = SocketStartError::Step;

struct Case {
  SocketStartError error;
  const wchar_t* text;
  const wchar_t* caption;
  const wchar_t* added;
  const wchar_t* title;  // nullptr: the title stays
  const char* line;
};

const Case kCases[] = {
    {{Step::kStartup, 10091}, L"WSAStartup() failed", L"Error",
     L"Windows Sockets cannot be started, so TCP port 7109 cannot be served: restart Windows; "
     L"if that does not help, repair its network components.",
     nullptr,
     "The server cannot start Windows Sockets: WSAStartup() failed, error 10091. Windows "
     "Sockets cannot be started, so TCP port 7109 cannot be served: restart Windows; if that "
     "does not help, repair its network components."},
    {{Step::kSocket, 10024}, L"socket() failed", L"Error",
     L"No socket for TCP port 7109 can be made: close programs that hold many connections, or "
     L"restart Windows.",
     nullptr,
     "The server cannot listen on port 7109: socket() failed, error 10024. No socket for TCP "
     "port 7109 can be made: close programs that hold many connections, or restart Windows."},
    {{Step::kBind, 10048}, L"WSAGetLastError: 10048", L"bind(sock) failed",
     L"Port 7109 is used by another program: stop it or the other server.", nullptr,
     "The server cannot listen on port 7109: bind() failed, error 10048. Port 7109 is used by "
     "another program: stop it or the other server."},
    {{Step::kBind, 10013}, L"WSAGetLastError: 10013", L"bind(sock) failed",
     L"Port 7109 is held by another program for itself, or this user may not use it: stop that "
     L"program, or ask the administrator.",
     nullptr,
     "The server cannot listen on port 7109: bind() failed, error 10013. Port 7109 is held by "
     "another program for itself, or this user may not use it: stop that program, or ask the "
     "administrator."},
    {{Step::kBind, 10049}, L"WSAGetLastError: 10049", L"bind(sock) failed",
     L"Port 7109 cannot be opened on this PC's addresses: check its network settings.", nullptr,
     "The server cannot listen on port 7109: bind() failed, error 10049. Port 7109 cannot be "
     "opened on this PC's addresses: check its network settings."},
    {{Step::kListen, 10055}, L"WSAGetLastError: 10055", L"listen(sock) failed",
     L"Port 7109 cannot take connections: start the server again; if it fails again, restart "
     L"Windows.",
     nullptr,
     "The server cannot listen on port 7109: listen() failed, error 10055. Port 7109 cannot "
     "take connections: start the server again; if it fails again, restart Windows."},
    {{Step::kSelect, 10022}, L"Error on WSAAsyncSelect()", L"10022 (0x2726)",
     L"The events of port 7109 cannot reach the server's window: start the server again.",
     L"Async listen cancelled",
     "The server cannot listen on port 7109: WSAAsyncSelect() failed, error 10022. The events "
     "of port 7109 cannot reach the server's window: start the server again."},
};

TEST(SocketStartFailure, EveryStepHasItsBoxItsLineAndItsLogReason) {
  for (const Case& c : kCases) {
    const SocketStartTexts t = DescribeSocketStart(c.error);
    SCOPED_TRACE(c.line);
    EXPECT_EQ(t.box_text, c.text);
    EXPECT_EQ(t.box_caption, c.caption);
    EXPECT_EQ(t.advice, c.added);
    if (c.title == nullptr) {
      EXPECT_EQ(t.window_title, nullptr);
    } else {
      ASSERT_NE(t.window_title, nullptr);
      EXPECT_STREQ(t.window_title, c.title);
    }
    EXPECT_EQ(SocketStartLine(c.error), c.line);
  }
}

}  // namespace
