// The list panes under a burst of logins and logouts: what they hold right after it, what the
// screen shows soon after it, and the operator's selection while it runs. The panes put off
// their drawing while they change; their contents and the rows the operator acts on must not
// lag behind, and the screen only briefly.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "resource.h"
#include "server_fixture.h"
#include "win32_thread.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kLogins = 200;
constexpr int kLogouts = 100;

// The screen may lag the panes' contents by one repaint period (250 ms); the burst's last
// answer is the moment from which that is measured. The bound leaves room for a loaded test
// machine (many Wine tests at once on two cores), while a repaint that never comes, or only
// with the next event, still fails.
constexpr auto kRepaintBound = 1000ms;

struct Client {
  std::string user;
  std::uint16_t program = 0;
  std::uint32_t index = 0;
};

std::string UserName(int i) {
  char name[16];
  std::snprintf(name, sizeof name, "user%03d", i);
  return name;
}

// The user list row of a client up to its login time, as the table writes it.
std::wstring RowPrefix(const Client& c) {
  char text[128];
  std::snprintf(text, sizeof text, "  %-4d\t %-15s\t %-20s\t ", c.program, "WS-BURST",
                c.user.c_str());
  return testkit::Widen(text);
}

bool EndsWith(const std::wstring& s, const std::wstring& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The screen's pixels of a window (frame and scroll bars included), as the operator sees them.
std::vector<DWORD> ScreenPixels(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  if (w <= 0 || h <= 0) return {};
  HDC screen = GetDC(nullptr);
  HDC memory = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;  // top-down
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(memory, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  std::vector<DWORD> pixels;
  if (bitmap != nullptr) {
    HGDIOBJ old = SelectObject(memory, bitmap);
    BitBlt(memory, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
    GdiFlush();
    const auto* p = static_cast<const DWORD*>(bits);
    pixels.assign(p, p + static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
    SelectObject(memory, old);
    DeleteObject(bitmap);
  }
  DeleteDC(memory);
  ReleaseDC(nullptr, screen);
  return pixels;
}

// Repaints a pane from here as it is now, its redraw turned on first (a held pane ignores a
// repaint), and waits until the screen shows it.
void ForceRepaint(const testkit::ServerProcess& server, HWND pane) {
  SendMessageW(pane, WM_SETREDRAW, TRUE, 0);
  RedrawWindow(pane, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_UPDATENOW);
  server.Settle();
}

class Panes : public ServerTest {
 protected:
  // 200 logins, then the logout of every other one: the rows left are not a plain tail of the
  // list, and every logout renumbers the rows below it.
  void Burst() {
    for (int i = 0; i < kLogins; ++i) {
      Client c{UserName(i), static_cast<std::uint16_t>(1000 + i)};
      auto a = testkit::Login(c.program, "WS-BURST", c.user.c_str());
      ASSERT_TRUE(a) << "login " << i;
      ASSERT_EQ(a->result, 0u) << "login " << i;
      c.index = a->value;
      clients_.push_back(c);
    }
    for (int i = 0; i < kLogins; i += 2) {
      const Client& c = clients_[static_cast<std::size_t>(i)];
      auto a = testkit::Logout(static_cast<std::uint16_t>(c.index), "WS-BURST", c.user.c_str());
      ASSERT_TRUE(a) << "logout " << i;
      ASSERT_EQ(a->result, 0u) << "logout " << i;
    }
  }

  std::vector<Client> clients_;
};

TEST_F(Panes, HoldTheCurrentRowsAndLinesRightAfterABurst) {
  Start();
  ASSERT_NO_FATAL_FAILURE(Burst());

  // Read at once, while the panes may still hold their redraw.
  std::vector<Client> left;
  for (int i = 1; i < kLogins; i += 2) left.push_back(clients_[static_cast<std::size_t>(i)]);
  const std::vector<std::wstring> rows = server_.UserRows();
  ASSERT_EQ(rows.size(), left.size());
  for (std::size_t r = 0; r < rows.size(); ++r) {
    EXPECT_EQ(rows[r].rfind(RowPrefix(left[r]), 0), 0u) << "row " << r;
    EXPECT_EQ(SendMessageW(server_.UserList(), LB_GETITEMDATA, r, 0),
              static_cast<LRESULT>(left[r].index))
        << "item data of row " << r;
  }

  // The log monitor: the newest LogHistory (100) lines, newest first, which are the logouts;
  // line for line the file's last 100 lines.
  const std::vector<std::wstring> lines = server_.LogLines();
  ASSERT_EQ(lines.size(), 100u);
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const Client& c = clients_[static_cast<std::size_t>(kLogins - 2 - 2 * static_cast<int>(k))];
    EXPECT_TRUE(EndsWith(lines[k],
                         testkit::Widen("  \\\\WS-BURST\\" + c.user + " logged out successfully")))
        << "line " << k;
  }
  std::vector<std::wstring> file_lines;
  const std::string file = server_.LogFileText();
  for (std::size_t at = 0; at < file.size();) {
    const std::size_t end = file.find("\r\n", at);
    ASSERT_NE(end, std::string::npos) << "every file line ends in CR LF";
    file_lines.push_back(testkit::Widen(file.substr(at, end - at)));
    at = end + 2;
  }
  ASSERT_GE(file_lines.size(), 1u + kLogins + kLogouts);
  for (std::size_t k = 0; k < lines.size(); ++k)
    EXPECT_EQ(lines[k], file_lines[file_lines.size() - 1 - k]) << "line " << k;
}

// What the screen shows of both panes a little after the burst must be what they paint when
// made to repaint now: a pane whose redraw were still held would show rows and lines that are
// gone.
TEST_F(Panes, ScreenShowsTheContentsSoonAfterABurst) {
  Start();
  ASSERT_NO_FATAL_FAILURE(Burst());
  const auto end_of_burst = Clock::now();
  const HWND panes[2] = {server_.UserList(), server_.LogMonitor()};

  // Sampled until the bound, so that a failure can say when the screen did catch up.
  struct Sample {
    Clock::duration at;
    std::vector<DWORD> pixels[2];
  };
  std::vector<Sample> samples;
  for (;;) {
    Sample s;
    for (int p = 0; p < 2; ++p) s.pixels[p] = ScreenPixels(panes[p]);
    s.at = Clock::now() - end_of_burst;
    if (s.at > kRepaintBound) break;
    samples.push_back(std::move(s));
    Sleep(10);
  }
  ASSERT_FALSE(samples.empty());

  for (HWND pane : panes) ForceRepaint(server_, pane);
  for (int p = 0; p < 2; ++p) {
    const std::vector<DWORD> now = ScreenPixels(panes[p]);
    ASSERT_FALSE(now.empty());
    long caught_up_ms = -1;
    for (const Sample& s : samples)
      if (s.pixels[p] == now) {
        caught_up_ms =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(s.at).count());
        break;
      }
    EXPECT_TRUE(samples.back().pixels[p] == now)
        << (p == 0 ? "user list" : "log monitor") << " not repainted within "
        << std::chrono::duration_cast<std::chrono::milliseconds>(kRepaintBound).count() << " ms"
        << " (first shown current " << caught_up_ms << " ms after the burst; -1: not by then)";
  }
}

// A command repaints the panes before it acts: right after a login, long before the held
// repaint is due, a command (here the log destination, which opens nothing over the panes)
// leaves the screen showing the new row and line.
TEST_F(Panes, ACommandShowsThePanesAsTheyAreFirst) {
  Start();
  const HWND panes[2] = {server_.UserList(), server_.LogMonitor()};
  for (int round = 0; round < 3; ++round) {
    server_.Settle();  // nothing held from the round before
    const auto start = Clock::now();
    auto a = testkit::Login(static_cast<std::uint16_t>(round), "WS1", UserName(round).c_str());
    ASSERT_TRUE(a);
    server_.Command(IDM_LOG_BOTH);
    Sleep(50);  // the server's window surface reaches the screen when it waits again
    std::vector<DWORD> shown[2];
    for (int p = 0; p < 2; ++p) shown[p] = ScreenPixels(panes[p]);
    const auto elapsed = Clock::now() - start;
    for (HWND pane : panes) ForceRepaint(server_, pane);
    if (elapsed >= 200ms) continue;  // too slow a machine: the held repaint may have come
    EXPECT_TRUE(shown[0] == ScreenPixels(panes[0])) << "user list, round " << round;
    EXPECT_TRUE(shown[1] == ScreenPixels(panes[1])) << "log monitor, round " << round;
  }
}

// The operator selects a row and asks for its access information while rows above it come
// and go: the dialog shows that client, and the selection stays on its row.
TEST_F(Panes, AccessInformationDuringABurstActsOnTheSelectedRow) {
  Start();
  std::vector<Client> early;
  for (int i = 0; i < 10; ++i) {
    Client c{UserName(i), static_cast<std::uint16_t>(i)};
    auto a = testkit::Login(c.program, "WS-EARLY", c.user.c_str());
    ASSERT_TRUE(a);
    c.index = a->value;
    early.push_back(c);
  }
  auto target = testkit::Login(77, "WS-TARGET", "target");
  ASSERT_TRUE(target);
  ASSERT_EQ(SendMessageW(server_.UserList(), LB_SETCURSEL, 10, 0), 10);

  // The burst: logins below the selected row, logouts of every row above it.
  std::atomic<int> answered{0};
  std::atomic<bool> done{false};
  harness::Thread burst([&] {
    for (int i = 0; i < 300; ++i) {
      if (i % 30 == 0 && i / 30 < 10) {
        const Client& c = early[static_cast<std::size_t>(i / 30)];
        testkit::Logout(static_cast<std::uint16_t>(c.index), "WS-EARLY", c.user.c_str());
      } else {
        testkit::Login(static_cast<std::uint16_t>(2000 + i), "WS-BURST", UserName(i).c_str());
      }
      ++answered;
    }
    done = true;
  });
  ASSERT_TRUE(testkit::WaitUntil([&] { return answered >= 40; }));
  const bool posted_during_burst = !done;
  server_.PostCommand(IDM_ACCESS_INFO);
  HWND dlg = testkit::WaitDialog(L"アクセス情報", server_.window());
  std::wstring user, computer;
  if (dlg != nullptr) {
    user = testkit::ItemText(dlg, IDC_INFO_USER);
    computer = testkit::ItemText(dlg, IDC_INFO_COMPUTER);
    testkit::PostPress(dlg, IDOK);
    testkit::WaitGone(dlg);
  }
  burst.join();
  ASSERT_NE(dlg, nullptr) << "no access information";
  EXPECT_TRUE(posted_during_burst) << "the burst ended before the command was given";
  EXPECT_EQ(user, L"target");
  EXPECT_EQ(computer, L"WS-TARGET");

  const LRESULT selected = SendMessageW(server_.UserList(), LB_GETCURSEL, 0, 0);
  ASSERT_NE(selected, LB_ERR);
  EXPECT_EQ(SendMessageW(server_.UserList(), LB_GETITEMDATA, selected, 0),
            static_cast<LRESULT>(target->value));
  EXPECT_EQ(selected, 0) << "every row above it logged out";
}

}  // namespace
