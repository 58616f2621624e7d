// The log destination commands and the check marks of the server's menu. Under Wine a menu
// cannot be read from another process, so this program runs the server's own code in itself:
// a thread plays the program entry (class, settings, request core, main window, message loop
// with the accelerators) and the tests read that window's menu directly, while clients log in
// over loopback as usual.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "kit_boxes.h"
#include "main_window.h"
#include "resource.h"
#include "server_app.h"
#include "server_harness.h"
#include "settings.h"
#include "win32_thread.h"

namespace {

constexpr UINT kStopMessage = WM_APP + 77;
constexpr UINT kSyncMessage = WM_APP + 78;

class EmbeddedServer {
 public:
  ~EmbeddedServer() { Stop(); }

  bool Start() {
    thread_ = harness::Thread([this] { Run(); });
    std::unique_lock<harness::Mutex> lock(mutex_);
    cv_.wait(lock, [this] { return started_; });
    return window_ != nullptr;
  }

  void Stop() {
    if (!thread_.joinable()) return;
    PostThreadMessageW(thread_id_, kStopMessage, 0, 0);
    thread_.join();
  }

  // Returns once the server thread has handled every message posted before the call (posted
  // messages are taken in order), such as the layout and topmost command of its start-up.
  void Sync() {
    std::unique_lock<harness::Mutex> lock(mutex_);
    const int target = ++sync_asked_;
    PostThreadMessageW(thread_id_, kSyncMessage, 0, 0);
    cv_.wait_for(lock, std::chrono::seconds(30), [&] { return sync_done_ >= target; });
  }

  HWND window() const { return window_; }
  HWND log_monitor() const { return app_->log_monitor; }

 private:
  void Run() {
    ServerApp app;
    app.instance = GetModuleHandleW(nullptr);
    thread_id_ = GetCurrentThreadId();
    static const ATOM registered = RegisterServerClass(app.instance);  // once per process
    (void)registered;
    LoadSettings(app.settings);
    std::wstring error;
    HWND main = nullptr;
    if (app.CreateRuntime(error)) {
      main = CreateWindowExW(0, kServerClassName, kServerTitle, WS_OVERLAPPEDWINDOW,
                             app.settings.Left, app.settings.Top, app.settings.Width,
                             app.settings.Height, nullptr, nullptr, app.instance, &app);
    }
    if (main != nullptr) {
      ShowWindow(main, SW_SHOWNORMAL);
      UpdateWindow(main);
    }
    {
      std::lock_guard<harness::Mutex> lock(mutex_);
      app_ = &app;
      window_ = main;
      started_ = true;
    }
    cv_.notify_all();
    if (main == nullptr) return;

    HACCEL accelerators = LoadAcceleratorsW(app.instance, MAKEINTRESOURCEW(IDR_ACCELERATORS));
    MSG msg{};
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      if (msg.hwnd == nullptr && msg.message == kSyncMessage) {
        {
          std::lock_guard<harness::Mutex> lock(mutex_);
          ++sync_done_;
        }
        cv_.notify_all();
        continue;
      }
      if (msg.hwnd == nullptr && msg.message == kStopMessage) {
        DestroyWindow(main);  // the shutdown path; it posts the quit message
        continue;
      }
      if (!TranslateAcceleratorW(main, accelerators, &msg)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
  }

  harness::Thread thread_;
  DWORD thread_id_ = 0;
  harness::Mutex mutex_;
  harness::ConditionVariable cv_;
  bool started_ = false;
  int sync_asked_ = 0;
  int sync_done_ = 0;
  ServerApp* app_ = nullptr;
  HWND window_ = nullptr;
};

std::string LogFilePath() {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p = path;
  return p.substr(0, p.find_last_of('.')) + ".LOG";
}

class LogMenu : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(winsock_.ok());
    testkit::RemoveServerIni();
  }
  void TearDown() override {
    server_.Stop();
    testkit::RemoveServerIni();
  }

  void Start(const std::string& ini = "") {
    if (!ini.empty()) testkit::WriteServerIni(ini);
    ASSERT_TRUE(server_.Start()) << "server window did not come up";
    server_.Sync();  // the start-up's posted layout and topmost command have passed
  }

  void Command(int id) { SendMessageW(server_.window(), WM_COMMAND, MAKEWPARAM(id, 0), 0); }

  bool Checked(int id) {
    UINT state = GetMenuState(GetMenu(server_.window()), static_cast<UINT>(id), MF_BYCOMMAND);
    EXPECT_NE(state, static_cast<UINT>(-1)) << "no menu item " << id;
    return (state & MF_CHECKED) != 0;
  }
  // The check marks of the four destination items, in the order none, monitor, file, both.
  std::string Checks() {
    std::string s;
    for (int id = IDM_LOG_NONE; id <= IDM_LOG_BOTH; ++id) s += Checked(id) ? '1' : '0';
    return s;
  }

  int MonitorLines() {
    return static_cast<int>(SendMessageW(server_.log_monitor(), LB_GETCOUNT, 0, 0));
  }
  std::size_t FileBytes() { return testkit::ReadFileBytes(LogFilePath()).size(); }

  void MustLogin(std::uint16_t program) {
    auto a = testkit::Login(program, "WS1", "alice");
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(a->result, 0u);
  }

  testkit::WinsockSession winsock_;
  EmbeddedServer server_;
};

TEST_F(LogMenu, DestinationsMoveTheCheckMarkAndSteerTheLog) {
  Start();
  EXPECT_EQ(Checks(), "0001") << "both, by default";
  struct Case {
    int command;
    const char* checks;
    bool to_monitor, to_file;
  };
  const Case cases[] = {
      {IDM_LOG_NONE, "1000", false, false},   {IDM_LOG_MONITOR, "0100", true, false},
      {IDM_LOG_MONITOR, "0100", true, false},  // chosen again: the mark stays
      {IDM_LOG_FILE, "0010", false, true},    {IDM_LOG_NONE, "1000", false, false},
      {IDM_LOG_BOTH, "0001", true, true},
  };
  std::uint16_t program = 1;
  for (const Case& c : cases) {
    Command(c.command);
    EXPECT_EQ(Checks(), c.checks) << c.command;
    int lines = MonitorLines();
    std::size_t bytes = FileBytes();
    MustLogin(program++);
    EXPECT_EQ(MonitorLines() > lines, c.to_monitor) << c.command;
    EXPECT_EQ(FileBytes() > bytes, c.to_file) << c.command;
  }
}

// A loaded destination outside the four is a typo: it gives the default, both, so that the
// log is never off by accident (it used to leave all four unchecked and log nothing, not even
// the start line).
TEST_F(LogMenu, LoadedDestinationOutsideTheFourGivesBoth) {
  // 40018 is the always-on-top item: a destination command must not take its mark away.
  Start("[Menu]\r\nLogInfoTo=40018\r\nAlwaysOnTop=1\r\n");
  EXPECT_EQ(Checks(), "0001");
  EXPECT_TRUE(Checked(IDM_ALWAYS_ON_TOP));
  EXPECT_GE(MonitorLines(), 1) << "the start line";
  int lines = MonitorLines();
  std::size_t bytes = FileBytes();
  EXPECT_GT(bytes, 0u);
  MustLogin(1);
  EXPECT_EQ(MonitorLines(), lines + 1);
  EXPECT_GT(FileBytes(), bytes);

  Command(IDM_LOG_MONITOR);
  EXPECT_EQ(Checks(), "0100");
  EXPECT_TRUE(Checked(IDM_ALWAYS_ON_TOP)) << "the always-on-top mark stays";
}

}  // namespace
