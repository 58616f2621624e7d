// The main window as an operator meets it: header strip, pane geometry, zoom modes, the
// two-step splitter drag, always on top, and the close request with and without users.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "resource.h"
#include "server_fixture.h"

using testkit::ChildRect;
using testkit::ClientRect;

namespace {

constexpr int kEdges[] = {0, 50, 200, 400, 520};

class Window : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    Start();
  }

  int HeaderHeight() { return Height(server_.HeaderPanes()[0]); }
  static int Height(HWND w) {
    RECT r = ChildRect(w);
    return r.bottom - r.top;
  }
  int ClientHeight() { return ClientRect(server_.window()).bottom; }
  int ClientWidth() { return ClientRect(server_.window()).right; }
  bool Visible(HWND w) { return IsWindowVisible(w) != FALSE; }

  // A left-button press at a client position, as the mouse delivers it during capture. The
  // layout it causes comes later, from a posted size message.
  void Press(int x, int y) {
    SendMessageW(server_.window(), WM_LBUTTONDOWN, MK_LBUTTON,
                 MAKELPARAM(static_cast<WORD>(x), static_cast<WORD>(static_cast<short>(y))));
  }

  void ExpectAllPanesSplitAt(int split) {
    // The panes move one after another (the layout may come through a posted size message):
    // wait for the last of them, the log monitor, as well.
    testkit::WaitUntil(
        [&] {
          return Visible(server_.LogMonitor()) && ChildRect(server_.SplitterBar()).top == split &&
                 ChildRect(server_.LogMonitor()).top == split + 3;
        },
        std::chrono::seconds(5));
    const int hh = HeaderHeight();
    const int height = ClientHeight();
    for (HWND pane : server_.HeaderPanes()) EXPECT_TRUE(Visible(pane));
    ASSERT_TRUE(Visible(server_.UserList()));
    ASSERT_TRUE(Visible(server_.SplitterBar()));
    ASSERT_TRUE(Visible(server_.LogMonitor()));
    RECT users = ChildRect(server_.UserList());
    RECT bar = ChildRect(server_.SplitterBar());
    RECT log = ChildRect(server_.LogMonitor());
    EXPECT_EQ(users.top, hh);
    EXPECT_EQ(users.bottom - users.top, std::max(0, split - hh)) << "user list height";
    EXPECT_EQ(bar.top, split);
    EXPECT_EQ(bar.bottom - bar.top, 3);
    EXPECT_EQ(log.top, split + 3);
    EXPECT_EQ(log.bottom - log.top, std::max(0, height - split - 3));
    EXPECT_EQ(users.right - users.left, ClientWidth());
    EXPECT_EQ(log.right - log.left, ClientWidth());
  }
};

TEST_F(Window, HeaderStripTitlesAndColumns) {
  auto panes = server_.HeaderPanes();
  ASSERT_EQ(panes.size(), 5u);
  const wchar_t* titles[] = {L"PNo.", L"Computer Name", L"User Name", L"Login Time", L""};
  const int full = GetSystemMetrics(SM_CXFULLSCREEN);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(testkit::WindowText(panes[i]), titles[i]) << "pane " << i + 1;
    RECT r = ChildRect(panes[i]);
    EXPECT_EQ(r.left, kEdges[i]) << "pane " << i + 1;
    EXPECT_EQ(r.right, i < 4 ? kEdges[i + 1] : full) << "pane " << i + 1;
    EXPECT_EQ(r.top, 0);
    EXPECT_EQ(Height(panes[i]), HeaderHeight());
    EXPECT_TRUE(GetWindowLongW(panes[i], GWL_STYLE) & WS_BORDER);
  }

  // The header is one line of the system font plus 2 pixels.
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FONT));
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  EXPECT_EQ(HeaderHeight(), tm.tmAscent + tm.tmDescent + 2);

  EXPECT_EQ(testkit::WindowText(server_.window()), L"Orvane-Server for TCP/IP");
}

TEST_F(Window, FirstStartPlacesTheSplitterHalfway) {
  const int h = HeaderHeight() - 2;
  ExpectAllPanesSplitAt((ClientHeight() - h - 2) / 2);

  LONG users = GetWindowLongW(server_.UserList(), GWL_STYLE);
  EXPECT_TRUE(users & WS_VSCROLL);
  EXPECT_TRUE(users & LBS_DISABLENOSCROLL);
  EXPECT_TRUE(users & LBS_USETABSTOPS);
  EXPECT_TRUE(users & LBS_NOINTEGRALHEIGHT);
  EXPECT_FALSE(users & (LBS_SORT | LBS_NOTIFY | WS_BORDER));
  LONG log = GetWindowLongW(server_.LogMonitor(), GWL_STYLE);
  EXPECT_TRUE(log & WS_HSCROLL);
  EXPECT_TRUE(log & WS_VSCROLL);
  EXPECT_FALSE(log & (LBS_SORT | LBS_NOTIFY | LBS_USETABSTOPS | WS_BORDER));
  // The log monitor scrolls sideways over 255 average characters.
  EXPECT_GT(SendMessageW(server_.LogMonitor(), LB_GETHORIZONTALEXTENT, 0, 0), 255 * 4);
}

TEST_F(Window, ZoomCommandsShowOneListAlone) {
  server_.Command(IDM_LOG_MONITOR_ALONE);  // Ctrl+L
  for (HWND pane : server_.HeaderPanes()) EXPECT_FALSE(Visible(pane));
  EXPECT_FALSE(Visible(server_.UserList()));
  EXPECT_FALSE(Visible(server_.SplitterBar()));
  ASSERT_TRUE(Visible(server_.LogMonitor()));
  RECT log = ChildRect(server_.LogMonitor());
  EXPECT_EQ(log.top, 0);
  EXPECT_EQ(log.bottom, ClientHeight());

  server_.Command(IDM_USER_LIST_ALONE);  // Ctrl+U
  for (HWND pane : server_.HeaderPanes()) EXPECT_TRUE(Visible(pane));
  ASSERT_TRUE(Visible(server_.UserList()));
  EXPECT_FALSE(Visible(server_.SplitterBar()));
  EXPECT_FALSE(Visible(server_.LogMonitor()));
  RECT users = ChildRect(server_.UserList());
  EXPECT_EQ(users.top, HeaderHeight());
  EXPECT_EQ(users.bottom, ClientHeight());

  // Resizing in that mode keeps the user list reaching the bottom edge.
  RECT outer{};
  GetWindowRect(server_.window(), &outer);
  SetWindowPos(server_.window(), nullptr, 0, 0, outer.right - outer.left,
               outer.bottom - outer.top - 100, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  server_.Settle();
  EXPECT_EQ(ChildRect(server_.UserList()).bottom, ClientHeight());
}

TEST_F(Window, SplitterDragWaitsForThePress) {
  server_.Command(IDM_USER_LIST_ALONE);
  server_.Command(IDM_SET_SPLITTER);  // Tab
  server_.Settle();
  // Nothing moves until the press.
  EXPECT_FALSE(Visible(server_.LogMonitor()));
  EXPECT_EQ(ChildRect(server_.UserList()).bottom, ClientHeight());

  Press(10, 150);
  ExpectAllPanesSplitAt(150);

  // A press without a drag in progress changes nothing.
  Press(10, 60);
  server_.Settle();
  ExpectAllPanesSplitAt(150);
}

TEST_F(Window, SplitterPressJustAboveTheClientArea) {
  for (int y : {-3, -2, -1}) {
    server_.Command(IDM_SET_SPLITTER);
    Press(5, y);
    ExpectAllPanesSplitAt(y);  // user list without height, log monitor from y + 3
  }
}

TEST_F(Window, ModeZeroKeepsTheSplitterOnResize) {
  server_.Command(IDM_SET_SPLITTER);
  Press(10, 200);
  // The press lays out through a posted size message carrying the size of that moment; let it
  // arrive before resizing, or it would lay the panes out for the old size after the resize.
  ASSERT_TRUE(testkit::WaitUntil([&] { return ChildRect(server_.SplitterBar()).top == 200; }));
  RECT outer{};
  GetWindowRect(server_.window(), &outer);
  SetWindowPos(server_.window(), nullptr, 0, 0, outer.right - outer.left + 40,
               outer.bottom - outer.top + 60, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  server_.Settle();
  ExpectAllPanesSplitAt(200);
}

TEST_F(Window, AlwaysOnTopSwitches) {
  auto topmost = [&] {
    return (GetWindowLongW(server_.window(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  };
  EXPECT_FALSE(topmost()) << "not topmost by default";
  server_.Command(IDM_ALWAYS_ON_TOP);
  EXPECT_TRUE(topmost());
  server_.Command(IDM_ALWAYS_ON_TOP);
  EXPECT_FALSE(topmost());
}

TEST_F(Window, CloseIsRefusedWhileUsersWork) {
  for (int i = 0; i < 26; ++i) {
    auto a = testkit::Login(static_cast<std::uint16_t>(i), "WS1", "alice");
    ASSERT_TRUE(a);
    ASSERT_EQ(a->result, 0u);
  }
  PostMessageW(server_.window(), WM_CLOSE, 0, 0);
  HWND box = testkit::FindMessageBox(L"MESSAGE BOX", server_.pid());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(testkit::BoxText(box),
            L"WARRING : Some users are working  ... !!!\n\nWORKING USERS NUMBER = 1a");
  EXPECT_TRUE(testkit::HasButton(box, IDOK));
  EXPECT_FALSE(testkit::HasButton(box, IDCANCEL));
  testkit::PressButton(box, IDOK);
  server_.Settle();
  EXPECT_TRUE(server_.Running());
  EXPECT_TRUE(IsWindow(server_.window()));
}

TEST_F(Window, ExitAsksAndEndsWithBoxClosed) {
  server_.PostCommand(IDM_EXIT);
  HWND box = testkit::FindMessageBox(L"MASSAGE BOX", server_.pid());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(testkit::BoxText(box), L"DO YOU WANT TO EXIT ORVANE-SERVER ?");
  testkit::PressButton(box, IDCANCEL);
  server_.Settle();
  EXPECT_TRUE(server_.Running()) << "Cancel keeps the server running";

  PostMessageW(server_.window(), WM_CLOSE, 0, 0);
  box = testkit::FindMessageBox(L"MASSAGE BOX", server_.pid());
  ASSERT_NE(box, nullptr);
  testkit::PressButton(box, IDOK);
  auto code = server_.WaitExit();
  ASSERT_TRUE(code.has_value()) << "server did not end";
  EXPECT_EQ(*code, 0u);
  std::string log = server_.LogFileText();
  ASSERT_GE(log.size(), 12u);
  EXPECT_EQ(log.substr(log.size() - 12), "Box closed\r\n");
}

TEST_F(Window, ALoginWhileTheQuestionIsOpenKeepsTheServer) {
  PostMessageW(server_.window(), WM_CLOSE, 0, 0);
  HWND question = testkit::FindMessageBox(L"MASSAGE BOX", server_.pid());
  ASSERT_NE(question, nullptr);
  // Requests are served while the question is open.
  auto a = testkit::Login(1, "WS1", "alice");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->result, 0u);
  testkit::PressButton(question, IDOK);
  HWND warning = testkit::FindMessageBox(L"MESSAGE BOX", server_.pid());
  ASSERT_NE(warning, nullptr);
  EXPECT_EQ(testkit::BoxText(warning),
            L"WARRING : Some users are working  ... !!!\n\nWORKING USERS NUMBER = 1");
  testkit::PressButton(warning, IDOK);
  server_.Settle();
  EXPECT_TRUE(server_.Running());
}

}  // namespace

// One server per PC: a second start, from another folder, ends at once with exit code 0 and
// brings the running server's window to the front, restored; the first serves on.
TEST_F(Window, ASecondStartBringsTheRunningServerToTheFrontAndEnds) {
  HWND other =
      CreateWindowExW(0, L"STATIC", L"another program", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200,
                      100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  ASSERT_NE(other, nullptr);
  ShowWindow(server_.window(), SW_MINIMIZE);
  SetForegroundWindow(other);
  ASSERT_TRUE(testkit::WaitUntil(
      [&] { return GetForegroundWindow() == other && IsIconic(server_.window()); }));

  testkit::ServerProcess second;
  ASSERT_TRUE(second.Start(testkit::Arg(0)));
  auto code = second.WaitExit(std::chrono::seconds(20));
  ASSERT_TRUE(code.has_value()) << "the second start kept running";
  EXPECT_EQ(*code, 0u);

  EXPECT_TRUE(testkit::WaitUntil([&] { return GetForegroundWindow() == server_.window(); }))
      << "foreground: " << GetForegroundWindow() << ", server " << server_.window();
  EXPECT_TRUE(testkit::WaitUntil([&] { return !IsIconic(server_.window()); }));
  auto a = testkit::Login(1, "WS1", "alice");
  ASSERT_TRUE(a) << "the first server no longer answers";
  EXPECT_EQ(a->result, 0u);
  EXPECT_TRUE(server_.Running());
  DestroyWindow(other);
}
