// The console commands of the running orvaneserver.exe, driven as an operator works: clients
// log in with raw records, rows are selected in the user list, commands arrive as menu
// commands or keys, and dialogs and message boxes are found by caption, read and answered.
#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "kit_boxes.h"
#include "kit_main.h"
#include "kit_password.h"
#include "orvane_version.h"
#include "resource.h"
#include "server_harness.h"

namespace {

constexpr wchar_t kAccessInfoCaption[] = L"アクセス情報";
constexpr wchar_t kOptionsCaption[] = L"サーバオプション";
constexpr wchar_t kVerifyCaption[] = L"パスワードの認証";
constexpr wchar_t kSetCaption[] = L"パスワードの設定";
constexpr wchar_t kClearCaption[] = L"Clear Connection";

using testkit::kKnownDigestForm;
using testkit::kKnownPassword;

using testkit::Narrow;

#define EXPECT_WEQ(a, b) EXPECT_EQ(Narrow(a), Narrow(b))

void WritePasswordValue(DWORD type, const void* data, DWORD size) {
  ASSERT_TRUE(testkit::WriteStoredPasswordRaw(type, data, size));
}

// One key of the settings file as the profile functions read it; "<none>" when missing.
std::string IniValue(const char* section, const char* key) {
  char buf[256] = {};
  GetPrivateProfileStringA(section, key, "<none>", buf, sizeof buf, orvane::kSettingsFile);
  return buf;
}

class Console : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(winsock_.ok());
    testkit::RemoveServerIni();
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ORVANE");
  }
  void TearDown() override {
    server_.Kill();
    testkit::RemoveServerIni();
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ORVANE");
  }

  void Start(const std::string& ini = "") {
    if (!ini.empty()) testkit::WriteServerIni(ini);
    ASSERT_TRUE(server_.StartServer(testkit::Arg(0))) << "server did not come up";
  }

  HWND Main() const { return server_.window(); }

  // The server started with the built help file beside it; `help` is its path.
  void StartWithHelpFile(std::string& help) {
    ASSERT_TRUE(server_.Prepare(testkit::Arg(0)));
    help = server_.FileBeside("orvanenet.html");
    std::string built = testkit::ToWinePath(testkit::Arg(0));
    built = built.substr(0, built.find_last_of("\\/") + 1) + "orvanenet.html";
    ASSERT_TRUE(CopyFileA(built.c_str(), help.c_str(), FALSE)) << "no help file at " << built;
    ASSERT_TRUE(server_.LaunchServer());
  }

  std::uint16_t MustLogin(std::uint16_t program, const char* computer, const char* user) {
    auto answer = testkit::Login(program, computer, user);
    EXPECT_TRUE(answer.has_value()) << "no answer to the login";
    if (!answer) return 0xFFFF;
    EXPECT_EQ(answer->result, 0u);
    return static_cast<std::uint16_t>(answer->value);
  }

  // A device call on the simulated box; its status.
  std::uint32_t DeviceCall(std::uint16_t index, const char* computer, const char* user,
                           std::uint32_t function, std::uint32_t* value = nullptr) {
    orvane::RequestRecord r = testkit::MakeRecord(orvane::CMD_DEVICE, index, computer, user);
    r.param1 = function;
    orvane::ScrambleParams(r);
    auto answer = testkit::Exchange(r);
    EXPECT_TRUE(answer.has_value());
    if (!answer) return 0xFFFFFFFF;
    if (value) *value = answer->value;
    return answer->result;
  }

  void Select(int row) {
    SendMessageW(server_.UserList(), LB_SETCURSEL, static_cast<WPARAM>(row), 0);
  }

  // Sends a command as the menu does, without waiting: it may open a modal dialog.
  void Post(int id) { server_.PostCommand(id); }

  // A key as the keyboard delivers it to a pane; the message loop's accelerators translate it.
  void Key(HWND pane, UINT vk) {
    PostMessageW(pane, WM_KEYDOWN, vk, 1);
    PostMessageW(pane, WM_KEYUP, vk, 0xC0000001);
  }

  int LogCount() { return static_cast<int>(SendMessageW(server_.LogMonitor(), LB_GETCOUNT, 0, 0)); }
  std::wstring NewestLogLine() {
    auto lines = server_.LogLines();
    return lines.empty() ? L"" : lines.front();
  }

  testkit::WinsockSession winsock_;
  testkit::ServerProcess server_;
};

// ---- access information ------------------------------------------------------------------

// The local times from `from` to `to`, second by second, as the access information writes
// them. The server runs in this program's time zone (the same Wine run).
std::set<std::wstring> ClockTexts(const SYSTEMTIME& from, const SYSTEMTIME& to) {
  auto seconds = [](const SYSTEMTIME& st) {
    FILETIME ft;
    SystemTimeToFileTime(&st, &ft);
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32 | ft.dwLowDateTime) / 10000000ULL;
  };
  std::set<std::wstring> out;
  for (ULONGLONG s = seconds(from); s <= seconds(to); ++s) {
    ULONGLONG t = s * 10000000ULL;
    FILETIME ft{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)};
    SYSTEMTIME st;
    FileTimeToSystemTime(&ft, &st);
    wchar_t text[16];
    swprintf(text, 16, L"%2d:%02d:%02d", st.wHour, st.wMinute, st.wSecond);
    out.insert(text);
  }
  return out;
}

// CTest runs this program in a time zone where it is 9 o'clock (see CMakeLists.txt), so that
// the hour has one digit and the padding blank shows.
TEST_F(Console, AccessInformationOfTheSelectedClient) {
  Start();
  MustLogin(1, "WS1", "alice");
  SYSTEMTIME before, after;
  GetLocalTime(&before);
  std::uint16_t bob = MustLogin(2, "WS-BOB", "bob");
  GetLocalTime(&after);
  const std::set<std::wstring> login_texts = ClockTexts(before, after);

  Select(1);
  Post(IDM_ACCESS_INFO);
  HWND dlg = testkit::WaitDialog(kAccessInfoCaption, Main());
  ASSERT_NE(dlg, nullptr);
  EXPECT_WEQ(testkit::ItemText(dlg, IDC_INFO_USER), L"bob");
  EXPECT_WEQ(testkit::ItemText(dlg, IDC_INFO_COMPUTER), L"WS-BOB");
  std::wstring login = testkit::ItemText(dlg, IDC_INFO_LOGIN_TIME);
  EXPECT_TRUE(login_texts.count(login)) << "login time " << Narrow(login);
  EXPECT_EQ(login.size(), 8u);
  if (before.wHour < 10 && after.wHour < 10) {
    EXPECT_EQ(login[0], L' ') << "a one-digit hour is padded with a blank";
  }
  EXPECT_WEQ(testkit::ItemText(dlg, IDC_INFO_LAST_ACCESS), login)
      << "no device call yet: last access is the login";
  EXPECT_WEQ(testkit::ItemText(dlg, IDC_INFO_FAILURES), L"0");

  // While the dialog is open the server goes on serving, and the dialog is not refreshed.
  EXPECT_EQ(DeviceCall(bob, "WS-BOB", "bob", 99), 12289u);  // unknown function on the box
  EXPECT_WEQ(testkit::ItemText(dlg, IDC_INFO_FAILURES), L"0");
  testkit::PostPress(dlg, IDOK);
  EXPECT_TRUE(testkit::WaitGone(dlg));

  Sleep(1100);  // so that a later access shows a later time
  EXPECT_EQ(DeviceCall(bob, "WS-BOB", "bob", 77), 12289u);
  GetLocalTime(&before);
  std::uint32_t id_value = 0;
  EXPECT_EQ(DeviceCall(bob, "WS-BOB", "bob", 0 /* identify */, &id_value), 0u);
  GetLocalTime(&after);
  const std::set<std::wstring> access_texts = ClockTexts(before, after);

  Post(IDM_ACCESS_INFO);
  dlg = testkit::WaitDialog(kAccessInfoCaption, Main());
  ASSERT_NE(dlg, nullptr);
  EXPECT_WEQ(testkit::ItemText(dlg, IDC_INFO_FAILURES), L"2")
      << "two failed calls; the good one does not count";
  EXPECT_WEQ(testkit::ItemText(dlg, IDC_INFO_LOGIN_TIME), login);
  std::wstring last = testkit::ItemText(dlg, IDC_INFO_LAST_ACCESS);
  EXPECT_TRUE(access_texts.count(last)) << "last access " << Narrow(last);
  testkit::PostPress(dlg, IDCANCEL);  // Esc and the close box act as Cancel
  EXPECT_TRUE(testkit::WaitGone(dlg));
}

TEST_F(Console, UserCommandsWithoutSelectionDoNothing) {
  Start();
  // Nobody logged in, then somebody logged in but no row selected.
  for (int round = 0; round < 2; ++round) {
    if (round == 1) MustLogin(1, "WS1", "alice");
    Select(-1);
    int lines = LogCount();
    Post(IDM_ACCESS_INFO);
    Post(IDM_CLEAR_CONNECTION);
    Key(server_.UserList(), VK_DELETE);
    server_.Settle();
    EXPECT_TRUE(testkit::StaysAbsent(kAccessInfoCaption, 500)) << round;
    EXPECT_TRUE(testkit::StaysAbsent(kClearCaption, 500)) << round;
    EXPECT_EQ(LogCount(), lines) << round;
  }
  EXPECT_EQ(server_.UserRows().size(), 1u);
}

// ---- clear connection --------------------------------------------------------------------

TEST_F(Console, ClearConnectionAsksAndClearsOnlyOnYes) {
  Start();
  struct Case {
    int answer;
    bool cleared;
  };
  const Case cases[] = {{IDNO, false}, {IDCANCEL, false}, {IDYES, true}};
  MustLogin(1, "WS1", "alice");
  MustLogin(2, "WS2", "bob");
  for (const Case& c : cases) {
    Select(1);  // bob
    int lines = LogCount();
    Post(IDM_CLEAR_CONNECTION);
    HWND box = testkit::WaitDialog(kClearCaption);
    ASSERT_NE(box, nullptr) << c.answer;
    EXPECT_WEQ(testkit::BoxText(box), L"Are you sure to clear the select user?");
    for (int id : {IDYES, IDNO, IDCANCEL})
      EXPECT_NE(GetDlgItem(box, id), nullptr) << "button " << id;
    testkit::PostPress(box, c.answer);
    EXPECT_TRUE(testkit::WaitGone(box));
    server_.Settle();
    auto rows = server_.UserRows();
    if (c.cleared) {
      ASSERT_EQ(rows.size(), 1u);
      EXPECT_NE(rows[0].find(L"alice"), std::wstring::npos);
      EXPECT_EQ(LogCount(), lines + 1);
      EXPECT_NE(NewestLogLine().find(L"\\\\WS2\\bob is cleared by the Administrator"),
                std::wstring::npos)
          << Narrow(NewestLogLine());
    } else {
      EXPECT_EQ(rows.size(), 2u) << c.answer;
      EXPECT_EQ(LogCount(), lines) << "nothing logged on answer " << c.answer;
    }
  }
}

TEST_F(Console, ClearReachesOnlyTheClientThatWasAskedAbout) {
  Start();
  std::uint16_t alice = MustLogin(1, "WS1", "alice");
  Select(0);
  Post(IDM_CLEAR_CONNECTION);
  HWND box = testkit::WaitDialog(kClearCaption);
  ASSERT_NE(box, nullptr);
  // While the question is open alice leaves and carol takes her client index.
  auto out = testkit::Logout(alice, "WS1", "alice");
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->result, 0u);
  std::uint16_t carol = MustLogin(3, "WS3", "carol");
  ASSERT_EQ(carol, alice) << "the freed index is taken again";
  int lines = LogCount();
  testkit::PostPress(box, IDYES);
  EXPECT_TRUE(testkit::WaitGone(box));
  server_.Settle();
  auto rows = server_.UserRows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find(L"carol"), std::wstring::npos);
  EXPECT_EQ(LogCount(), lines) << "nothing cleared, nothing logged";
  EXPECT_EQ(DeviceCall(carol, "WS3", "carol", 0), 0u) << "carol is still logged in";
}

TEST_F(Console, DelKeyClearsInLogMonitorAloneMode) {
  Start();
  MustLogin(1, "WS1", "alice");
  Select(0);
  server_.Command(IDM_LOG_MONITOR_ALONE);
  ASSERT_FALSE(IsWindowVisible(server_.UserList()));
  Key(server_.LogMonitor(), VK_DELETE);
  HWND box = testkit::WaitDialog(kClearCaption);
  ASSERT_NE(box, nullptr) << "Del asks for the hidden list's selection";
  testkit::PostPress(box, IDYES);
  EXPECT_TRUE(testkit::WaitGone(box));
  EXPECT_TRUE(testkit::WaitUntil([&] { return server_.UserRows().empty(); }));
}

// ---- log window (the destinations and their check marks: console_menu_tests.cpp) ---------

TEST_F(Console, ClearLogWindowEmptiesOnlyTheMonitor) {
  Start();
  MustLogin(1, "WS1", "alice");
  server_.Settle();
  ASSERT_GE(LogCount(), 2);
  std::string file = server_.LogFileText();
  server_.Command(IDM_CLEAR_LOG_WINDOW);
  EXPECT_EQ(LogCount(), 0);
  EXPECT_EQ(server_.LogFileText(), file);
  MustLogin(2, "WS2", "bob");
  EXPECT_TRUE(testkit::WaitUntil([&] { return LogCount() == 1; }));
}

// ---- server options ----------------------------------------------------------------------

class Options : public Console {
 protected:
  HWND OpenOptions() {
    Post(IDM_SERVER_OPTIONS);
    HWND dlg = testkit::WaitDialog(kOptionsCaption, Main());
    EXPECT_NE(dlg, nullptr) << "options dialog did not open";
    return dlg;
  }
  // Presses OK; the text of the "Input Error" box that answered, or "" when the dialog closed.
  std::wstring PressOk(HWND dlg) {
    testkit::PostPress(dlg, IDOK);
    for (int i = 0; i < 600 && IsWindowVisible(dlg); ++i) {
      if (HWND box = testkit::WaitDialog(L"Input Error", dlg, nullptr, 1)) {
        std::wstring text = testkit::BoxText(box);
        testkit::PostPress(box, IDOK);
        testkit::WaitGone(box);
        return text;
      }
      Sleep(50);
    }
    return L"";
  }
};

TEST_F(Options, ShowsTheCurrentValues) {
  Start("[Option]\r\nLogHistory=250\r\nBoxPort=4\r\n");
  HWND dlg = OpenOptions();
  ASSERT_NE(dlg, nullptr);
  EXPECT_WEQ(testkit::ItemText(dlg, IDC_LOG_HISTORY), L"250");
  HWND ports = GetDlgItem(dlg, IDC_BOX_PORT);
  const wchar_t* names[] = {L"COM1:", L"COM2:", L"COM3:", L"COM4:", L"LPT1:", L"LPT2:", L"USB:"};
  ASSERT_EQ(SendMessageW(ports, CB_GETCOUNT, 0, 0), 7);
  for (int i = 0; i < 7; ++i) {
    wchar_t text[32] = {};
    SendMessageW(ports, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text));
    EXPECT_WEQ(text, names[i]) << i;
  }
  EXPECT_EQ(SendMessageW(ports, CB_GETCURSEL, 0, 0), 4);
  testkit::PostPress(dlg, IDCANCEL);
  EXPECT_TRUE(testkit::WaitGone(dlg));
}

TEST_F(Options, HistoryOutsideOneTo5000IsRefusedAndNothingStored) {
  Start();
  HWND dlg = OpenOptions();
  ASSERT_NE(dlg, nullptr);
  for (const wchar_t* typed : {L"0", L"5001", L"-1", L"", L"abc", L"99999999999"}) {
    testkit::SetItemText(dlg, IDC_LOG_HISTORY, typed);
    EXPECT_WEQ(PressOk(dlg), L"History line range is between 1 to 5000") << Narrow(typed);
    ASSERT_TRUE(IsWindowVisible(dlg)) << Narrow(typed);
    EXPECT_WEQ(testkit::ItemText(dlg, IDC_LOG_HISTORY), typed) << "what was typed stays";
  }
  EXPECT_EQ(IniValue("Option", "LogHistory"), "<none>");
  // Cancel after a change stores nothing either.
  testkit::SetItemText(dlg, IDC_LOG_HISTORY, L"42");
  SendDlgItemMessageW(dlg, IDC_BOX_PORT, CB_SETCURSEL, 1, 0);
  testkit::PostPress(dlg, IDCANCEL);
  EXPECT_TRUE(testkit::WaitGone(dlg));
  EXPECT_FALSE(testkit::FileExists(testkit::ServerIniPath()));
  dlg = OpenOptions();
  ASSERT_NE(dlg, nullptr);
  EXPECT_WEQ(testkit::ItemText(dlg, IDC_LOG_HISTORY), L"100");
  EXPECT_EQ(SendDlgItemMessageW(dlg, IDC_BOX_PORT, CB_GETCURSEL, 0, 0), 6);
  testkit::PostPress(dlg, IDCANCEL);
}

TEST_F(Options, LimitsAreAcceptedAndOnlyLogHistoryIsWrittenWhenThePortStays) {
  // Values in forms a write would change, so that an untouched key can be told apart.
  Start("[Option]\r\nLogHistory=0300\r\nBoxPort=03\r\n");
  for (const wchar_t* typed : {L"5000", L"1"}) {
    HWND dlg = OpenOptions();
    ASSERT_NE(dlg, nullptr);
    testkit::SetItemText(dlg, IDC_LOG_HISTORY, typed);
    EXPECT_WEQ(PressOk(dlg), L"") << Narrow(typed);
    EXPECT_TRUE(testkit::WaitGone(dlg));
    EXPECT_EQ(IniValue("Option", "LogHistory"), Narrow(typed));
    EXPECT_EQ(IniValue("Option", "BoxPort"), "03") << "an unchanged port is not written";
  }
  // The unchanged value is written again all the same.
  HWND dlg = OpenOptions();
  ASSERT_NE(dlg, nullptr);
  testkit::WriteServerIni("[Option]\r\nLogHistory=01\r\nBoxPort=03\r\n");
  EXPECT_WEQ(PressOk(dlg), L"");
  EXPECT_EQ(IniValue("Option", "LogHistory"), "1");
}

TEST_F(Options, NewHistoryAppliesFromTheNextLine) {
  Start();
  MustLogin(1, "WS1", "alice");
  MustLogin(2, "WS2", "bob");
  server_.Settle();
  ASSERT_EQ(LogCount(), 3);
  HWND dlg = OpenOptions();
  ASSERT_NE(dlg, nullptr);
  testkit::SetItemText(dlg, IDC_LOG_HISTORY, L"1");
  EXPECT_WEQ(PressOk(dlg), L"");
  server_.Settle();
  EXPECT_EQ(LogCount(), 3) << "not shortened before the next line";
  MustLogin(3, "WS3", "carol");
  EXPECT_TRUE(testkit::WaitUntil([&] { return LogCount() == 1; }));
  EXPECT_NE(NewestLogLine().find(L"carol"), std::wstring::npos);
}

TEST_F(Options, NewPortIsWrittenAndUsedByTheNextRequest) {
  Start();
  std::uint16_t alice = MustLogin(1, "WS1", "alice");
  std::uint32_t id = 0;
  ASSERT_EQ(DeviceCall(alice, "WS1", "alice", 0, &id), 0u);
  EXPECT_EQ(id, 0x4F420106u) << "USB: by default";
  HWND dlg = OpenOptions();
  ASSERT_NE(dlg, nullptr);
  SendDlgItemMessageW(dlg, IDC_BOX_PORT, CB_SETCURSEL, 2, 0);
  EXPECT_WEQ(PressOk(dlg), L"");
  EXPECT_TRUE(testkit::WaitGone(dlg));
  EXPECT_EQ(IniValue("Option", "BoxPort"), "2");
  EXPECT_EQ(IniValue("Option", "LogHistory"), "100");
  ASSERT_EQ(DeviceCall(alice, "WS1", "alice", 0, &id), 0u);
  EXPECT_EQ(id, 0x4F420102u) << "COM3:";
}

// A write that fails shows the file and the reason over the dialog, which stays open; the
// values in memory stay as they were, as the next request and the dialog opened again show.
TEST_F(Options, AFailedWriteKeepsTheDialogAndTheValuesInMemory) {
  const std::string ini = "[Option]\r\nLogHistory=250\r\n";
  Start(ini);
  std::uint16_t alice = MustLogin(1, "WS1", "alice");
  {
    testkit::HeldServerIni held;
    ASSERT_TRUE(held.held());
    HWND dlg = OpenOptions();
    ASSERT_NE(dlg, nullptr);
    testkit::SetItemText(dlg, IDC_LOG_HISTORY, L"3");
    SendDlgItemMessageW(dlg, IDC_BOX_PORT, CB_SETCURSEL, 2, 0);
    testkit::PostPress(dlg, IDOK);
    const std::wstring text = testkit::AnswerBox(testkit::ServerIniName().c_str(), dlg);
    EXPECT_TRUE(testkit::NamesServerIni(text))
        << "no box over the dialog naming the file: " << Narrow(text);
    EXPECT_TRUE(IsWindowVisible(dlg)) << "the dialog closed after a failed write";
    testkit::PostPress(dlg, IDCANCEL);
    EXPECT_TRUE(testkit::WaitGone(dlg));
  }
  EXPECT_EQ(testkit::ReadServerIni(), ini);
  std::uint32_t id = 0;
  ASSERT_EQ(DeviceCall(alice, "WS1", "alice", 0, &id), 0u);
  EXPECT_EQ(id, 0x4F420106u) << "the port changed in memory though the write failed";
  HWND dlg = OpenOptions();
  ASSERT_NE(dlg, nullptr);
  EXPECT_WEQ(testkit::ItemText(dlg, IDC_LOG_HISTORY), L"250");
  EXPECT_EQ(SendDlgItemMessageW(dlg, IDC_BOX_PORT, CB_GETCURSEL, 0, 0), 6);
  testkit::PostPress(dlg, IDCANCEL);
  EXPECT_TRUE(testkit::WaitGone(dlg));
}

// ---- the password guard --------------------------------------------------------------------

TEST_F(Options, PasswordGuardsTheOptions) {
  WritePasswordValue(REG_SZ, kKnownDigestForm.c_str(),
                     static_cast<DWORD>((kKnownDigestForm.size() + 1) * 2));
  Start();
  // Cancel at the question: the options stay closed.
  Post(IDM_SERVER_OPTIONS);
  HWND verify = testkit::WaitDialog(kVerifyCaption, Main());
  ASSERT_NE(verify, nullptr);
  testkit::PostPress(verify, IDCANCEL);
  EXPECT_TRUE(testkit::WaitGone(verify));
  EXPECT_TRUE(testkit::StaysAbsent(kOptionsCaption, 800));

  // The right password opens them.
  Post(IDM_SERVER_OPTIONS);
  verify = testkit::WaitDialog(kVerifyCaption, Main());
  ASSERT_NE(verify, nullptr);
  testkit::SetItemText(verify, IDC_PASSWORD, kKnownPassword);
  testkit::PostPress(verify, IDOK);
  HWND dlg = testkit::WaitDialog(kOptionsCaption, Main());
  ASSERT_NE(dlg, nullptr);
  testkit::PostPress(dlg, IDCANCEL);
  EXPECT_TRUE(testkit::WaitGone(dlg));
}

TEST_F(Options, UnreadablePasswordValueKeepsTheOptionsClosed) {
  DWORD one = 1;
  WritePasswordValue(REG_DWORD, &one, sizeof one);
  Start();
  Post(IDM_SERVER_OPTIONS);
  std::wstring text = testkit::AnswerBox(L"Verify Password", Main());
  EXPECT_NE(text.find(L"cannot be read"), std::wstring::npos) << Narrow(text);
  EXPECT_TRUE(testkit::StaysAbsent(kOptionsCaption, 800));
  EXPECT_TRUE(testkit::StaysAbsent(kVerifyCaption, 200));
}

TEST_F(Options, PasswordSetFromTheMenuGuardsTheOptions) {
  Start();
  // A password of letters that are no hex digits, so that the digest form cannot contain it.
  // No password yet: the setting dialog opens at once.
  Post(IDM_SET_PASSWORD);
  HWND set = testkit::WaitDialog(kSetCaption, Main());
  ASSERT_NE(set, nullptr);
  testkit::SetItemText(set, IDC_PASSWORD, L"knot");
  testkit::SetItemText(set, IDC_PASSWORD_CONFIRM, L"knot");
  testkit::PostPress(set, IDOK);
  EXPECT_WEQ(testkit::AnswerBox(kSetCaption, set, IDOK, set), L"パスワードを設定しました。");
  EXPECT_TRUE(testkit::WaitGone(set));

  const testkit::StoredPassword value = testkit::ReadStoredPassword();
  const std::wstring& stored = value.text;
  EXPECT_EQ(value.type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(stored.rfind(L"$pbkdf2-sha256$600000$", 0), 0u) << Narrow(stored);
  EXPECT_EQ(stored.find(L"knot"), std::wstring::npos);

  Post(IDM_SERVER_OPTIONS);
  HWND verify = testkit::WaitDialog(kVerifyCaption, Main());
  ASSERT_NE(verify, nullptr);
  testkit::SetItemText(verify, IDC_PASSWORD, L"KNOT");
  testkit::PostPress(verify, IDOK);
  EXPECT_WEQ(testkit::AnswerBox(L"Verify Password", verify), L"Incorrect password!");
  testkit::SetItemText(verify, IDC_PASSWORD, L"knot");
  testkit::PostPress(verify, IDOK);
  HWND dlg = testkit::WaitDialog(kOptionsCaption, Main());
  ASSERT_NE(dlg, nullptr);
  testkit::PostPress(dlg, IDCANCEL);
}

// ---- help and about ------------------------------------------------------------------------

TEST_F(Console, AboutBoxOpensCentredWhereverTheWindowStands) {
  Start();
  SetWindowPos(Main(), nullptr, 5, 7, 300, 200, SWP_NOZORDER | SWP_NOACTIVATE);
  Post(IDM_ABOUT);
  HWND dlg = testkit::WaitDialog(L"About Orvane-Server", Main());
  ASSERT_NE(dlg, nullptr);
  RECT r{};
  GetWindowRect(dlg, &r);
  const int w = r.right - r.left, h = r.bottom - r.top;
  EXPECT_EQ(r.left, (GetSystemMetrics(SM_CXSCREEN) - w) / 2);
  EXPECT_EQ(r.top, (GetSystemMetrics(SM_CYSCREEN) - h) / 2);

  std::wstring texts;
  for (HWND c = GetWindow(dlg, GW_CHILD); c; c = GetWindow(c, GW_HWNDNEXT))
    texts += testkit::ControlText(c) + L"|";
  for (const wchar_t* part :
       {L"ORVANE FOR TCP/IP|", L"Supported:|", L"Windows XP Vista 7 2003,2008 Server|"})
    EXPECT_NE(texts.find(part), std::wstring::npos) << Narrow(part);
  std::string version = ORVANE_VERSION_STRING;
  EXPECT_NE(texts.find(std::wstring(version.begin(), version.end())), std::wstring::npos)
      << Narrow(texts);
  testkit::PostPress(dlg, IDOK);
  EXPECT_TRUE(testkit::WaitGone(dlg));
}

// The program that opens .html files, for the length of a test: the viewer recorder, or with
// no recorder a file type that names no program to open it.
class HtmlViewerStandIn {
 public:
  explicit HtmlViewerStandIn(const std::string& recorder = {}) {
    HKEY key = nullptr;
    RegCreateKeyExW(HKEY_CLASSES_ROOT, L".html", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    wchar_t old[256] = {};
    DWORD size = sizeof old - sizeof(wchar_t);
    had_old_ = RegQueryValueExW(key, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(old),
                                &size) == ERROR_SUCCESS;
    old_ = old;
    SetDefault(key, kProgId);
    RegCloseKey(key);
    if (recorder.empty()) {
      RegCreateKeyExW(HKEY_CLASSES_ROOT, kProgId, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr);
      RegCloseKey(key);
      return;
    }
    const std::wstring command = L"\"" + testkit::Widen(recorder) + L"\" \"%1\"";
    RegCreateKeyExW(HKEY_CLASSES_ROOT, (std::wstring(kProgId) + L"\\shell\\open\\command").c_str(),
                    0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    SetDefault(key, command);
    RegCloseKey(key);
  }
  ~HtmlViewerStandIn() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L".html", 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
      if (had_old_) SetDefault(key, old_);
      RegCloseKey(key);
    }
    RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
  }

 private:
  static constexpr wchar_t kProgId[] = L"OrvaneTest.HtmlViewer";
  static void SetDefault(HKEY key, const std::wstring& value) {
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  }
  bool had_old_ = false;
  std::wstring old_;
};

// F1 opens orvanenet.html beside the program in the system's viewer, and the server is free at
// once: the viewer runs on its own.
TEST_F(Console, HelpKeyOpensTheHtmlFileBesideTheProgram) {
  HtmlViewerStandIn viewer(testkit::ToWinePath(testkit::Arg(1)));
  char tmp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tmp);
  const std::string record = std::string(tmp) + "viewer-opened.txt";
  DeleteFileA(record.c_str());
  SetEnvironmentVariableA("ORVANE_VIEWER_LOG", record.c_str());

  std::string help;
  ASSERT_NO_FATAL_FAILURE(StartWithHelpFile(help));

  Key(server_.UserList(), VK_F1);
  EXPECT_TRUE(
      testkit::WaitUntil([&] { return testkit::FileExists(record); }, std::chrono::seconds(30)))
      << "the viewer was not started";
  char full[MAX_PATH] = {};
  GetLongPathNameA(help.c_str(), full, MAX_PATH);
  EXPECT_EQ(lstrcmpiA(testkit::ReadFileBytes(record).c_str(), full), 0)
      << testkit::ReadFileBytes(record) << " is not " << full;
  MustLogin(1, "WS1", "alice");
  EXPECT_EQ(server_.UserRows().size(), 1u);
  EXPECT_EQ(testkit::FindProcessWindow(server_.pid(), L"#32770"), nullptr) << "a message box";
  SetEnvironmentVariableA("ORVANE_VIEWER_LOG", nullptr);
  DeleteFileA(record.c_str());
}

// Without the file a message box names it; the server serves on while it is open.
TEST_F(Console, HelpKeyWithoutTheFileNamesIt) {
  Start();
  Key(server_.UserList(), VK_F1);
  HWND box = testkit::FindMessageBox(L"Help", server_.pid());
  ASSERT_NE(box, nullptr) << "no message box";
  EXPECT_WEQ(testkit::BoxText(box), L"The help file was not found:\n" +
                                        testkit::Widen(server_.FileBeside("orvanenet.html")));
  MustLogin(1, "WS1", "alice");
  EXPECT_EQ(server_.UserRows().size(), 1u);
  testkit::PostPress(box, IDOK);
  EXPECT_TRUE(testkit::WaitGone(box));
}

// Where no program opens web pages the box says so in words and names the file, owned by the
// main window; the server serves on while it is open.
TEST_F(Console, HelpKeyWithoutAViewerSaysSoInWords) {
  HtmlViewerStandIn no_viewer;
  std::string help;
  ASSERT_NO_FATAL_FAILURE(StartWithHelpFile(help));

  Key(server_.UserList(), VK_F1);
  HWND box = testkit::FindMessageBox(L"Help", server_.pid());
  ASSERT_NE(box, nullptr) << "no message box";
  EXPECT_WEQ(testkit::BoxText(box),
             L"No program is set to open web pages on this computer, so the help file cannot be "
             L"shown. Open it in a web browser:\n" + testkit::Widen(help));
  EXPECT_EQ(GetWindow(box, GW_OWNER), Main());
  MustLogin(1, "WS1", "alice");
  EXPECT_EQ(server_.UserRows().size(), 1u);
  testkit::PostPress(box, IDOK);
  EXPECT_TRUE(testkit::WaitGone(box));
}

}  // namespace

const testkit::TestProgram testkit::kTestProgram{"path-of-orvaneserver.exe viewer_recorder.exe"};
