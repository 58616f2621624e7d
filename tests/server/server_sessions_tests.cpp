// Sessions, the password check, the driver path and the log file of the real server, as
// workstations on a network and a full disk meet them. Arguments: orvaneserver.exe, a driver
// DLL, and the folder of a small file system of the test's own ("" when none could be had).
#include <winsock2.h>
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kit_main.h"
#include "kit_password.h"
#include "resource.h"
#include "server_fixture.h"

const testkit::TestProgram testkit::kTestProgram{
    "path-of-orvaneserver.exe path-of-a-driver.dll folder-of-a-small-file-system"};

namespace {

using testkit::Narrow;

// One exchange from a socket bound to `local` (another workstation on the loopback network).
std::optional<orvane::RequestRecord> ExchangeFrom(const char* local,
                                                  const orvane::RequestRecord& request) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return std::nullopt;
  std::optional<orvane::RequestRecord> answer;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = inet_addr(local);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(orvane::kServerPort);
  to.sin_addr.s_addr = inet_addr("127.0.0.1");
  DWORD timeout_ms = 10000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
             sizeof timeout_ms);
  if (bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from) == 0 &&
      connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0 &&
      send(s, reinterpret_cast<const char*>(&request), sizeof request, 0) == sizeof request) {
    orvane::RequestRecord r;
    int have = 0;
    while (have < static_cast<int>(sizeof r)) {
      int got = recv(s, reinterpret_cast<char*>(&r) + have, sizeof r - have, 0);
      if (got <= 0) break;
      have += got;
    }
    if (have == static_cast<int>(sizeof r)) answer = r;
  }
  closesocket(s);
  return answer;
}

orvane::RequestRecord Scrambled(std::uint16_t kind, std::uint16_t low, const char* computer,
                                const char* user) {
  orvane::RequestRecord r = testkit::MakeRecord(kind, low, computer, user);
  orvane::ScrambleParams(r);
  return r;
}

class Sessions : public ServerTest {};

TEST_F(Sessions, LogoutFromAnotherAddressIsRefusedAndTheRowStays) {
  Start();
  auto login = ExchangeFrom("127.0.0.1", Scrambled(orvane::CMD_LOGIN, 7, "WS1", "alice"));
  ASSERT_TRUE(login.has_value());
  ASSERT_EQ(login->result, 0u);
  const std::uint16_t index = static_cast<std::uint16_t>(login->value);
  const std::size_t lines = server_.LogLines().size();

  // Another workstation that read the names off the network.
  for (std::uint16_t kind : {orvane::CMD_LOGOUT, orvane::CMD_DEVICE}) {
    auto other = ExchangeFrom("127.0.0.2", Scrambled(kind, index, "WS1", "alice"));
    ASSERT_TRUE(other.has_value()) << kind;
    EXPECT_EQ(other->result, orvane::RESULT_NOT_OWNER) << kind;
  }
  server_.Settle();
  EXPECT_EQ(server_.UserRows().size(), 1u);
  EXPECT_EQ(server_.LogLines().size(), lines) << "a refused request logs nothing";

  auto own = ExchangeFrom("127.0.0.1", Scrambled(orvane::CMD_LOGOUT, index, "WS1", "alice"));
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(own->result, 0u);
  EXPECT_TRUE(testkit::WaitUntil([&] { return server_.UserRows().empty(); }));
}

TEST_F(Sessions, BindingOffLetsTheNamesAloneDecide) {
  StartWithIni("[Network]\r\nBindSessionToAddress=0\r\n");
  auto login = ExchangeFrom("127.0.0.1", Scrambled(orvane::CMD_LOGIN, 7, "WS1", "alice"));
  ASSERT_TRUE(login.has_value());
  auto moved = ExchangeFrom(
      "127.0.0.2",
      Scrambled(orvane::CMD_LOGOUT, static_cast<std::uint16_t>(login->value), "WS1", "alice"));
  ASSERT_TRUE(moved.has_value());
  EXPECT_EQ(moved->result, 0u);
  EXPECT_TRUE(testkit::WaitUntil([&] { return server_.UserRows().empty(); }));
}

// One workstation holds at most MaxSessionsPerAddress sessions: further logins from its
// address are answered 8194 and logged once, and another workstation is still served. The
// binding is off, so the address is looked up for the limit alone.
TEST_F(Sessions, MaxSessionsPerAddressRefusesTheEleventhLoginFromOneAddress) {
  StartWithIni("[Network]\r\nBindSessionToAddress=0\r\nMaxSessionsPerAddress=10\r\n");
  for (int i = 0; i < 15; ++i) {
    auto login = ExchangeFrom("127.0.0.1", Scrambled(orvane::CMD_LOGIN, 1, "WS1", "alice"));
    ASSERT_TRUE(login.has_value()) << i;
    EXPECT_EQ(login->result, i < 10 ? 0u : orvane::RESULT_TABLE_FULL) << i;
  }
  auto other = ExchangeFrom("127.0.0.2", Scrambled(orvane::CMD_LOGIN, 1, "WS2", "bob"));
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(other->result, 0u);
  EXPECT_EQ(other->value, 10u);

  server_.Settle();
  EXPECT_EQ(server_.UserRows().size(), 11u);
  std::vector<std::wstring> refusals;
  for (const std::wstring& line : server_.LogLines()) {
    if (line.find(L"Too many sessions per address") != std::wstring::npos)
      refusals.push_back(line);
  }
  ASSERT_EQ(refusals.size(), 1u) << "the four refusals after the first are only counted";
  const std::wstring expected =
      L"Too many sessions per address: \\\\WS1\\alice from 127.0.0.1 refused "
      L"(MaxSessionsPerAddress=10)";
  EXPECT_NE(refusals[0].find(expected), std::wstring::npos) << Narrow(refusals[0]);
}

double Milliseconds(LARGE_INTEGER from, LARGE_INTEGER to) {
  LARGE_INTEGER f;
  QueryPerformanceFrequency(&f);
  return 1000.0 * static_cast<double>(to.QuadPart - from.QuadPart) /
         static_cast<double>(f.QuadPart);
}

// The digest of a password check takes seconds; the server goes on answering meanwhile. With
// the check on the serving thread every call made during it waited for its end.
TEST_F(Sessions, DeviceCallsAreAnsweredWhileAPasswordIsChecked) {
  // The dearest count accepted (2000000 iterations, 2 to 4 s here); a digest nothing matches.
  const std::wstring stored =
      L"$pbkdf2-sha256$2000000$000102030405060708090a0b0c0d0e0f$" + std::wstring(64, L'0');
  ASSERT_TRUE(testkit::WriteStoredPassword(stored));

  Start();
  auto login = testkit::Login(1, "WS1", "alice");
  ASSERT_TRUE(login.has_value());
  const std::uint16_t index = static_cast<std::uint16_t>(login->value);

  server_.PostCommand(IDM_SERVER_OPTIONS);
  HWND dlg = testkit::WaitDialog(L"パスワードの認証", server_.window());
  ASSERT_NE(dlg, nullptr);
  HWND ok = GetDlgItem(dlg, IDOK);
  testkit::SetItemText(dlg, IDC_PASSWORD, L"guess");
  testkit::PostPress(dlg, IDOK);
  ASSERT_TRUE(testkit::WaitUntil([&] { return !IsWindowEnabled(ok); }))
      << "the check did not start";

  // Calls one after another for as long as the check runs; only those that began and ended
  // within it count.
  std::vector<double> during;
  for (int i = 0; i < 200 && !IsWindowEnabled(ok); ++i) {
    LARGE_INTEGER t0, t1;
    QueryPerformanceCounter(&t0);
    auto answer = testkit::Exchange(Scrambled(orvane::CMD_DEVICE, index, "WS1", "alice"));
    QueryPerformanceCounter(&t1);
    ASSERT_TRUE(answer.has_value()) << "no answer during the check";
    if (!IsWindowEnabled(ok)) during.push_back(Milliseconds(t0, t1));
    Sleep(20);
  }
  // The digest's own time grows with the machine's load (many Wine tests on two cores).
  HWND box = testkit::WaitDialog(L"Verify Password", dlg, nullptr, 90000);
  ASSERT_NE(box, nullptr) << "the check gave no answer";
  EXPECT_EQ(testkit::BoxText(box), L"Incorrect password!");
  testkit::PostPress(box, IDOK);
  testkit::WaitGone(box);
  testkit::PostPress(dlg, IDCANCEL);
  EXPECT_TRUE(testkit::WaitGone(dlg));

  ASSERT_GE(during.size(), 3u) << "too few calls fell within the check";
  std::sort(during.begin(), during.end());
  const double worst = during.back();
  const double median = during[during.size() / 2];
  std::printf("%zu device calls during the check: median %.1f ms, worst %.1f ms\n", during.size(),
              median, worst);
  RecordProperty("worst_call_ms", static_cast<int>(worst));
  // Answered within 100 ms as a rule; the bound on the worst is generous for a loaded machine
  // and still far below the seconds a call waited behind the check on the serving thread.
  EXPECT_LT(median, 100.0);
  EXPECT_LT(worst, 750.0);
}

// The names of the modules loaded in a process.
std::vector<std::wstring> ModuleNames(DWORD pid) {
  std::vector<std::wstring> names;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, pid);
  if (snap == INVALID_HANDLE_VALUE) return names;
  MODULEENTRY32W m{};
  m.dwSize = sizeof m;
  for (BOOL more = Module32FirstW(snap, &m); more; more = Module32NextW(snap, &m)) {
    std::wstring name = m.szModule;
    CharLowerW(name.data());
    names.push_back(name);
  }
  CloseHandle(snap);
  return names;
}

// A Driver value longer than a path: its first 259 characters name a real driver, which a cut
// path would load. The value is refused as a whole and nothing is loaded.
TEST_F(Sessions, OverLongDriverValueIsRefusedAndNothingIsLoaded) {
  ASSERT_TRUE(server_.Prepare(testkit::Arg(0)));
  const std::string dll_name = "testbox.dll";
  const std::size_t room = 259 - server_.folder().size() - 2 - dll_name.size();
  ASSERT_LT(room, 240u);
  const std::string sub = server_.folder() + "\\" + std::string(room, 'd');
  ASSERT_TRUE(CreateDirectoryA(sub.c_str(), nullptr));
  const std::string cut = sub + "\\" + dll_name;
  ASSERT_EQ(cut.size(), 259u);
  ASSERT_TRUE(CopyFileA(testkit::ToWinePath(testkit::Arg(1)).c_str(), cut.c_str(), FALSE));
  const std::string value = cut + "_intended_driver.dll";
  testkit::WriteServerIni("[Device]\r\nDriver=" + value + "\r\n");

  ASSERT_TRUE(server_.Launch());
  HWND box = testkit::FindMessageBox(L"Device driver", server_.pid());
  ASSERT_NE(box, nullptr) << "no driver error box";
  const std::wstring text = testkit::BoxText(box);
  EXPECT_NE(text.find(L"Driver"), std::wstring::npos) << Narrow(text);
  EXPECT_NE(text.find(std::to_wstring(value.size())), std::wstring::npos) << Narrow(text);
  const std::vector<std::wstring> modules = ModuleNames(server_.pid());
  ASSERT_NE(std::find(modules.begin(), modules.end(), L"kernel32.dll"), modules.end())
      << "the module list cannot be read";
  EXPECT_EQ(std::find(modules.begin(), modules.end(), L"testbox.dll"), modules.end())
      << "the cut path was loaded";
  EXPECT_EQ(testkit::FindProcessWindow(server_.pid(), ORVANE_SERVER_WINDOW_CLASS), nullptr);
  testkit::PressButton(box, IDOK);
  EXPECT_TRUE(server_.WaitExit().has_value());
}

// The lines of the log file, split at CR LF; a last piece without CR LF is kept as it is.
std::vector<std::string> FileLines(const std::string& bytes) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at; (at = bytes.find("\r\n", from)) != std::string::npos; from = at + 2)
    lines.push_back(bytes.substr(from, at - from));
  if (from < bytes.size()) lines.push_back(bytes.substr(from) + "<no line end>");
  return lines;
}

// Fills a file system up to its last byte with `path`.
void FillUp(const std::string& path) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<char> chunk(65536, 'x');
  for (DWORD size = 65536; size > 0; size /= 2) {
    DWORD put = 0;
    while (WriteFile(h, chunk.data(), size, &put, nullptr) && put == size) {
    }
  }
  CloseHandle(h);
}

// The server and its log file on a small file system that fills up: while it is full the lines
// wait in memory (a write cut short is undone), and once space is freed they all reach the
// file, in order, each whole and on its own line.
TEST_F(Sessions, FullDiskLosesNoLogLineOnceSpaceIsFreed) {
  const std::string small = testkit::Arg(2);
  if (small.empty()) GTEST_SKIP() << "no mount namespace for a small file system";
  const std::string folder = testkit::ToWinePath(small);
  ASSERT_TRUE(server_.PrepareIn(testkit::Arg(0), folder));
  ASSERT_TRUE(server_.LaunchServer());
  const std::string filler = folder + "\\filler.bin";
  FillUp(filler);

  // Enough lines to fill what is left of the log file's last block and then some.
  const int logins = 150;
  for (int i = 0; i < logins; ++i) {
    const std::string name = "WS" + std::to_string(i);
    auto a = testkit::Login(1, name.c_str(), "user");
    ASSERT_TRUE(a.has_value());
    ASSERT_EQ(a->result, 0u);
  }
  server_.Settle();
  const std::size_t while_full = FileLines(server_.LogFileText()).size();
  EXPECT_LT(while_full, static_cast<std::size_t>(logins) + 1) << "the file system was not full";
  EXPECT_EQ(server_.UserRows().size(), static_cast<std::size_t>(logins));

  ASSERT_TRUE(DeleteFileA(filler.c_str()));
  const std::string last = "\\\\WS" + std::to_string(logins - 1) + "\\user logged in successfully";
  EXPECT_TRUE(testkit::WaitUntil([&] {
    return server_.LogFileText().find(last) != std::string::npos;
  })) << "the waiting lines did not reach the file";

  std::vector<std::string> expected = {"ORVANE-SERVER START"};
  for (int i = 0; i < logins; ++i)
    expected.push_back("\\\\WS" + std::to_string(i) + "\\user logged in successfully");
  std::vector<std::string> messages;
  for (const std::string& line : FileLines(server_.LogFileText())) {
    // " m/d/yyyy hh:mm:ss  message": the message follows the two blanks after the seconds.
    const std::size_t colon = line.find(':');
    const bool stamped = colon != std::string::npos && line.compare(colon + 6, 2, "  ") == 0;
    messages.push_back(stamped ? line.substr(colon + 8) : "<no stamp> " + line);
  }
  // The kept sessions' file (about 12 MB) has no room on the small file system: one line
  // right after the start line, and the server serves on without it.
  const std::string no_room =
      "The sessions cannot be kept for the next start: ORVANESESSIONS.DAT: ";
  ASSERT_GE(messages.size(), 2u);
  EXPECT_EQ(messages[1].substr(0, no_room.size()), no_room);
  messages.erase(messages.begin() + 1);
  EXPECT_EQ(messages, expected);
  const std::string kept = folder + "\\ORVANESESSIONS.DAT";
  EXPECT_EQ(GetFileAttributesA(kept.c_str()), INVALID_FILE_ATTRIBUTES) << "a part of it is left";
  std::printf("%zu of %zu lines were in the file while it was full\n", while_full, expected.size());
}

}  // namespace
