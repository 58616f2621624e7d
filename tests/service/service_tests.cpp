// orvaneserver.exe as the Windows service OrvaneServer, driven through Wine's service manager:
// /install and /uninstall, serving while no window exists, the stop that clears the users
// still logged in, a start after it, and the window role refusing to serve beside it.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kit_main.h"
#include "kit_service.h"
#include "server_harness.h"
#include "simulated_box.h"

const testkit::TestProgram testkit::kTestProgram{"path-of-orvaneserver.exe"};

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

class Service : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(winsock_.ok());
    testkit::RemoveServerIni();
    ASSERT_TRUE(program_.Prepare(testkit::Arg(0)));
  }
  void TearDown() override {
    if (testkit::QueryOrvaneService().dwCurrentState != 0) RunCaptured(Quoted() + " /uninstall");
    testkit::RemoveServerIni();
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

  // The window role beside the service: it says so on its output and ends without a window.
  RunResult window = RunCaptured(Quoted());
  ASSERT_TRUE(window.finished);
  EXPECT_EQ(window.exit_code, 0u);
  EXPECT_NE(window.output.find("runs as the Windows service OrvaneServer"), std::string::npos)
      << window.output;
  EXPECT_EQ(testkit::QueryOrvaneService().dwProcessId, pid);
}

// A stop with two users logged in clears both with their lines, then "Box closed", and the
// process ends; a start serves again; /uninstall removes the service, and a second one says
// why it cannot.
TEST_F(Service, StopClearsTheUsersAndStartServesAgain) {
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

  RunResult removed = RunCaptured(Quoted() + " /uninstall");
  EXPECT_EQ(removed.exit_code, 0u) << removed.output;
  EXPECT_NE(removed.output.find("is stopped and removed"), std::string::npos) << removed.output;
  EXPECT_EQ(testkit::QueryOrvaneService().dwCurrentState, 0u);
  EXPECT_TRUE(HasLine(LogText(), "\\\\WS3\\carol is cleared: the service stops"));

  RunResult again = RunCaptured(Quoted() + " /uninstall");
  EXPECT_EQ(again.exit_code, static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_NE(again.output.find("could not be removed: "), std::string::npos) << again.output;
  EXPECT_NE(again.output.find("(error 1060)"), std::string::npos) << again.output;
}

}  // namespace
