// orvaneserver.exe as the Windows service OrvaneServer, driven through Wine's service manager:
// /install and /uninstall, serving while no window exists, the stop that clears the users
// still logged in, a start after it, and the window role refusing to serve beside it.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <optional>
#include <vector>

#include "kit_main.h"
#include "console_protocol.h"
#include "kit_boxes.h"
#include "kit_password.h"
#include "password_format.h"
#include "kit_service.h"
#include "win32_thread.h"
#include "resource.h"
#include "server_harness.h"
#include "simulated_box.h"
#include "soak_driver_protocol.h"

#include <sddl.h>

const testkit::TestProgram testkit::kTestProgram{
    "path-of-orvaneserver.exe path-of-soak_box_driver.dll"};

namespace {

using namespace std::chrono_literals;

struct RunResult {
  bool finished = false;
  DWORD exit_code = 0;
  std::string output;
};

// Runs a command line with its standard output and error in a file; waits at most 60 s.
RunResult RunCaptured(const std::string& command_line) {
  RunResult result;
  char tmp[MAX_PATH] = {}, name[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tmp);
  GetTempFileNameA(tmp, "out", 0, name);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE out = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdOutput = out;
  si.hStdError = out;
  std::string cmd = command_line;
  PROCESS_INFORMATION pi{};
  if (CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si,
                     &pi)) {
    result.finished = WaitForSingleObject(pi.hProcess, 60000) == WAIT_OBJECT_0;
    if (!result.finished) TerminateProcess(pi.hProcess, 1);
    GetExitCodeProcess(pi.hProcess, &result.exit_code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  CloseHandle(out);
  result.output = testkit::ReadFileBytes(std::string(name));
  DeleteFileA(name);
  return result;
}

// The failure actions as the service manager keeps them; `error` is the query's error code
// when it fails.
std::vector<SC_ACTION> FailureActions(DWORD& reset_period, DWORD& error) {
  std::vector<SC_ACTION> out;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, testkit::kServiceName, SERVICE_QUERY_CONFIG) : nullptr;
  BYTE buffer[4096];
  DWORD needed = 0;
  if (service && QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer,
                                      sizeof buffer, &needed)) {
    const auto* actions = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer);
    reset_period = actions->dwResetPeriod;
    out.assign(actions->lpsaActions, actions->lpsaActions + actions->cActions);
  } else {
    error = GetLastError();
  }
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return out;
}

// The class names of the top-level windows a process has on any desktop of any window
// station (a service's desktop is not the test's).
std::vector<std::wstring> TopLevelWindowsOf(DWORD pid) {
  struct Search {
    DWORD pid;
    std::vector<std::wstring> found;
    std::vector<std::wstring> names;
  } search{pid, {}, {}};
  auto collect_names = [](LPWSTR name, LPARAM p) WINAPI -> BOOL {
    reinterpret_cast<Search*>(p)->names.emplace_back(name);
    return TRUE;
  };
  EnumWindowStationsW(collect_names, reinterpret_cast<LPARAM>(&search));
  const std::vector<std::wstring> stations = search.names;
  HWINSTA own = GetProcessWindowStation();
  for (const std::wstring& station_name : stations) {
    HWINSTA station = OpenWindowStationW(station_name.c_str(), FALSE, WINSTA_ENUMDESKTOPS);
    if (station == nullptr) continue;
    search.names.clear();
    EnumDesktopsW(station, collect_names, reinterpret_cast<LPARAM>(&search));
    const std::vector<std::wstring> desktops = search.names;
    SetProcessWindowStation(station);  // OpenDesktop looks in the process's station
    for (const std::wstring& desktop_name : desktops) {
      HDESK desktop =
          OpenDesktopW(desktop_name.c_str(), 0, FALSE, DESKTOP_ENUMERATE | DESKTOP_READOBJECTS);
      if (desktop == nullptr) continue;
      EnumDesktopWindows(
          desktop,
          [](HWND w, LPARAM p) WINAPI -> BOOL {
            auto* s = reinterpret_cast<Search*>(p);
            DWORD owner = 0;
            GetWindowThreadProcessId(w, &owner);
            if (owner == s->pid) s->found.push_back(testkit::ClassName(w));
            return TRUE;
          },
          reinterpret_cast<LPARAM>(&search));
      CloseDesktop(desktop);
    }
    SetProcessWindowStation(own);
    CloseWindowStation(station);
  }
  return search.found;
}

bool HasLine(const std::string& log, const std::string& message) {
  return log.find("  " + message + "\r\n") != std::string::npos;
}

// A console's end of the service's pipe, reading without blocking (PeekNamedPipe) so that
// every wait is bounded.
class PipeClient {
 public:
  ~PipeClient() { Close(); }

  bool Connect() {
    return testkit::WaitUntil(
        [&] {
          pipe_ = CreateFileW(L"\\\\.\\pipe\\OrvaneServer.Console", GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_EXISTING, 0, nullptr);
          return pipe_ != INVALID_HANDLE_VALUE;
        },
        10s);
  }
  void Close() {
    if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }

  bool SendBytes(const std::string& bytes) {
    DWORD written = 0;
    return WriteFile(pipe_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  }
  bool Send(const orvane::console::Message& m) { return SendBytes(orvane::console::Encode(m)); }

  // Reads what has come, answering the service's pings as a console does; false once the
  // service has closed its end.
  bool Poll() {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available > 0) {
      std::string bytes(available, '\0');
      DWORD read = 0;
      if (!ReadFile(pipe_, bytes.data(), available, &read, nullptr)) return false;
      reader_.Append(bytes.data(), read);
      orvane::console::Message m;
      std::string why;
      while (reader_.Next(m, why) == orvane::console::FrameReader::Result::kMessage) {
        if (m.type == orvane::console::Type::kPing) {
          orvane::console::Message pong;
          pong.type = orvane::console::Type::kPong;
          if (!Send(pong)) return false;
          continue;
        }
        received.push_back(m);
      }
    }
    return true;
  }

  // Reads until a message of the type has come (answers it) or 10 s have passed.
  std::optional<orvane::console::Message> WaitFor(orvane::console::Type type,
                                                  const std::string& text_part = {}) {
    std::optional<orvane::console::Message> found;
    testkit::WaitUntil(
        [&] {
          Poll();
          for (; seen_ < received.size(); ++seen_) {
            const auto& m = received[seen_];
            if (m.type == type && m.text.find(text_part) != std::string::npos) {
              found = m;
              ++seen_;
              return true;
            }
          }
          return false;
        },
        10s);
    return found;
  }

  // True once the service has closed the pipe, within 10 s.
  bool ClosedByService() {
    return testkit::WaitUntil([&] { return !Poll(); }, 10s);
  }

  std::vector<orvane::console::Message> received;

 private:
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  orvane::console::FrameReader reader_;
  std::size_t seen_ = 0;
};

orvane::console::Message Command(orvane::console::Type type, std::uint32_t index = 0,
                                 std::uint64_t serial = 0, std::int32_t value = 0) {
  orvane::console::Message m;
  m.type = type;
  m.index = index;
  m.serial = serial;
  m.value = value;
  return m;
}

class Service : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(winsock_.ok());
    testkit::RemoveServerIni();
    ASSERT_TRUE(program_.Prepare(testkit::Arg(0)));
  }
  void TearDown() override {
    if (testkit::QueryOrvaneService().dwCurrentState != 0)
      RunCaptured(Quoted() + " /uninstall /silent");
    testkit::RemoveServerIni();
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, testkit::kAdminPasswordKey);
    RegDeleteKeyW(HKEY_CURRENT_USER, testkit::kAdminPasswordKey);
  }

  std::string Quoted() const { return "\"" + program_.exe() + "\""; }
  std::string LogText() const { return program_.LogFileText(); }

  std::uint16_t MustLogin(const char* computer, const char* user) {
    auto answer = testkit::Login(1, computer, user);
    EXPECT_TRUE(answer.has_value()) << computer << "\\" << user;
    if (!answer) return 0xFFFF;
    EXPECT_EQ(answer->result, orvane::RESULT_OK);
    return static_cast<std::uint16_t>(answer->value);
  }

  // Seven wrong passwords from a console of the test's own: the service holds the next check
  // of any console 1.6 s.
  void SevenWrongPasswords() {
    using orvane::console::Type;
    PipeClient other;
    ASSERT_TRUE(other.Connect());
    orvane::console::Message wrong = Command(Type::kCheckPassword);
    wrong.text = std::string("w\0r\0o\0n\0g\0", 10);
    for (int i = 0; i < 7; ++i) {
      ASSERT_TRUE(other.Send(wrong));
      auto answer = other.WaitFor(Type::kAnswer);
      ASSERT_TRUE(answer.has_value()) << i;
      ASSERT_EQ(answer->value, static_cast<std::int32_t>(ERROR_INVALID_PASSWORD)) << i;
    }
  }

  // The service's process, to wait for its end.
  HANDLE OpenServiceProcess() const {
    return OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE,
                       testkit::QueryOrvaneService().dwProcessId);
  }

  testkit::WinsockSession winsock_;
  testkit::ServerProcess program_;  // the copy the service runs; never launched as a window
};

// Installed and started: it serves a login, a device call and a logout, logs them beside the
// program, has no window a user could see, and carries the restart-after-failure actions.
// Started again, the window role says the service serves and ends.
TEST_F(Service, InstalledServiceServesWithoutAWindow) {
  RunResult install = RunCaptured(Quoted() + " /install");
  ASSERT_TRUE(install.finished);
  EXPECT_EQ(install.exit_code, 0u) << install.output;
  EXPECT_NE(install.output.find("OrvaneServer (\"Orvane Server\") is installed and running"),
            std::string::npos)
      << install.output;
  ASSERT_EQ(testkit::QueryOrvaneService().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

  const std::uint16_t index = MustLogin("WS1", "alice");
  orvane::RequestRecord call = testkit::MakeRecord(orvane::CMD_DEVICE, index, "WS1", "alice");
  call.param1 = orvane::BOX_IDENTIFY;
  orvane::ScrambleParams(call);
  auto identity = testkit::Exchange(call);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->result, orvane::RESULT_OK);
  EXPECT_EQ(identity->value, orvane::kBoxIdentity | 6u);
  auto logout = testkit::Logout(index, "WS1", "alice");
  ASSERT_TRUE(logout.has_value());
  EXPECT_EQ(logout->result, orvane::RESULT_OK);

  const std::string log = LogText();
  EXPECT_TRUE(HasLine(log, "ORVANE-SERVER START")) << log;
  EXPECT_TRUE(HasLine(log, "\\\\WS1\\alice logged in successfully")) << log;
  EXPECT_TRUE(HasLine(log, "\\\\WS1\\alice logged out successfully")) << log;

  // No top-level window on any desktop; the search finds one where there is one (a hidden
  // window of the test's own).
  const DWORD pid = testkit::QueryOrvaneService().dwProcessId;
  ASSERT_NE(pid, 0u);
  EXPECT_EQ(TopLevelWindowsOf(pid), std::vector<std::wstring>{});
  HWND own = CreateWindowExW(0, L"STATIC", L"probe", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, nullptr);
  const std::vector<std::wstring> test_windows = TopLevelWindowsOf(GetCurrentProcessId());
  EXPECT_NE(std::find(test_windows.begin(), test_windows.end(), L"Static"), test_windows.end());
  DestroyWindow(own);

  // Wine's service manager accepts failure actions but neither keeps nor reports them
  // (ERROR_INVALID_LEVEL), and does not restart a service that died; on Windows they are read
  // back here.
  DWORD reset = 0, query_error = 0;
  const std::vector<SC_ACTION> actions = FailureActions(reset, query_error);
  if (query_error == ERROR_INVALID_LEVEL) {
    std::printf("note: this service manager does not report failure actions\n");
  } else {
    ASSERT_EQ(actions.size(), 3u) << "failure actions not read back: " << query_error;
    for (const SC_ACTION& action : actions) {
      EXPECT_EQ(action.Type, SC_ACTION_RESTART);
      EXPECT_LE(action.Delay, 5000u);
    }
    EXPECT_GT(reset, 0u);
  }

  // The uninstaller's silent removal goes on with a user logged in, and says so.
  MustLogin("WS2", "bob");
  RunResult removed = RunCaptured(Quoted() + " /uninstall /silent");
  ASSERT_TRUE(removed.finished);
  EXPECT_EQ(removed.exit_code, 0u) << removed.output;
  EXPECT_NE(removed.output.find("1 user is logged in to the service OrvaneServer"),
            std::string::npos)
      << removed.output;
  EXPECT_NE(removed.output.find("Removed all the same (/silent)"), std::string::npos)
      << removed.output;
  EXPECT_EQ(testkit::QueryOrvaneService().dwCurrentState, 0u);
  EXPECT_TRUE(HasLine(LogText(), "\\\\WS2\\bob is cleared: the service stops"));
}

// A service that cannot listen (port 7109 taken) does not run: /install says so, and the
// reason is the last line of the log beside the program.
TEST_F(Service, AFailedStartLeavesItsReasonAsTheLogsLastLine) {
  SOCKET taken = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(orvane::kServerPort);
  ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  ASSERT_EQ(listen(taken, 5), 0);
  RunResult install = RunCaptured(Quoted() + " /install");
  closesocket(taken);
  ASSERT_TRUE(install.finished);
  EXPECT_NE(install.exit_code, 0u) << install.output;
  EXPECT_NE(install.output.find("did not start"), std::string::npos) << install.output;
  EXPECT_EQ(program_.LastLogFileLine(),
            "The server cannot listen on port 7109: bind() failed, error 10048. Port 7109 is "
            "used by another program: stop it or the other server.")
      << LogText();
}

// With KeepSessions=0, a stop with two users logged in clears both with their lines, then
// "Box closed", and the process ends; a start serves again; /uninstall removes the service, and
// a second one says why it cannot.
TEST_F(Service, StopClearsTheUsersAndStartServesAgain) {
  testkit::WriteServerIni("[Network]\r\nKeepSessions=0\r\n");
  ASSERT_EQ(RunCaptured(Quoted() + " /install").exit_code, 0u);
  ASSERT_EQ(testkit::QueryOrvaneService().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  MustLogin("WS1", "alice");
  MustLogin("WS2", "bob");

  HANDLE process = OpenServiceProcess();
  ASSERT_NE(process, nullptr);
  RunResult stop = RunCaptured("sc stop OrvaneServer");
  EXPECT_TRUE(stop.finished);
  EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0) << "the service kept running";
  CloseHandle(process);
  EXPECT_TRUE(testkit::WaitForServiceState(SERVICE_STOPPED));

  const std::string log = LogText();
  const std::size_t alice = log.find("  \\\\WS1\\alice is cleared: the service stops\r\n");
  const std::size_t bob = log.find("  \\\\WS2\\bob is cleared: the service stops\r\n");
  const std::size_t closed = log.find("  Box closed\r\n");
  ASSERT_NE(alice, std::string::npos) << log;
  ASSERT_NE(bob, std::string::npos) << log;
  ASSERT_NE(closed, std::string::npos) << log;
  EXPECT_LT(alice, bob);
  EXPECT_LT(bob, closed);
  EXPECT_FALSE(testkit::RawClient().Connect()) << "still listening after the stop";

  RunResult start = RunCaptured("sc start OrvaneServer");
  EXPECT_TRUE(start.finished);
  ASSERT_TRUE(testkit::WaitForServiceState(SERVICE_RUNNING));
  ASSERT_TRUE(testkit::WaitUntil([] { return testkit::RawClient().Connect(); }, 10s));
  // A fresh table: the first login takes index 0 again.
  EXPECT_EQ(MustLogin("WS3", "carol"), 0u);

  // With carol logged in, /uninstall asks first in a box of its own; "No" keeps the service
  // and its users, "Yes" removes it.
  for (int button : {IDNO, IDYES}) {
    SCOPED_TRACE(button == IDNO ? "No" : "Yes");
    RunResult asked;
    harness::Thread uninstall([&] { asked = RunCaptured(Quoted() + " /uninstall"); });
    HWND box = testkit::WaitDialog(L"Orvane Server", nullptr, nullptr, 20000);
    ASSERT_NE(box, nullptr) << "no question before the users are cleared";
    const std::wstring text = testkit::BoxText(box);
    EXPECT_NE(text.find(L"1 user is logged in to the service OrvaneServer"), std::wstring::npos)
        << testkit::Narrow(text);
    EXPECT_EQ(GetWindow(box, GW_OWNER), nullptr);
    EXPECT_EQ(GetForegroundWindow(), box) << "not in front";
    EXPECT_EQ(GetTopWindow(nullptr), box) << "not on top";
    testkit::PressButton(box, button);
    uninstall.join();
    ASSERT_TRUE(asked.finished);
    if (button == IDNO) {
      EXPECT_EQ(asked.exit_code, static_cast<DWORD>(ERROR_CANCELLED)) << asked.output;
      EXPECT_NE(asked.output.find("is kept running with its users"), std::string::npos)
          << asked.output;
      EXPECT_EQ(testkit::QueryOrvaneService().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
      EXPECT_FALSE(HasLine(LogText(), "\\\\WS3\\carol is cleared: the service stops"));
    } else {
      EXPECT_EQ(asked.exit_code, 0u) << asked.output;
      EXPECT_NE(asked.output.find("is stopped and removed"), std::string::npos) << asked.output;
    }
  }
  EXPECT_EQ(testkit::QueryOrvaneService().dwCurrentState, 0u);
  EXPECT_TRUE(HasLine(LogText(), "\\\\WS3\\carol is cleared: the service stops"));

  RunResult again = RunCaptured(Quoted() + " /uninstall");
  EXPECT_EQ(again.exit_code, static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_NE(again.output.find("could not be removed: "), std::string::npos) << again.output;
  EXPECT_NE(again.output.find("(error 1060)"), std::string::npos) << again.output;
}

// Sessions kept (the default KeepSessions): a stop clears nobody and says how many it keeps;
// the start restores them under their indexes; the installer's upgrade (/uninstall
// /keepsessions, then /install) keeps them too; /uninstall clears them and deletes the file.
TEST_F(Service, StopKeepsTheUsersAndUninstallClearsThem) {
  const std::string exe = program_.exe();
  const std::string kept = exe.substr(0, exe.find_last_of('\\') + 1) + "ORVANESESSIONS.DAT";
  ASSERT_EQ(RunCaptured(Quoted() + " /install").exit_code, 0u);
  const std::uint16_t alice = MustLogin("WS1", "alice");
  const std::uint16_t bob = MustLogin("WS2", "bob");
  auto identify = [&](std::uint16_t index) {
    orvane::RequestRecord call = testkit::MakeRecord(orvane::CMD_DEVICE, index, "WS1", "alice");
    call.param1 = orvane::BOX_IDENTIFY;
    orvane::ScrambleParams(call);
    auto answer = testkit::Exchange(call);
    return answer ? answer->result : 0xFFFFFFFFu;
  };
  ASSERT_EQ(identify(alice), orvane::RESULT_OK);

  HANDLE process = OpenServiceProcess();
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(RunCaptured("sc stop OrvaneServer").finished);
  EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0) << "the service kept running";
  CloseHandle(process);
  ASSERT_TRUE(testkit::WaitForServiceState(SERVICE_STOPPED));
  std::string log = LogText();
  EXPECT_TRUE(HasLine(log, "2 sessions kept for the next start")) << log;
  EXPECT_EQ(log.find("is cleared"), std::string::npos) << log;
  EXPECT_NE(GetFileAttributesA(kept.c_str()), INVALID_FILE_ATTRIBUTES);

  EXPECT_TRUE(RunCaptured("sc start OrvaneServer").finished);
  ASSERT_TRUE(testkit::WaitForServiceState(SERVICE_RUNNING));
  ASSERT_TRUE(testkit::WaitUntil([] { return testkit::RawClient().Connect(); }, 10s));
  log = LogText();
  EXPECT_TRUE(HasLine(log, "\\\\WS1\\alice restored from the last run")) << log;
  EXPECT_TRUE(HasLine(log, "\\\\WS2\\bob restored from the last run")) << log;
  EXPECT_TRUE(HasLine(log, "2 sessions restored")) << log;
  EXPECT_EQ(identify(alice), orvane::RESULT_OK);
  auto logout = testkit::Logout(bob, "WS2", "bob");
  ASSERT_TRUE(logout.has_value());
  EXPECT_EQ(logout->result, orvane::RESULT_OK);

  // The upgrade's two steps: nothing asked, nothing cleared, alice back under her index.
  RunResult removed = RunCaptured(Quoted() + " /uninstall /silent /keepsessions");
  EXPECT_EQ(removed.exit_code, 0u) << removed.output;
  EXPECT_NE(removed.output.find("its sessions are kept for the next start"), std::string::npos)
      << removed.output;
  ASSERT_EQ(RunCaptured(Quoted() + " /install").exit_code, 0u);
  ASSERT_TRUE(testkit::WaitUntil([] { return testkit::RawClient().Connect(); }, 10s));
  log = LogText();
  EXPECT_TRUE(HasLine(log, "1 sessions restored")) << log;
  EXPECT_EQ(identify(alice), orvane::RESULT_OK);
  EXPECT_EQ(identify(bob), orvane::RESULT_NO_CLIENT);

  removed = RunCaptured(Quoted() + " /uninstall /silent");
  EXPECT_EQ(removed.exit_code, 0u) << removed.output;
  EXPECT_TRUE(HasLine(LogText(), "\\\\WS1\\alice is cleared: the service stops")) << LogText();
  EXPECT_EQ(GetFileAttributesA(kept.c_str()), INVALID_FILE_ATTRIBUTES) << "the file is left";
}

// A stop while the box hangs in a call: the users are cleared with their lines, "Box closed"
// is written and the process ends within the service manager's wait; the next start serves.
TEST_F(Service, StopWithAHungBoxEndsInTime) {
  ASSERT_TRUE(CopyFileA(testkit::ToWinePath(testkit::Arg(1)).c_str(),
                        program_.FileBeside("soak_box_driver.dll").c_str(), FALSE));
  testkit::WriteServerIni(
      "[Device]\r\nDriver=soak_box_driver.dll\r\n[Network]\r\nKeepSessions=0\r\n");
  ASSERT_EQ(RunCaptured(Quoted() + " /install").exit_code, 0u);
  ASSERT_EQ(testkit::QueryOrvaneService().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  const std::uint16_t alice = MustLogin("WS1", "alice");
  orvane::RequestRecord hang = testkit::MakeRecord(orvane::CMD_DEVICE, alice, "WS1", "alice");
  hang.param1 = soak::kSoakHang;
  orvane::ScrambleParams(hang);
  testkit::RawClient hung;
  ASSERT_TRUE(hung.Connect() && hung.Send(hang));
  Sleep(300);

  HANDLE process = OpenServiceProcess();
  ASSERT_NE(process, nullptr);
  const DWORD asked = GetTickCount();
  EXPECT_TRUE(RunCaptured("sc stop OrvaneServer").finished);
  EXPECT_EQ(WaitForSingleObject(process, 20000), WAIT_OBJECT_0) << "the service kept running";
  EXPECT_LT(GetTickCount() - asked, 5000u) << "longer than the stop's wait hint";
  CloseHandle(process);
  EXPECT_TRUE(testkit::WaitForServiceState(SERVICE_STOPPED));
  const std::string log = LogText();
  const std::size_t cleared = log.find("  \\\\WS1\\alice is cleared: the service stops\r\n");
  ASSERT_NE(cleared, std::string::npos) << log;
  EXPECT_NE(log.find("  Box closed\r\n", cleared), std::string::npos) << log;

  RunResult start = RunCaptured("sc start OrvaneServer");
  EXPECT_TRUE(start.finished);
  ASSERT_TRUE(testkit::WaitForServiceState(SERVICE_RUNNING));
  ASSERT_TRUE(testkit::WaitUntil([] { return testkit::RawClient().Connect(); }, 10s));
  EXPECT_EQ(MustLogin("WS3", "carol"), 0u);
}

// The console pipe: a snapshot at attach (rows with their logins, lines oldest first), every
// later change, the clear and log destination commands, a malformed message logged and the
// pipe closed, a console that does not read dropped; the service serves on throughout.
TEST_F(Service, ConsolePipeFollowsTheServiceAndDropsWhatItCannotServe) {
  using orvane::console::Type;
  ASSERT_EQ(RunCaptured(Quoted() + " /install").exit_code, 0u);
  const std::uint16_t alice = MustLogin("WS1", "alice");
  const std::uint16_t bob = MustLogin("WS2", "bob");

  PipeClient console;
  ASSERT_TRUE(console.Connect()) << GetLastError();
  ASSERT_TRUE(console.WaitFor(Type::kSnapshotDone).has_value());
  std::vector<orvane::console::Message> rows, lines;
  for (const auto& m : console.received) {
    if (m.type == Type::kRowAdded) rows.push_back(m);
    if (m.type == Type::kLineAdded) lines.push_back(m);
  }
  ASSERT_EQ(console.received.front().type, Type::kHello);
  EXPECT_EQ(console.received.front().value, orvane::kLogToBoth);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].index, alice);
  EXPECT_EQ(rows[1].index, bob);
  EXPECT_NE(rows[1].text.find("WS2"), std::string::npos) << rows[1].text;
  EXPECT_NE(rows[0].serial, rows[1].serial);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_NE(lines[0].text.find("ORVANE-SERVER START"), std::string::npos);
  EXPECT_NE(lines[2].text.find("WS2\\bob logged in"), std::string::npos) << lines[2].text;

  // Changes as they happen.
  MustLogin("WS3", "carol");
  auto carol = console.WaitFor(Type::kRowAdded, "WS3");
  ASSERT_TRUE(carol.has_value());
  EXPECT_TRUE(console.WaitFor(Type::kLineAdded, "WS3\\carol logged in").has_value());

  // Clearing bob: a stale login is refused, the right one clears him on the service.
  ASSERT_TRUE(console.Send(Command(Type::kClearUser, bob, rows[1].serial + 1000)));
  auto stale = console.WaitFor(Type::kAnswer);
  ASSERT_TRUE(stale.has_value());
  EXPECT_EQ(stale->value, static_cast<std::int32_t>(orvane::RESULT_NO_CLIENT));
  // The changes come as the service makes them, the answer after them.
  ASSERT_TRUE(console.Send(Command(Type::kClearUser, bob, rows[1].serial)));
  auto removed = console.WaitFor(Type::kRowRemoved);
  ASSERT_TRUE(removed.has_value());
  EXPECT_EQ(removed->index, 1u);
  EXPECT_TRUE(console.WaitFor(Type::kLineAdded, "bob is cleared by the Administrator"));
  auto cleared = console.WaitFor(Type::kAnswer);
  ASSERT_TRUE(cleared.has_value());
  EXPECT_EQ(cleared->value, 0);
  EXPECT_TRUE(HasLine(LogText(), "\\\\WS2\\bob is cleared by the Administrator"));

  // The log destination from the console: the monitor only, so the file misses dave.
  ASSERT_TRUE(console.Send(Command(Type::kSetLogDestination, 0, 0, orvane::kLogToMonitor)));
  auto set = console.WaitFor(Type::kAnswer);
  ASSERT_TRUE(set.has_value());
  EXPECT_EQ(set->value, 0);
  MustLogin("WS4", "dave");
  EXPECT_TRUE(console.WaitFor(Type::kLineAdded, "dave logged in").has_value());
  EXPECT_EQ(LogText().find("dave"), std::string::npos);
  ASSERT_TRUE(console.Send(Command(Type::kSetLogDestination, 0, 0, orvane::kLogToBoth)));
  ASSERT_TRUE(console.WaitFor(Type::kAnswer).has_value());
  console.Close();

  // A message far over the size limit: logged, the pipe closed, the service serves on.
  PipeClient malformed;
  ASSERT_TRUE(malformed.Connect());
  ASSERT_TRUE(malformed.SendBytes(std::string("\xff\xff\xff\x7f\x01\x14", 6)));
  EXPECT_TRUE(malformed.ClosedByService());
  EXPECT_TRUE(testkit::WaitUntil(
      [&] { return LogText().find("Console message refused (a message of") != std::string::npos; },
      10s))
      << LogText();
  malformed.Close();
  MustLogin("WS5", "erin");

  // A console that never reads: dropped once what waits for it passes the limit, within at
  // most 10,000 logins; it may attach again afterwards.
  PipeClient silent;
  ASSERT_TRUE(silent.Connect());
  int pairs = 0;
  bool dropped = false;
  while (!dropped && pairs < 10000) {
    for (int i = 0; i < 100; ++i, ++pairs) {
      const std::uint16_t index = MustLogin("FLOOD", "user");
      testkit::Logout(index, "FLOOD", "user");
    }
    dropped = LogText().find("Console dropped: it did not read") != std::string::npos;
  }
  EXPECT_TRUE(dropped) << "after " << pairs << " login+logout pairs";
  std::printf("note: the silent console was dropped after %d login+logout pairs\n", pairs);
  silent.Close();
  PipeClient again;
  ASSERT_TRUE(again.Connect());
  EXPECT_TRUE(again.WaitFor(Type::kSnapshotDone).has_value());
  MustLogin("WS6", "frank");
}

// A program that holds the pipe and never reads locks no console out: a console attaches
// beside it at once and follows the service, and the holder is dropped within about 10 s
// although the service is quiet, while the console that reads stays.
TEST_F(Service, APipeHolderThatNeverReadsLocksNoConsoleOut) {
  using orvane::console::Type;
  ASSERT_EQ(RunCaptured(Quoted() + " /install").exit_code, 0u);
  MustLogin("WS1", "alice");
  PipeClient holder;
  ASSERT_TRUE(holder.Connect());
  const DWORD held = GetTickCount();
  PipeClient console;
  ASSERT_TRUE(console.Connect()) << GetLastError();
  ASSERT_TRUE(console.WaitFor(Type::kSnapshotDone).has_value());
  MustLogin("WS2", "bob");
  EXPECT_TRUE(console.WaitFor(Type::kRowAdded, "WS2").has_value());
  // Quiet from now on: only the pings go out; the console answers them, the holder does not.
  const bool dropped = testkit::WaitUntil(
      [&] {
        console.Poll();
        return LogText().find("Console dropped: it did not read for 10 seconds") !=
               std::string::npos;
      },
      20s);
  const DWORD after = GetTickCount() - held;
  EXPECT_TRUE(dropped) << LogText();
  EXPECT_GE(after, 9000u);
  EXPECT_LE(after, 16000u);
  EXPECT_TRUE(holder.ClosedByService());
  EXPECT_TRUE(console.Poll()) << "the console that reads was dropped too";
  MustLogin("WS3", "carol");
  EXPECT_TRUE(console.WaitFor(Type::kRowAdded, "WS3").has_value());
  // The instances are not used up: several consoles attach at once.
  PipeClient second, third;
  ASSERT_TRUE(second.Connect());
  ASSERT_TRUE(third.Connect());
  EXPECT_TRUE(second.WaitFor(Type::kSnapshotDone).has_value());
  EXPECT_TRUE(third.WaitFor(Type::kSnapshotDone).has_value());
}

// Wrong administrator passwords over the pipe: three answered at once, then each check waits
// longer (0.1 s, doubling), on a timer: the service serves meanwhile, another console's
// check is answered busy, and the tenth gives one log line.
TEST_F(Service, WrongPasswordsOverThePipeWaitLongerAndAreCounted) {
  using orvane::console::Type;
  ASSERT_TRUE(testkit::WriteStoredPassword(L"right", HKEY_LOCAL_MACHINE));  // checked at once
  ASSERT_EQ(RunCaptured(Quoted() + " /install").exit_code, 0u);
  PipeClient pipe;
  ASSERT_TRUE(pipe.Connect());
  ASSERT_TRUE(pipe.WaitFor(Type::kOptions).has_value());
  orvane::console::Message check = Command(Type::kCheckPassword);
  check.text = std::string("w\0r\0o\0n\0g\0", 10);
  std::vector<DWORD> took;
  for (int i = 0; i < 10; ++i) {
    const DWORD start = GetTickCount();
    ASSERT_TRUE(pipe.Send(check));
    if (i == 9) {
      // The last waits 6.4 s: logins are served meanwhile, and a check of another console
      // is not taken.
      const DWORD login_start = GetTickCount();
      MustLogin("WS1", "alice");
      EXPECT_LT(GetTickCount() - login_start, 2000u);
      PipeClient other;
      ASSERT_TRUE(other.Connect());
      ASSERT_TRUE(other.Send(check));
      auto busy = other.WaitFor(Type::kAnswer);
      ASSERT_TRUE(busy.has_value());
      EXPECT_EQ(busy->value, static_cast<std::int32_t>(ERROR_BUSY));
    }
    auto answer = pipe.WaitFor(Type::kAnswer);
    ASSERT_TRUE(answer.has_value()) << i;
    EXPECT_EQ(answer->value, static_cast<std::int32_t>(ERROR_INVALID_PASSWORD)) << i;
    took.push_back(GetTickCount() - start);
  }
  for (int i = 3; i < 10; ++i) {
    const DWORD wait = 100u << (i - 3);  // after the i-th wrong one
    EXPECT_GE(took[i] + 50, wait) << "check " << i + 1;
  }
  for (int i = 0; i < 3; ++i) EXPECT_LT(took[i], 1000u) << "check " << i + 1;
  EXPECT_TRUE(testkit::WaitUntil(
      [&] { return LogText().find("  10 wrong administrator passwords since ") != std::string::npos; },
      5s))
      << LogText();
  EXPECT_EQ(LogText().find("wrong administrator passwords since", LogText().find("10 wrong") + 10),
            std::string::npos)
      << "more than one line for ten";
}

// A plain value kept by an older installation in the service's key: the text exactly opens
// it and is then stored as its digest form, which the same text opens again.
TEST_F(Service, PlainValueIsAcceptedExactlyAndReplacedByItsDigest) {
  using orvane::console::Type;
  ASSERT_TRUE(testkit::WriteStoredPassword(L"Plain Pass", HKEY_LOCAL_MACHINE));
  ASSERT_EQ(RunCaptured(Quoted() + " /install").exit_code, 0u);
  PipeClient pipe;
  ASSERT_TRUE(pipe.Connect());
  ASSERT_TRUE(pipe.WaitFor(Type::kOptions).has_value());
  auto check = [&](const std::wstring& text) -> std::int32_t {
    orvane::console::Message message = Command(Type::kCheckPassword);
    message.text.assign(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    EXPECT_TRUE(pipe.Send(message));
    auto answer = pipe.WaitFor(Type::kAnswer);
    return answer ? answer->value : -1;
  };
  const auto wrong = static_cast<std::int32_t>(ERROR_INVALID_PASSWORD);
  EXPECT_EQ(check(L"plain pass"), wrong);
  EXPECT_EQ(check(L"Plain Pass "), wrong);
  EXPECT_EQ(testkit::ReadStoredPassword(HKEY_LOCAL_MACHINE).text, L"Plain Pass");
  EXPECT_EQ(check(L"Plain Pass"), static_cast<std::int32_t>(ERROR_SUCCESS));
  const std::wstring stored = testkit::ReadStoredPassword(HKEY_LOCAL_MACHINE).text;
  EXPECT_TRUE(orvane::password::ParseDigestForm(std::u16string(stored.begin(), stored.end())))
      << "still kept in the clear";
  EXPECT_EQ(stored.find(L"Plain"), std::wstring::npos);
  EXPECT_EQ(check(L"Plain Pass"), static_cast<std::int32_t>(ERROR_SUCCESS));
  EXPECT_EQ(check(L"plain pass"), wrong);
  EXPECT_EQ(testkit::ReadStoredPassword(HKEY_LOCAL_MACHINE).text, stored);
  EXPECT_FALSE(testkit::ReadStoredPassword().exists) << "the user's own value was written";
}

// While a command of the console waits for the service's answer, the console's window goes
// on taking messages (those sent to it handled within 100 ms, a few late ones allowed on a
// loaded machine, none later than a second), whether the service holds the check back after
// wrong passwords or derives a digest to store or to check; each dialog then comes back with
// the answer.
TEST_F(Service, ConsoleAnswersItsWindowWhileTheServiceChecks) {
  using orvane::console::Type;
  ASSERT_TRUE(testkit::WriteStoredPassword(L"right", HKEY_LOCAL_MACHINE));  // checked at once
  ASSERT_EQ(RunCaptured(Quoted() + " /install").exit_code, 0u);
  testkit::ServerProcess console;
  ASSERT_TRUE(console.StartServer(testkit::Arg(0)));
  // Sends WM_NULL to the console's window until a dialog or box of `caption` owned by `owner`
  // shows (at most 20 s) and returns it; null as soon as one is not handled within a second
  // (a window that waits without taking messages holds them for the whole wait, 0.5 s and
  // more) or when more than a fifth of them took over 100 ms.
  auto answers_until = [&](const char* what, const wchar_t* caption, HWND owner) -> HWND {
    const DWORD start = GetTickCount();
    int probes = 0, late = 0;
    HWND shown = nullptr;
    while ((shown = testkit::FindDialog({caption, 0, owner})) == nullptr &&
           GetTickCount() - start < 20000) {
      DWORD_PTR ignored = 0;
      const DWORD sent = GetTickCount();
      if (!SendMessageTimeoutW(console.window(), WM_NULL, 0, 0, SMTO_NORMAL, 1000, &ignored)) {
        ADD_FAILURE() << what << ": not handled within a second after " << probes << " probes";
        return nullptr;
      }
      if (GetTickCount() - sent > 100) ++late;
      ++probes;
      Sleep(20);
    }
    std::printf("%s: answered after %lu ms, %d probes handled meanwhile, %d of them late\n",
                what, static_cast<unsigned long>(GetTickCount() - start), probes, late);
    if (late * 5 > probes) {
      ADD_FAILURE() << what << ": " << late << " of " << probes << " probes took over 100 ms";
      return nullptr;
    }
    return shown;
  };

  // Seven wrong passwords from another console: the service holds the next check 1.6 s.
  SevenWrongPasswords();
  if (HasFatalFailure()) return;
  const DWORD seventh = GetTickCount();
  console.PostCommand(IDM_SET_PASSWORD);
  HWND verify = testkit::WaitDialog(L"パスワードの認証", console.window());
  ASSERT_NE(verify, nullptr);
  testkit::SetItemText(verify, IDC_PASSWORD, L"right");
  testkit::PostPress(verify, IDOK);
  // A second command while the check is out is not taken.
  console.PostCommand(IDM_SERVER_OPTIONS);
  HWND set = answers_until("check held back", L"パスワードの設定", console.window());
  ASSERT_NE(set, nullptr) << "the password setting did not open";
  EXPECT_GE(GetTickCount() - seventh, 1500u) << "the check was not held back";
  EXPECT_EQ(testkit::FindDialog({L"Verify Password"}), nullptr);
  EXPECT_EQ(testkit::FindDialog({L"パスワードの認証"}), nullptr);

  // The new password's digest is derived on the service, then the check of it.
  testkit::SetItemText(set, IDC_PASSWORD, L"knot");
  testkit::SetItemText(set, IDC_PASSWORD_CONFIRM, L"knot");
  testkit::PostPress(set, IDOK);
  HWND done = answers_until("new digest derived", L"パスワードの設定", set);
  ASSERT_NE(done, nullptr) << "no answer to the new password";
  EXPECT_EQ(testkit::BoxText(done), L"パスワードを設定しました。");
  testkit::PostPress(done, IDOK);
  ASSERT_TRUE(testkit::WaitGone(set));
  console.PostCommand(IDM_SERVER_OPTIONS);
  verify = testkit::WaitDialog(L"パスワードの認証", console.window());
  ASSERT_NE(verify, nullptr);
  testkit::SetItemText(verify, IDC_PASSWORD, L"knot");
  testkit::PostPress(verify, IDOK);
  HWND options = answers_until("digest checked", L"サーバオプション", console.window());
  ASSERT_NE(options, nullptr) << "the options did not open";
  testkit::PostPress(options, IDCANCEL);
  ASSERT_TRUE(testkit::WaitGone(options));

  // Closed while the service holds a check back: the console ends at once, the check's answer
  // finds no dialog, and the service serves on.
  SevenWrongPasswords();
  if (HasFatalFailure()) return;
  console.PostCommand(IDM_SERVER_OPTIONS);
  verify = testkit::WaitDialog(L"パスワードの認証", console.window());
  ASSERT_NE(verify, nullptr);
  testkit::SetItemText(verify, IDC_PASSWORD, L"knot");
  testkit::PostPress(verify, IDOK);
  ASSERT_TRUE(testkit::WaitUntil([&] { return !IsWindowEnabled(GetDlgItem(verify, IDOK)); }));
  const DWORD closed = GetTickCount();
  PostMessageW(console.window(), WM_CLOSE, 0, 0);
  const auto exit_code = console.WaitExit(10s);
  ASSERT_TRUE(exit_code.has_value()) << "the console did not end while its check was out";
  EXPECT_EQ(*exit_code, 0u);
  EXPECT_LT(GetTickCount() - closed, 1500u) << "the console waited for the held check";
  MustLogin("WS9", "after");
}

// The service stops while the console's check is out: the dialog comes back at once with a box
// that says the check could not be made, and takes input again.
TEST_F(Service, ServiceGoneWhileTheConsoleChecksGivesTheDialogBack) {
  ASSERT_TRUE(testkit::WriteStoredPassword(L"right", HKEY_LOCAL_MACHINE));
  ASSERT_EQ(RunCaptured(Quoted() + " /install").exit_code, 0u);
  testkit::ServerProcess console;
  ASSERT_TRUE(console.StartServer(testkit::Arg(0)));
  SevenWrongPasswords();
  if (HasFatalFailure()) return;
  console.PostCommand(IDM_SERVER_OPTIONS);
  HWND verify = testkit::WaitDialog(L"パスワードの認証", console.window());
  ASSERT_NE(verify, nullptr);
  testkit::SetItemText(verify, IDC_PASSWORD, L"right");
  testkit::PostPress(verify, IDOK);
  ASSERT_TRUE(testkit::WaitUntil([&] { return !IsWindowEnabled(GetDlgItem(verify, IDOK)); }));
  EXPECT_TRUE(RunCaptured("sc stop OrvaneServer").finished);
  HWND box = testkit::WaitDialog(L"Verify Password", verify, nullptr, 10000);
  ASSERT_NE(box, nullptr) << "the dialog waited on for a service that had gone";
  EXPECT_EQ(testkit::BoxText(box).rfind(L"The password could not be checked: ", 0), 0u)
      << testkit::Narrow(testkit::BoxText(box));
  testkit::PostPress(box, IDOK);
  ASSERT_TRUE(testkit::WaitGone(box));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(verify, IDOK)));
  EXPECT_EQ(testkit::FindDialog({L"サーバオプション"}), nullptr) << "the options opened";
  testkit::PostPress(verify, IDCANCEL);
  EXPECT_TRUE(testkit::WaitGone(verify));
  PostMessageW(console.window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(console.WaitExit(10s).has_value());
}

// The window started while the service runs is its console: the service's rows and lines at
// attach and after, the clear and log destination acting on the service, the stop refused
// while users are logged in, closing it leaving the service serving, and a console that
// says so when the service stops and attaches again when it is back.
TEST_F(Service, WindowBesideTheServiceIsItsConsole) {
  ASSERT_EQ(RunCaptured(Quoted() + " /install").exit_code, 0u);
  MustLogin("WS1", "alice");
  MustLogin("WS2", "bob");

  testkit::ServerProcess console;
  ASSERT_TRUE(console.StartServer(testkit::Arg(0)));
  EXPECT_NE(testkit::WindowText(console.window()).find(L"console of the service"),
            std::wstring::npos);
  ASSERT_TRUE(testkit::WaitUntil([&] { return console.UserRows().size() == 2; }, 10s));
  EXPECT_NE(console.UserRows()[1].find(L"WS2"), std::wstring::npos);
  auto has_line = [&](const std::wstring& part) {
    for (const std::wstring& line : console.LogLines())
      if (line.find(part) != std::wstring::npos) return true;
    return false;
  };
  EXPECT_TRUE(has_line(L"WS2\\bob logged in successfully"));
  EXPECT_TRUE(has_line(L"ORVANE-SERVER START"));

  MustLogin("WS3", "carol");
  EXPECT_TRUE(testkit::WaitUntil([&] { return console.UserRows().size() == 3; }, 10s));
  EXPECT_TRUE(testkit::WaitUntil([&] { return has_line(L"WS3\\carol logged in"); }, 10s));

  // Access information of alice, as the service has her record.
  SendMessageW(console.UserList(), LB_SETCURSEL, 0, 0);
  console.PostCommand(IDM_ACCESS_INFO);
  HWND info = testkit::WaitDialog(L"アクセス情報", console.window());
  ASSERT_NE(info, nullptr) << "no access information dialog";
  EXPECT_EQ(testkit::ItemText(info, IDC_INFO_USER), L"alice");
  EXPECT_EQ(testkit::ItemText(info, IDC_INFO_COMPUTER), L"WS1");
  EXPECT_EQ(testkit::ItemText(info, IDC_INFO_FAILURES), L"0");
  testkit::PostPress(info, IDOK);
  ASSERT_TRUE(testkit::WaitGone(info, 10000));

  // Clear bob from the console: the service's table and log file show it.
  SendMessageW(console.UserList(), LB_SETCURSEL, 1, 0);
  console.PostCommand(IDM_CLEAR_CONNECTION);
  EXPECT_EQ(testkit::AnswerBox(L"Clear Connection", nullptr, IDYES),
            L"Are you sure to clear the select user?");
  EXPECT_TRUE(testkit::WaitUntil([&] { return console.UserRows().size() == 2; }, 10s));
  EXPECT_TRUE(testkit::WaitUntil(
      [&] { return HasLine(LogText(), "\\\\WS2\\bob is cleared by the Administrator"); }, 10s));
  EXPECT_FALSE(testkit::FileExists(console.PathWithExtension(".LOG"))) << "the console logs";

  // The log destination from the console's menu: monitor only on the service.
  console.PostCommand(IDM_LOG_MONITOR);
  console.Settle();
  MustLogin("WS4", "dave");
  EXPECT_TRUE(testkit::WaitUntil([&] { return has_line(L"WS4\\dave logged in"); }, 10s));
  EXPECT_EQ(LogText().find("dave"), std::string::npos);
  console.PostCommand(IDM_LOG_BOTH);

  // Stopping the service is refused while users work, with the exit's warning.
  console.PostCommand(IDM_STOP_SERVICE);
  const std::wstring warning = testkit::AnswerBox(L"MESSAGE BOX", nullptr);
  EXPECT_NE(warning.find(L"WORKING USERS NUMBER = 3"), std::wstring::npos) << testkit::Narrow(warning);
  EXPECT_EQ(testkit::QueryOrvaneService().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));

  // Closing the console asks nothing and leaves the service serving.
  PostMessageW(console.window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(console.WaitExit(10s).has_value()) << "the console did not close";
  EXPECT_EQ(testkit::QueryOrvaneService().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  MustLogin("WS5", "erin");

  // The service stops and comes back: the console says so and attaches again by itself, and
  // shows the four users the stop kept and the start restored.
  testkit::ServerProcess again;
  ASSERT_TRUE(again.StartServer(testkit::Arg(0)));
  ASSERT_TRUE(testkit::WaitUntil([&] { return again.UserRows().size() == 4; }, 10s));
  RunCaptured("sc stop OrvaneServer");
  ASSERT_TRUE(testkit::WaitForServiceState(SERVICE_STOPPED));
  EXPECT_TRUE(testkit::WaitUntil(
      [&] {
        return testkit::WindowText(again.window()).find(L"(not connected)") != std::wstring::npos;
      },
      10s));
  RunCaptured("sc start OrvaneServer");
  ASSERT_TRUE(testkit::WaitForServiceState(SERVICE_RUNNING));
  EXPECT_TRUE(testkit::WaitUntil(
      [&] {
        return testkit::WindowText(again.window()).find(L"(not connected)") == std::wstring::npos &&
               again.UserRows().size() == 4 && !again.LogLines().empty();
      },
      10s));
  PostMessageW(again.window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(again.WaitExit(10s).has_value());
}

// The security of the service's password key, as SDDL of its DACL ("" when it cannot be read).
std::wstring MachinePasswordKeySecurity() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, testkit::kAdminPasswordKey, 0, READ_CONTROL, &key) !=
      ERROR_SUCCESS)
    return L"";
  BYTE buffer[1024];
  DWORD size = sizeof buffer;
  std::wstring out;
  wchar_t* text = nullptr;
  if (RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, buffer, &size) == ERROR_SUCCESS &&
      ConvertSecurityDescriptorToStringSecurityDescriptorW(buffer, SDDL_REVISION_1,
                                                           DACL_SECURITY_INFORMATION, &text,
                                                           nullptr)) {
    out = text;
    LocalFree(text);
  }
  RegCloseKey(key);
  return out;
}

// A page of the status page's server on this PC: the whole answer, "" when none came.
std::string HttpGet(unsigned short port, const std::string& path) {
  testkit::RawClient client;
  if (!client.Connect(port)) return "";
  client.SendBytes("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  std::string answer;
  for (std::string part; !(part = client.ReceiveBytes(4096, 5000)).empty();) answer += part;
  return answer;
}

// The administrator password is the service's: /install carries the installing user's over
// into HKEY_LOCAL_MACHINE (a key only Administrators and the system may use); after that the
// console user's own HKEY_CURRENT_USER value opens nothing, the service checks what is typed
// on its worker, and a console that skips the check is refused. The options, the new
// password and "Save Settings Now" all land on the service. The status page is the service's.
TEST_F(Service, OptionsAndPasswordFromTheConsoleAreTheServices) {
  using orvane::console::Type;
  constexpr unsigned short kWebPort = 8089;
  testkit::WriteServerIni("[Web]\r\nPort=" + std::to_string(kWebPort) + "\r\n");
  ASSERT_TRUE(testkit::WriteStoredPassword(L"mine"));  // a plain value of the window role
  ASSERT_EQ(RunCaptured(Quoted() + " /install").exit_code, 0u);
  EXPECT_EQ(testkit::ReadStoredPassword(HKEY_LOCAL_MACHINE).text, L"mine") << "not carried over";
  // Wine keeps the descriptor but does not enforce it (every program of a prefix has full
  // rights), so only its form is shown here.
  EXPECT_EQ(MachinePasswordKeySecurity(), L"D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)");
  // From now on the service's password differs from the user's.
  ASSERT_TRUE(testkit::WriteStoredPassword(testkit::kKnownDigestForm, HKEY_LOCAL_MACHINE));
  const std::uint16_t alice = MustLogin("WS1", "alice");

  // The status page of the service lists her.
  const std::string status = HttpGet(kWebPort, "/status.json");
  EXPECT_NE(status.find("200 OK"), std::string::npos) << status;
  EXPECT_NE(status.find("\"user\":\"alice\""), std::string::npos) << status;

  // On the pipe: guarded commands without a passed check, or after a wrong one, are refused.
  {
    PipeClient pipe;
    ASSERT_TRUE(pipe.Connect());
    auto options = pipe.WaitFor(Type::kOptions);
    ASSERT_TRUE(options.has_value());
    EXPECT_EQ(options->index, 6u);
    EXPECT_EQ(options->value, 100);
    orvane::console::Message set = Command(Type::kSetOptions, 1, 0, 10);
    ASSERT_TRUE(pipe.Send(set));
    auto refused = pipe.WaitFor(Type::kAnswer);
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->value, static_cast<std::int32_t>(ERROR_ACCESS_DENIED));
    orvane::console::Message check = Command(Type::kCheckPassword);
    check.text = std::string("m\0i\0n\0e\0", 8);  // the user's own password
    ASSERT_TRUE(pipe.Send(check));
    auto wrong = pipe.WaitFor(Type::kAnswer);
    ASSERT_TRUE(wrong.has_value());
    EXPECT_EQ(wrong->index, static_cast<std::uint32_t>(Type::kCheckPassword));
    EXPECT_EQ(wrong->value, static_cast<std::int32_t>(ERROR_INVALID_PASSWORD));
    ASSERT_TRUE(pipe.Send(Command(Type::kSetPassword)));  // would remove the password
    auto denied = pipe.WaitFor(Type::kAnswer);
    ASSERT_TRUE(denied.has_value());
    EXPECT_EQ(denied->value, static_cast<std::int32_t>(ERROR_ACCESS_DENIED));
  }
  EXPECT_EQ(testkit::ReadStoredPassword(HKEY_LOCAL_MACHINE).text, testkit::kKnownDigestForm);

  testkit::ServerProcess console;
  ASSERT_TRUE(console.StartServer(testkit::Arg(0)));
  ASSERT_TRUE(testkit::WaitUntil([&] { return console.UserRows().size() == 1; }, 10s));

  // The user's own password is wrong on the service; the service's opens the options.
  console.PostCommand(IDM_SERVER_OPTIONS);
  HWND verify = testkit::WaitDialog(L"パスワードの認証", console.window());
  ASSERT_NE(verify, nullptr);
  testkit::SetItemText(verify, IDC_PASSWORD, L"mine");
  testkit::PostPress(verify, IDOK);
  EXPECT_EQ(testkit::AnswerBox(L"Verify Password", verify), L"Incorrect password!");
  testkit::SetItemText(verify, IDC_PASSWORD, testkit::kKnownPassword);
  testkit::PostPress(verify, IDOK);
  HWND options = testkit::WaitDialog(L"サーバオプション", console.window());
  ASSERT_NE(options, nullptr);
  testkit::SetItemText(options, IDC_LOG_HISTORY, L"250");
  SendDlgItemMessageW(options, IDC_BOX_PORT, CB_SETCURSEL, 2, 0);
  testkit::PostPress(options, IDOK);
  ASSERT_TRUE(testkit::WaitGone(options, 20000));
  const std::string ini = testkit::ReadServerIni();
  EXPECT_NE(ini.find("LogHistory=250"), std::string::npos) << ini;
  EXPECT_NE(ini.find("BoxPort=2"), std::string::npos) << ini;
  // A device call on the service now goes to the box port chosen.
  orvane::RequestRecord call = testkit::MakeRecord(orvane::CMD_DEVICE, alice, "WS1", "alice");
  call.param1 = orvane::BOX_IDENTIFY;
  orvane::ScrambleParams(call);
  auto identity = testkit::Exchange(call);
  ASSERT_TRUE(identity.has_value());
  EXPECT_EQ(identity->value, orvane::kBoxIdentity | 2u);

  // A new password set from the console is stored by the service, as a digest, in its key.
  console.PostCommand(IDM_SET_PASSWORD);
  verify = testkit::WaitDialog(L"パスワードの認証", console.window());
  ASSERT_NE(verify, nullptr);
  testkit::SetItemText(verify, IDC_PASSWORD, testkit::kKnownPassword);
  testkit::PostPress(verify, IDOK);
  HWND set = testkit::WaitDialog(L"パスワードの設定", console.window());
  ASSERT_NE(set, nullptr);
  testkit::SetItemText(set, IDC_PASSWORD, L"knot");
  testkit::SetItemText(set, IDC_PASSWORD_CONFIRM, L"knot");
  testkit::PostPress(set, IDOK);
  EXPECT_EQ(testkit::AnswerBox(L"パスワードの設定", set, IDOK, set), L"パスワードを設定しました。");
  EXPECT_TRUE(testkit::WaitGone(set));
  const std::wstring stored = testkit::ReadStoredPassword(HKEY_LOCAL_MACHINE).text;
  EXPECT_EQ(stored.rfind(L"$pbkdf2-sha256$600000$", 0), 0u) << testkit::Narrow(stored);
  EXPECT_EQ(testkit::ReadStoredPassword().text, L"mine") << "the user's own value changed";
  EXPECT_TRUE(HasLine(LogText(), "The administrator password is changed from the console"));
  EXPECT_EQ(LogText().find("knot"), std::string::npos);

  // "Save Settings Now": the service writes its log destination, the console its window.
  testkit::WriteServerIni("[Web]\r\nPort=" + std::to_string(kWebPort) + "\r\n");
  console.PostCommand(IDM_LOG_MONITOR);
  console.Settle();
  console.PostCommand(IDM_SAVE_SETTINGS);
  EXPECT_TRUE(testkit::WaitUntil(
      [] { return testkit::ReadServerIni().find("LogInfoTo=40005") != std::string::npos; }, 10s))
      << testkit::ReadServerIni();
  EXPECT_TRUE(testkit::WaitUntil(
      [] { return testkit::ReadServerIni().find("Width=") != std::string::npos; }, 10s));
  PostMessageW(console.window(), WM_CLOSE, 0, 0);
  EXPECT_TRUE(console.WaitExit(10s).has_value());
}

}  // namespace
