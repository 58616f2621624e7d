// ORVANESRV.INI in the Windows directory, read back through the behaviour each value steers;
// "Save Settings Now"; start-up failures (port taken, device driver missing, no log file, an
// unreadable Allow list).
#include <gtest/gtest.h>

#include <string>

#include "kit_box_texts.h"
#include "resource.h"
#include "server_fixture.h"

using testkit::ChildRect;
using testkit::ClientRect;

namespace {

// The exit codes of a failed start (docs/server.md).
constexpr DWORD kExitDeviceDriver = 1;
constexpr DWORD kExitSockets = 2;

// Whether `upper` lies above `lower` in the order of the top-level windows.
bool Above(HWND upper, HWND lower) {
  for (HWND w = GetWindow(lower, GW_HWNDPREV); w != nullptr; w = GetWindow(w, GW_HWNDPREV))
    if (w == upper) return true;
  return false;
}

// Whether `upper` comes in front of `lower` within a moment: the window manager puts an owned
// box above its owner a little after the owner was raised, not in the same instant.
bool ComesAbove(HWND upper, HWND lower) {
  return testkit::WaitUntil([&] { return Above(upper, lower); }, std::chrono::seconds(2));
}

class Settings : public ServerTest {
 protected:
  // Ends the current server and starts a new one with another settings file.
  void Restart(const std::string& ini) {
    server_.Kill();
    testkit::RemoveServerIni();
    if (!ini.empty()) testkit::WriteServerIni(ini);
    Start();
  }

  std::string IniValue(const char* section, const char* key) {
    char buf[64] = {};
    GetPrivateProfileStringA(section, key, "<none>", buf, sizeof buf, orvane::kSettingsFile);
    return buf;
  }

  bool Topmost() { return (GetWindowLongW(server_.window(), GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }

  void LoginMany(int n) {
    for (int i = 0; i < n; ++i) {
      auto a = testkit::Login(static_cast<std::uint16_t>(i), "WS1", "alice");
      ASSERT_TRUE(a) << "login " << i;
    }
  }
};

TEST_F(Settings, BoxPortSelectsThePortInEveryAnswer) {
  const std::pair<const char*, std::uint32_t> cases[] = {
      {nullptr, 6}, {"0", 0}, {"2", 2}, {"6", 6}, {"7", 6}, {"-1", 6}, {"", 6}, {"abc", 0}};
  for (auto [value, expected] : cases) {
    Restart(value ? std::string("[Option]\r\nBoxPort=") + value + "\r\n" : "");
    auto a = testkit::Login(1, "WS1", "alice");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->port, expected) << "BoxPort=" << (value ? value : "<missing>");
  }
}

TEST_F(Settings, LogHistoryBoundsTheMonitor) {
  struct Case {
    const char* value;
    int lines_written;  // logins after the start line
    std::size_t expected_lines;
  };
  const Case cases[] = {
      {"1", 3, 1},      {"3", 5, 3},        {"0", 104, 100},
      {"-5", 104, 100}, {"9999", 104, 100}, {"5000", 104, 105},
  };
  for (const Case& c : cases) {
    Restart(std::string("[Option]\r\nLogHistory=") + c.value + "\r\n");
    LoginMany(c.lines_written);
    auto lines = server_.LogLines();
    EXPECT_EQ(lines.size(), c.expected_lines) << "LogHistory=" << c.value;
    ASSERT_FALSE(lines.empty());
    EXPECT_NE(lines[0].find(L"logged in successfully"), std::wstring::npos) << "newest line on top";
  }
}

TEST_F(Settings, LogInfoToChoosesWhereLinesGo) {
  struct Case {
    const char* value;
    bool monitor;
    bool file;
  };
  // A value that names no destination gives both, so that a typo never turns the log off.
  const Case cases[] = {
      {"40004", false, false}, {"40005", true, false}, {"40006", false, true},
      {"40007", true, true},   {"12", true, true},     {"12345", true, true},
  };
  for (const Case& c : cases) {
    Restart(std::string("[Menu]\r\nLogInfoTo=") + c.value + "\r\n");
    LoginMany(1);
    EXPECT_EQ(!server_.LogLines().empty(), c.monitor) << "LogInfoTo=" << c.value;
    std::string file = server_.LogFileText();
    EXPECT_EQ(file.find("ORVANE-SERVER START") != std::string::npos, c.file)
        << "LogInfoTo=" << c.value;
    EXPECT_EQ(file.find("logged in successfully") != std::string::npos, c.file)
        << "LogInfoTo=" << c.value;
  }
}

// A typo in a value never switches a protection off: a "Network" value that is not a number in
// range, or a LogInfoTo that names no destination, takes the key's default, and one log line
// below the start line names the key and the value read.
TEST_F(Settings, ValuesThatDoNotReadTakeTheDefaultAndAreLoggedOnce) {
  Restart(
      "[Menu]\r\nLogInfoTo=12345\r\n"
      "[Network]\r\nConnectionTimeout=abc\r\nMaxConnections=4294967312\r\n"
      "SessionTimeout=\r\nBindSessionToAddress=0\r\n");
  const std::wstring expected[] = {
      L"Setting LogInfoTo=12345 in [Menu] is not valid: 40007 is used",
      L"Setting MaxConnections=4294967312 in [Network] is not valid: 4096 is used",
      L"Setting ConnectionTimeout=abc in [Network] is not valid: 30 is used",
  };
  // On the monitor, newest on top: the start line at the bottom, the notices above it in the
  // order of the keys; and the same in the file (LogInfoTo=12345 logs to both).
  auto lines = server_.LogLines();
  ASSERT_EQ(lines.size(), 4u) << testkit::Narrow(lines.empty() ? L"" : lines[0]);
  EXPECT_NE(lines[3].find(L"  ORVANE-SERVER START"), std::wstring::npos);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_NE(lines[2 - i].find(L"  " + expected[i]), std::wstring::npos)
        << testkit::Narrow(lines[2 - i]);
  }
  const std::string file = server_.LogFileText();
  std::size_t at = file.find("ORVANE-SERVER START");
  ASSERT_NE(at, std::string::npos) << file;
  for (const std::wstring& line : expected) {
    const std::size_t found = file.find(testkit::Narrow(line), at);
    EXPECT_NE(found, std::string::npos) << testkit::Narrow(line) << " not after\n"
                                        << file.substr(at);
    if (found != std::string::npos) at = found;
  }

  // The destination used is the one saved.
  server_.Command(IDM_SAVE_SETTINGS);
  EXPECT_EQ(IniValue("Menu", "LogInfoTo"), "40007");
}

// 2^32 + 1 seconds read as the original keys read numbers wraps to a 1-second time-out: a connection
// that sends nothing is closed after a second. Read strictly it is no number in range, and the
// default (30 s) keeps it open.
TEST_F(Settings, AWrappingConnectionTimeoutGivesTheDefault) {
  Restart("[Network]\r\nConnectionTimeout=4294967297\r\n");
  testkit::RawClient idle;
  ASSERT_TRUE(idle.Connect());
  EXPECT_FALSE(idle.PeerClosed(3000)) << "closed as by a 1-second time-out";
  auto lines = server_.LogLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(lines[0].find(L"Setting ConnectionTimeout=4294967297 in [Network] is not valid: "
                          L"30 is used"),
            std::wstring::npos)
      << testkit::Narrow(lines[0]);
}

TEST_F(Settings, WindowPlacementAndSplitterFromTheFile) {
  Restart("[Position]\r\nLeft=30\r\nTop=40\r\nWidth=700\r\nHeight=500\r\nSplitbar=120\r\n");
  RECT r{};
  GetWindowRect(server_.window(), &r);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.right - r.left, 700);
  EXPECT_EQ(r.bottom - r.top, 500);
  EXPECT_EQ(ChildRect(server_.SplitterBar()).top, 120);
  EXPECT_EQ(ChildRect(server_.LogMonitor()).top, 123);
}

TEST_F(Settings, ZoomedWindowFromTheFile) {
  Restart("[Menu]\r\nZoomedWindow=1\r\n");
  EXPECT_FALSE(IsWindowVisible(server_.LogMonitor()));
  EXPECT_EQ(ChildRect(server_.UserList()).bottom, ClientRect(server_.window()).bottom);

  Restart("[Menu]\r\nZoomedWindow=2\r\n");
  EXPECT_FALSE(IsWindowVisible(server_.UserList()));
  EXPECT_EQ(ChildRect(server_.LogMonitor()).top, 0);

  // Any other nonzero value shows the log monitor alone, and is saved as 0.
  Restart("[Menu]\r\nZoomedWindow=3\r\n");
  EXPECT_FALSE(IsWindowVisible(server_.UserList()));
  EXPECT_TRUE(IsWindowVisible(server_.LogMonitor()));
  EXPECT_EQ(ChildRect(server_.LogMonitor()).top, 0);
  server_.Command(IDM_SAVE_SETTINGS);
  EXPECT_EQ(IniValue("Menu", "ZoomedWindow"), "0");
  EXPECT_EQ(IniValue("Position", "Splitbar"), "-3");
}

TEST_F(Settings, AlwaysOnTopNonzeroIsOnAndSavedAsOne) {
  Restart("[Menu]\r\nAlwaysOnTop=5\r\n");
  EXPECT_TRUE(Topmost());
  server_.Command(IDM_SAVE_SETTINGS);
  EXPECT_EQ(IniValue("Menu", "AlwaysOnTop"), "1");
  server_.Command(IDM_ALWAYS_ON_TOP);
  EXPECT_FALSE(Topmost());
  server_.Command(IDM_SAVE_SETTINGS);
  EXPECT_EQ(IniValue("Menu", "AlwaysOnTop"), "0");

  Restart("[Menu]\r\nAlwaysOnTop=1\r\n");
  EXPECT_TRUE(Topmost());
}

TEST_F(Settings, SaveWritesWindowAndMenuStateOnly) {
  Restart("");
  server_.Command(IDM_SAVE_SETTINGS);
  RECT r{};
  GetWindowRect(server_.window(), &r);
  const int split = ChildRect(server_.SplitterBar()).top;
  EXPECT_EQ(IniValue("Position", "Left"), std::to_string(r.left));
  EXPECT_EQ(IniValue("Position", "Top"), std::to_string(r.top));
  EXPECT_EQ(IniValue("Position", "Width"), std::to_string(r.right - r.left));
  EXPECT_EQ(IniValue("Position", "Height"), std::to_string(r.bottom - r.top));
  EXPECT_EQ(IniValue("Position", "Splitbar"), std::to_string(split));
  EXPECT_EQ(IniValue("Menu", "LogInfoTo"), "40007");
  EXPECT_EQ(IniValue("Menu", "AlwaysOnTop"), "0");
  EXPECT_EQ(IniValue("Menu", "ZoomedWindow"), "0");
  EXPECT_EQ(IniValue("Option", "LogHistory"), "<none>");
  EXPECT_EQ(IniValue("Option", "BoxPort"), "<none>");
  // Keys in the order of the save, Position before Menu.
  std::string text = testkit::ReadServerIni();
  const char* order[] = {"[Position]", "Left=",  "Top=",       "Width=",       "Height=",
                         "Splitbar=",  "[Menu]", "LogInfoTo=", "AlwaysOnTop=", "ZoomedWindow="};
  std::size_t at = 0;
  for (const char* key : order) {
    std::size_t found = text.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << " missing or out of order in:\n" << text;
    at = found;
  }

  // Zoom mode 2 saves the splitter at -3; zoom mode 1 at the client height of its layout.
  server_.Command(IDM_LOG_MONITOR_ALONE);
  server_.Command(IDM_SAVE_SETTINGS);
  EXPECT_EQ(IniValue("Position", "Splitbar"), "-3");
  EXPECT_EQ(IniValue("Menu", "ZoomedWindow"), "2");
  server_.Command(IDM_USER_LIST_ALONE);
  server_.Command(IDM_SAVE_SETTINGS);
  EXPECT_EQ(IniValue("Position", "Splitbar"), std::to_string(ClientRect(server_.window()).bottom));
  EXPECT_EQ(IniValue("Menu", "ZoomedWindow"), "1");
}

TEST_F(Settings, SaveLeavesTheOptionSectionAlone) {
  Restart("[Option]\r\nLogHistory=50\r\nBoxPort=3\r\nExtra=kept\r\n");
  server_.Command(IDM_SAVE_SETTINGS);
  EXPECT_EQ(IniValue("Option", "LogHistory"), "50");
  EXPECT_EQ(IniValue("Option", "BoxPort"), "3");
  EXPECT_EQ(IniValue("Option", "Extra"), "kept");
  EXPECT_EQ(IniValue("Menu", "LogInfoTo"), "40007");
}

// A save that cannot write the file says so, naming the file and the system's reason, over the
// main window; the file stays as it was.
TEST_F(Settings, AFailedSaveShowsTheFileAndTheReason) {
  const std::string ini = "[Menu]\r\nAlwaysOnTop=1\r\n";
  Restart(ini);
  {
    testkit::HeldServerIni held;
    ASSERT_TRUE(held.held());
    server_.PostCommand(IDM_SAVE_SETTINGS);
    HWND box = testkit::FindMessageBox(testkit::ServerIniName(), server_.pid());
    ASSERT_NE(box, nullptr) << "the failed save showed no box";
    const std::wstring text = testkit::BoxText(box);
    EXPECT_TRUE(testkit::NamesServerIni(text)) << testkit::Narrow(text);
    const std::size_t reason = text.find(L"\n\n");
    EXPECT_TRUE(reason != std::wstring::npos && text.size() > reason + 3)
        << "no reason: " << testkit::Narrow(text);
    EXPECT_EQ(GetWindow(box, GW_OWNER), server_.window());
    testkit::PressButton(box, IDOK);
    ASSERT_TRUE(testkit::WaitGone(box));
  }
  EXPECT_EQ(testkit::ReadServerIni(), ini);
}

TEST_F(Settings, SavedSettingsAreTheNextStartsSettings) {
  Restart("[Position]\r\nLeft=20\r\nTop=20\r\nWidth=640\r\nHeight=480\r\n");
  server_.Command(IDM_SET_SPLITTER);
  SendMessageW(server_.window(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(10, 111));
  ASSERT_TRUE(testkit::WaitUntil([&] { return ChildRect(server_.SplitterBar()).top == 111; }));
  server_.Command(IDM_ALWAYS_ON_TOP);
  server_.Command(IDM_SAVE_SETTINGS);
  server_.Kill();
  Start();
  EXPECT_EQ(ChildRect(server_.SplitterBar()).top, 111);
  EXPECT_TRUE(Topmost());
  RECT r{};
  GetWindowRect(server_.window(), &r);
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.right - r.left, 640);
}

// A saved placement that would leave no part of the title bar on the screen is replaced by the
// system's default for the run; one that shows some of it is kept exactly.
TEST_F(Settings, APlacementWithoutAVisibleTitleBarGivesWayToTheDefault) {
  const int screen_w = GetSystemMetrics(SM_CXSCREEN), screen_h = GetSystemMetrics(SM_CYSCREEN);
  const struct {
    const char* what;
    int left, top, width, height;
    bool kept;
  } cases[] = {
      {"measured: a 1-by-1 window far off", 2147483647, -2147483647, 2147483647, 2147483647, false},
      {"right of the screen", screen_w + 50, 10, 300, 200, false},
      {"title bar above the screen, body on it", 10, -300, 400, 600, false},
      {"partly left of the screen", -100, 10, 640, 480, true},
      {"at the bottom edge, title bar on it", 20, screen_h - 10, 300, 200, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Restart("[Position]\r\nLeft=" + std::to_string(c.left) + "\r\nTop=" + std::to_string(c.top) +
            "\r\nWidth=" + std::to_string(c.width) + "\r\nHeight=" + std::to_string(c.height) +
            "\r\n");
    RECT r{};
    GetWindowRect(server_.window(), &r);
    EXPECT_TRUE(IsWindowVisible(server_.window()));
    if (c.kept) {
      EXPECT_EQ(r.left, c.left);
      EXPECT_EQ(r.top, c.top);
      EXPECT_EQ(r.right - r.left, c.width);
    } else {
      EXPECT_GE(r.left, 0);
      EXPECT_GE(r.top, 0);
      EXPECT_LT(r.left, screen_w);
      EXPECT_LT(r.top, screen_h);
      EXPECT_GT(r.right - r.left, 100);
      EXPECT_GT(r.bottom - r.top, 100);
    }
    auto a = testkit::Login(1, "WS1", "alice");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->result, 0u);
  }
}

// A typo in the Allow list must not open the door: one box at start names the setting, and
// this computer goes on being served (also while the box is open).
TEST_F(Settings, UnreadableAllowListShowsOneBoxAndServesThisComputer) {
  testkit::WriteServerIni("[Network]\r\nAllow=192.168.1.0/33\r\n");
  Start();
  HWND box = testkit::FindMessageBox(testkit::ServerIniName().c_str(), server_.pid());
  ASSERT_NE(box, nullptr) << "no box about the Allow list";
  EXPECT_NE(testkit::BoxText(box).find(L"Allow"), std::wstring::npos);
  EXPECT_NE(testkit::BoxText(box).find(L"[Network]"), std::wstring::npos);
  EXPECT_EQ(GetWindow(box, GW_OWNER), server_.window());
  // In front of the window it disables, also once the posted layout and topmost setting ran.
  EXPECT_FALSE(IsWindowEnabled(server_.window()));
  EXPECT_TRUE(ComesAbove(box, server_.window()));
  server_.Settle();
  EXPECT_TRUE(Above(box, server_.window())) << "the main window came up over its box";
  EXPECT_NE(testkit::BoxText(box).find(testkit::Widen(testkit::ServerIniPath())),
            std::wstring::npos)
      << "the box says where the file is";
  auto answer = testkit::Login(1, "WS1", "alice");
  ASSERT_TRUE(answer) << "this computer is not served while the box is open";
  EXPECT_EQ(answer->result, orvane::RESULT_OK);
  testkit::PressButton(box, IDOK);
  ASSERT_TRUE(testkit::WaitUntil([&] { return !IsWindow(box); }));
  server_.Settle();
  EXPECT_EQ(testkit::FindProcessWindow(server_.pid(), L"#32770"), nullptr) << "a second box";
  EXPECT_TRUE(testkit::Login(2, "WS1", "alice"));
  const std::vector<std::wstring> lines = server_.LogLines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::wstring& l) {
    return l.find(L"The setting Allow in section [Network]") != std::wstring::npos;
  })) << "the log keeps the warning too";
}

// A typo in a section or key name is not silently ignored: one line each, and none for the
// keys the server knows, however they are spelt in case.
TEST_F(Settings, UnknownSectionsAndKeysAreLoggedOnceEach) {
  StartWithIni(
      "[Web]\r\nProt=8080\r\n"
      "[Netwrok]\r\nAllow=10.0.0.0/8\r\nMaxConnections=5\r\n"
      "[network]\r\nmaxconnections=200\r\nSessionTimeout=0\r\n"
      "[Option]\r\nLogHistory=100\r\nBoxPort=6\r\n"
      "[Menu]\r\nLogInfoTo=40007\r\n");
  std::vector<std::wstring> notices;
  for (const std::wstring& line : server_.LogLines())
    if (line.find(L"is not known") != std::wstring::npos) notices.push_back(line);
  ASSERT_EQ(notices.size(), 2u);
  // The monitor shows the newest line on top.
  EXPECT_NE(notices[1].find(L"  Setting Prot in [Web] is not known: ignored"), std::wstring::npos)
      << testkit::Narrow(notices[1]);
  EXPECT_NE(notices[0].find(L"  Section [Netwrok] is not known: its keys are ignored"),
            std::wstring::npos)
      << testkit::Narrow(notices[0]);
}

TEST_F(Settings, PortInUseEndsTheProgram) {
  SOCKET taken = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(orvane::kServerPort);
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(taken, 5), 0);

  // The reason reaches the log file whatever the log destination says.
  for (const char* destination : {"40007", "40005"}) {
    SCOPED_TRACE(destination);
    testkit::WriteServerIni(std::string("[Menu]\r\nLogInfoTo=") + destination + "\r\n");
    ASSERT_TRUE(server_.Start(testkit::Arg(0)));
    HWND box = testkit::FindMessageBox(L"bind(sock) failed", server_.pid());
    ASSERT_NE(box, nullptr) << "no bind failure box";
    EXPECT_EQ(testkit::BoxText(box),
              testkit::box_texts::Shown(L"WSAGetLastError: " + std::to_wstring(WSAEADDRINUSE),
                                        testkit::box_texts::PortTakenAdded()));
    EXPECT_FALSE(testkit::HasButton(box, IDCANCEL));
    const HWND main = testkit::FindProcessWindow(server_.pid(), ORVANE_SERVER_WINDOW_CLASS);
    EXPECT_EQ(GetWindow(box, GW_OWNER), main);
    if (IsWindowVisible(main)) {
      EXPECT_TRUE(ComesAbove(box, main)) << "the box is behind its window";
    }
    testkit::PressButton(box, IDOK);
    auto code = server_.WaitExit();
    ASSERT_TRUE(code.has_value()) << "server kept running";
    EXPECT_EQ(*code, kExitSockets);
    EXPECT_EQ(server_.LastLogFileLine(),
              "The server cannot listen on port 7109: bind() failed, error 10048. Port 7109 is "
              "used by another program: stop it or the other server.")
        << server_.LogFileText();
    server_.Kill();
  }
  closesocket(taken);
}

TEST_F(Settings, MissingDeviceDriverIsReportedWithoutFallback) {
  testkit::WriteServerIni("[Device]\r\nDriver=C:\\no-such-folder\\nodriver.dll\r\n");
  ASSERT_TRUE(server_.Start(testkit::Arg(0)));
  HWND box = testkit::FindMessageBox(L"Device driver", server_.pid());
  ASSERT_NE(box, nullptr) << "no driver failure box";
  EXPECT_NE(testkit::BoxText(box).find(L"nodriver.dll"), std::wstring::npos)
      << testkit::Narrow(testkit::BoxText(box));
  EXPECT_EQ(testkit::FindProcessWindow(server_.pid(), ORVANE_SERVER_WINDOW_CLASS), nullptr)
      << "no main window without a device";
  testkit::RawClient c;
  EXPECT_FALSE(c.Connect()) << "nothing listens without a device";
  EXPECT_NE(testkit::BoxText(box).find(L"\n\nCorrect the setting Driver in section [Device] of "),
            std::wstring::npos);
  testkit::PressButton(box, IDOK);
  auto code = server_.WaitExit();
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(*code, kExitDeviceDriver);
  const std::string last = server_.LastLogFileLine();
  EXPECT_NE(last.find("Cannot load the device driver"), std::string::npos) << last;
  EXPECT_NE(last.find("nodriver.dll"), std::string::npos) << last;
}

TEST_F(Settings, UnopenableLogFileIsReportedBelowTheStartLine) {
  ASSERT_TRUE(server_.Prepare(testkit::Arg(0)));
  // A folder in the log file's place: the file cannot be opened.
  ASSERT_TRUE(CreateDirectoryA(server_.PathWithExtension(".LOG").c_str(), nullptr));
  ASSERT_TRUE(server_.LaunchServer());
  auto lines = server_.LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find(L"  ORVANE-SERVER START"), std::wstring::npos);
  EXPECT_NE(lines[1].find(L"  A error occured when open the log file"), std::wstring::npos);
  auto a = testkit::Login(1, "WS1", "alice");
  ASSERT_TRUE(a) << "the server runs on without a log file";
  EXPECT_EQ(a->result, 0u);
}

}  // namespace
