// The installers, run silently in this run's private Wine prefix: what each puts where, that
// the installed programs work from there, what an upgrade keeps, and what the uninstaller
// removes and keeps. The cases share the prefix and run in order; each uninstalls what it
// installed and removes what it wrote.
//
// Arguments (key=path, build paths): server-setup, server-firewall-setup (the server
// installer built with the netsh recorder), server-exe, server-help, workstation-setup, client-dll,
// clientconf-exe, orvanecall-exe, client-header, implib-mingw, implib-msvc, foreign-dll and
// newer-dll (libraries named orvanetcpip.dll of another vendor and of a newer version),
// sample-host; with the 64-bit library packed also client-dll64, implib64-mingw, implib64-msvc
// and c-host64 (an x64 host that imports the library). The WorkstationInstaller64 cases need a
// 64-bit prefix and run in a test of their own.
#include <winsock2.h>
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "orvane_version.h"
#include "request_record.h"
#include "window_class.h"
#include "client_ini.h"
#include "kit_boxes.h"
#include "kit_main.h"
#include "kit_service.h"
#include "kit_text.h"
#include "server_harness.h"

namespace {

using namespace std::chrono_literals;
using testkit::FileExists;
using testkit::ReadFileBytes;
using testkit::ToWinePath;
using testkit::WriteFileBytes;

std::map<std::string, std::string> g_args;

// A build path given on the command line, as Win32 functions take it; empty when not given.
std::string Arg(const std::string& key) {
  auto it = g_args.find(key);
  return it == g_args.end() ? std::string() : ToWinePath(it->second);
}

const char* const kUninstallRoot = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char* const kSharedDlls = "Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

// ---- processes ---------------------------------------------------------------------------

struct RunResult {
  bool finished = false;  // the program and every process it started ended in time
  DWORD exit_code = 0;    // of the program itself
  std::string output;     // its standard output, when asked for
  std::wstring boxes;     // texts of message boxes that were open at a timeout (closed then)
};

// Closes every message box open in the prefix; answers their captions and texts.
std::wstring CloseMessageBoxes() {
  std::wstring seen;
  for (const testkit::BoxRecord& box : testkit::CloseMessageBoxes())
    seen += L"[" + box.caption + L": " + box.text + L"] ";
  return seen;
}

// Runs a command line and waits for it and for every process it starts: the uninstaller
// hands its work to a copy of itself in the temp folder and returns at once, so all of them
// run in one job and the wait ends when the job has no process left.
RunResult Run(const std::string& command_line, bool capture_output = false,
              DWORD timeout_ms = 120000) {
  RunResult result;
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  HANDLE port = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 1);
  JOBOBJECT_ASSOCIATE_COMPLETION_PORT link{};
  link.CompletionKey = job;
  link.CompletionPort = port;
  if (!job || !port ||
      !SetInformationJobObject(job, JobObjectAssociateCompletionPortInformation, &link,
                               sizeof link)) {
    ADD_FAILURE() << "cannot set up a job object: " << GetLastError();
    if (job) CloseHandle(job);
    if (port) CloseHandle(port);
    return result;
  }

  std::string out_path;
  HANDLE out = INVALID_HANDLE_VALUE;
  STARTUPINFOA si{};
  si.cb = sizeof si;
  if (capture_output) {
    char tmp[MAX_PATH] = {}, name[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, tmp);
    GetTempFileNameA(tmp, "out", 0, name);
    out_path = name;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    out = CreateFileA(name, GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = out;
    si.hStdError = out;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  }

  std::string cmd = command_line;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, capture_output, CREATE_SUSPENDED,
                      nullptr, nullptr, &si, &pi)) {
    ADD_FAILURE() << "cannot start " << command_line << ": " << GetLastError();
  } else {
    AssignProcessToJobObject(job, pi.hProcess);
    ResumeThread(pi.hThread);
    ULONGLONG end = GetTickCount64() + timeout_ms;
    for (;;) {
      ULONGLONG now = GetTickCount64();
      if (now >= end) break;
      DWORD message = 0;
      ULONG_PTR key = 0;
      LPOVERLAPPED data = nullptr;
      if (!GetQueuedCompletionStatus(port, &message, &key, &data, static_cast<DWORD>(end - now)))
        break;
      if (key == reinterpret_cast<ULONG_PTR>(job) &&
          message == JOB_OBJECT_MSG_ACTIVE_PROCESS_ZERO) {
        result.finished = true;
        break;
      }
    }
    if (!result.finished) {
      result.boxes = CloseMessageBoxes();
      TerminateJobObject(job, 1);
    }
    WaitForSingleObject(pi.hProcess, 10000);
    GetExitCodeProcess(pi.hProcess, &result.exit_code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  if (out != INVALID_HANDLE_VALUE) {
    CloseHandle(out);
    result.output = ReadFileBytes(out_path);
    DeleteFileA(out_path.c_str());
  }
  CloseHandle(port);
  CloseHandle(job);
  return result;
}

std::string Quote(const std::string& s) { return "\"" + s + "\""; }

// A silent install; /D= must come last and unquoted, even with blanks in the folder.
RunResult Install(const std::string& setup, const std::string& dir,
                  const std::string& options = "") {
  std::string cmd = Quote(setup) + " /S";
  if (!options.empty()) cmd += " " + options;
  if (!dir.empty()) cmd += " /D=" + dir;
  return Run(cmd);
}

RunResult Uninstall(const std::string& dir, const std::string& options = "") {
  return Run(Quote(dir + "\\uninstall.exe") + " /S" + (options.empty() ? "" : " " + options));
}

// ---- the system --------------------------------------------------------------------------

std::string FolderPath(int csidl) {
  char buf[MAX_PATH] = {};
  SHGetFolderPathA(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buf);
  return buf;
}

std::string SystemDirFile(const std::string& name) {
  char buf[MAX_PATH] = {};
  GetSystemDirectoryA(buf, MAX_PATH);
  return std::string(buf) + "\\" + name;
}

std::optional<std::string> RegString(const std::string& key, const std::string& name) {
  char buf[2048] = {};
  DWORD size = sizeof buf;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RRF_RT_REG_SZ, nullptr, buf,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  return std::string(buf);
}

std::optional<DWORD> RegDword(const std::string& key, const std::string& name) {
  DWORD value = 0, size = sizeof value;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), name.c_str(), RRF_RT_REG_DWORD, nullptr, &value,
                   &size) != ERROR_SUCCESS)
    return std::nullopt;
  return value;
}

bool RegKeyExists(const std::string& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
    return false;
  RegCloseKey(h);
  return true;
}

// The file a shortcut points to, in the ANSI code page like the paths it is compared with;
// empty when it cannot be read.
std::string ShortcutTarget(const std::string& lnk) {
  std::string target;
  CoInitialize(nullptr);
  IShellLinkA* link = nullptr;
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                 reinterpret_cast<void**>(&link)))) {
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      char path[MAX_PATH] = {};
      if (SUCCEEDED(file->Load(testkit::Widen(lnk).c_str(), STGM_READ)) &&
          SUCCEEDED(link->GetPath(path, MAX_PATH, nullptr, 0)))
        target = path;
      file->Release();
    }
    link->Release();
  }
  CoUninitialize();
  return target;
}

std::wstring Joined(const std::vector<std::wstring>& rows) {
  std::wstring out;
  for (const auto& r : rows) out += L"[" + r + L"] ";
  return out;
}

bool SamePath(const std::string& a, const std::string& b) {
  return lstrcmpiA(a.c_str(), b.c_str()) == 0;
}

bool IsDirectory(const std::string& path) {
  DWORD a = GetFileAttributesA(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

// Removes what a case left in a folder (files only, one level) and the folder.
void RemoveFolder(const std::string& dir) {
  WIN32_FIND_DATAA fd;
  HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        DeleteFileA((dir + "\\" + fd.cFileName).c_str());
    } while (FindNextFileA(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryA(dir.c_str());
}

// Checks that path exists and holds the same bytes as the build's file.
void ExpectInstalledCopy(const std::string& path, const std::string& built) {
  ASSERT_TRUE(FileExists(path)) << path;
  std::string want = ReadFileBytes(built);
  ASSERT_FALSE(want.empty()) << "cannot read the built file " << built;
  EXPECT_TRUE(ReadFileBytes(path) == want) << path << " differs from " << built;
}

// The uninstall entry of Add/Remove Programs for a product installed into dir.
void ExpectUninstallEntry(const std::string& key, const std::string& display_name,
                          const std::string& dir) {
  std::string k = kUninstallRoot + key;
  EXPECT_EQ(RegString(k, "DisplayName").value_or("<missing>"), display_name);
  EXPECT_EQ(RegString(k, "DisplayVersion").value_or("<missing>"), ORVANE_VERSION_STRING);
  EXPECT_TRUE(SamePath(RegString(k, "InstallLocation").value_or(""), dir))
      << RegString(k, "InstallLocation").value_or("");
  EXPECT_EQ(RegString(k, "UninstallString").value_or(""), Quote(dir + "\\uninstall.exe"));
  EXPECT_EQ(RegString(k, "QuietUninstallString").value_or(""),
            Quote(dir + "\\uninstall.exe") + " /S");
}

// ---- the installed server ----------------------------------------------------------------

// orvaneserver.exe started from its install folder (not a copy), so that its log file lands
// beside the installed program.
class InstalledServer {
 public:
  ~InstalledServer() {
    if (process_) {
      if (WaitForSingleObject(process_, 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 10000);
      }
      CloseHandle(process_);
    }
  }

  // Starts it and waits for its main window and for its listener to answer a connection.
  bool Start(const std::string& exe) {
    std::string folder = exe.substr(0, exe.find_last_of('\\'));
    std::string cmd = Quote(exe);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(exe.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder.c_str(), &si, &pi))
      return false;
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    CloseHandle(pi.hThread);
    testkit::WaitUntil(
        [&] {
          window_ = testkit::FindProcessWindow(pid_, ORVANE_SERVER_WINDOW_CLASS);
          return window_ != nullptr || WaitForSingleObject(process_, 0) != WAIT_TIMEOUT;
        },
        30s);
    if (!window_) return Failed("no server main window");
    if (!testkit::WaitUntil([] { return testkit::RawClient().Connect(); }, 10s))
      return Failed("no listener on 7109");
    return true;
  }

  // Why Start failed: the step, whether the program still runs, and any message box it shows.
  const std::string& error() const { return error_; }

  // The user list: the first list box of the main window.
  HWND UserList() const { return FindWindowExW(window_, nullptr, L"ListBox", nullptr); }

  // Closes it as the operator does: WM_CLOSE, then OK in the confirmation box. Answers the
  // text of that box; the process has ended when ended() says so.
  std::wstring CloseByOperator() {
    PostMessageW(window_, WM_CLOSE, 0, 0);
    HWND box = testkit::FindMessageBox(L"MASSAGE BOX", pid_, 10s);
    if (!box) return L"<no confirmation box>";
    std::wstring text = testkit::BoxText(box);
    testkit::PressButton(box, IDOK);
    return text;
  }

  bool ended(DWORD timeout_ms = 10000) const {
    return WaitForSingleObject(process_, timeout_ms) == WAIT_OBJECT_0;
  }

 private:
  bool Failed(const std::string& step) {
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    error_ =
        step + (code == STILL_ACTIVE ? "; still running" : "; ended with " + std::to_string(code));
    if (HWND box = testkit::FindProcessWindow(pid_, L"#32770"))
      error_ +=
          "; box " + testkit::Narrow(testkit::WindowText(box) + L": " + testkit::BoxText(box));
    return false;
  }

  std::string error_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  HWND window_ = nullptr;
};

// ---- cases: server -----------------------------------------------------------------------

class ServerInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_ = Arg("server-setup");
    if (setup_.empty()) GTEST_SKIP() << "no server installer in this build";
  }
  std::string setup_;
};

TEST_F(ServerInstaller, InstallsIntoProgramFilesRunsAndUninstallsKeepingLogAndBoxMemory) {
  const std::string dir = FolderPath(CSIDL_PROGRAM_FILES) + "\\Orvane Server";
  const std::string exe = dir + "\\orvaneserver.exe";
  const std::string shortcut = FolderPath(CSIDL_COMMON_PROGRAMS) + "\\Orvane Server.lnk";

  RunResult install = Install(setup_, "");  // the default folder
  ASSERT_TRUE(install.finished) << "installer did not end; boxes: "
                                << testkit::Narrow(install.boxes);
  ASSERT_EQ(install.exit_code, 0u);

  ExpectInstalledCopy(exe, Arg("server-exe"));
  EXPECT_TRUE(FileExists(dir + "\\uninstall.exe"));
  EXPECT_FALSE(FileExists(dir + "\\" + orvane::kSettingsFile));
  EXPECT_FALSE(FileExists(testkit::ServerIniPath())) << "the installer ships no settings file";
  ExpectUninstallEntry("OrvaneServer", "Orvane Server", dir);
  EXPECT_TRUE(SamePath(ShortcutTarget(shortcut), exe)) << ShortcutTarget(shortcut);

  // The installed program works from where it was installed.
  {
    InstalledServer server;
    ASSERT_TRUE(server.Start(exe)) << server.error();
    auto login = testkit::Login(12, "INSTALLTEST", "tester");
    ASSERT_TRUE(login.has_value()) << "no answer to a login";
    EXPECT_EQ(login->result, orvane::RESULT_OK);
    // A device call that writes a word of the simulated box, which keeps its memory in a file
    // beside the program.
    orvane::RequestRecord write = testkit::MakeRecord(
        orvane::CMD_DEVICE, static_cast<std::uint16_t>(login->value), "INSTALLTEST", "tester");
    write.param1 = 2;  // write word
    write.param2 = 5;  // address
    write.value = 0x12345678;
    orvane::ScrambleParams(write);
    auto written = testkit::Exchange(write);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->result, orvane::RESULT_OK);
    auto logout =
        testkit::Logout(static_cast<std::uint16_t>(login->value), "INSTALLTEST", "tester");
    ASSERT_TRUE(logout.has_value());
    EXPECT_EQ(logout->result, orvane::RESULT_OK);
    EXPECT_EQ(server.CloseByOperator(), L"DO YOU WANT TO EXIT ORVANE-SERVER ?");
    EXPECT_TRUE(server.ended());
  }
  const std::string log_path = dir + "\\orvaneserver.LOG";
  const std::string box_path = dir + "\\ORVANEBOX.DAT";
  const std::string log = ReadFileBytes(log_path);
  const std::string box = ReadFileBytes(box_path);
  EXPECT_NE(log.find("ORVANE-SERVER START"), std::string::npos) << log;
  EXPECT_NE(log.find("INSTALLTEST\\tester logged in successfully"), std::string::npos) << log;
  ASSERT_FALSE(box.empty()) << "no box memory beside the installed program";

  RunResult uninstall = Uninstall(dir);
  ASSERT_TRUE(uninstall.finished) << "uninstaller did not end; boxes: "
                                  << testkit::Narrow(uninstall.boxes);
  EXPECT_FALSE(FileExists(exe));
  EXPECT_FALSE(FileExists(dir + "\\uninstall.exe"));
  EXPECT_FALSE(FileExists(shortcut));
  EXPECT_FALSE(RegKeyExists(std::string(kUninstallRoot) + "OrvaneServer"));
  // Kept: the log and the box memory, and with them their folder.
  EXPECT_EQ(ReadFileBytes(log_path), log);
  EXPECT_EQ(ReadFileBytes(box_path), box);
  EXPECT_TRUE(IsDirectory(dir));

  RemoveFolder(dir);
}

TEST_F(ServerInstaller, UpgradeKeepsSettingsLogAndBoxMemoryAndPurgeRemovesThem) {
  const std::string dir = "C:\\Orvane Tests\\Server Upgrade";
  const std::string log_path = dir + "\\orvaneserver.LOG";
  const std::string box_path = dir + "\\ORVANEBOX.DAT";
  const std::string ini =
      "; kept by hand\r\n[Position]\r\nLeft=10\r\n[Option]\r\nLogHistory=77\r\nBoxPort=2\r\n";
  const std::string log = " 01/02/2026 10:11:12 ORVANE-SERVER START\r\n";
  const std::string box = std::string("memory\0\xff", 8);
  CreateDirectoryA("C:\\Orvane Tests", nullptr);
  testkit::WriteServerIni(ini);

  RunResult first = Install(setup_, dir);
  ASSERT_TRUE(first.finished);
  ASSERT_EQ(first.exit_code, 0u);
  ASSERT_TRUE(WriteFileBytes(log_path, log));
  ASSERT_TRUE(WriteFileBytes(box_path, box));
  ASSERT_TRUE(WriteFileBytes(box_path + ".tmp", box));
  // A damaged program file, which the upgrade must replace.
  ASSERT_TRUE(WriteFileBytes(dir + "\\orvaneserver.exe", "damaged"));

  RunResult second = Install(setup_, dir);
  ASSERT_TRUE(second.finished);
  ASSERT_EQ(second.exit_code, 0u);
  EXPECT_EQ(testkit::ReadServerIni(), ini);
  EXPECT_EQ(ReadFileBytes(log_path), log);
  EXPECT_EQ(ReadFileBytes(box_path), box);
  EXPECT_EQ(ReadFileBytes(box_path + ".tmp"), box);
  ExpectInstalledCopy(dir + "\\orvaneserver.exe", Arg("server-exe"));
  ExpectUninstallEntry("OrvaneServer", "Orvane Server", dir);

  // /PURGE removes the log and the box memory too; the settings file is never touched.
  RunResult uninstall = Uninstall(dir, "/PURGE");
  ASSERT_TRUE(uninstall.finished);
  EXPECT_FALSE(FileExists(log_path));
  EXPECT_FALSE(FileExists(box_path));
  EXPECT_FALSE(FileExists(box_path + ".tmp"));
  EXPECT_FALSE(IsDirectory(dir)) << "the emptied folder is removed";
  EXPECT_EQ(testkit::ReadServerIni(), ini);

  testkit::RemoveServerIni();
  RemoveFolder(dir);
  RemoveDirectoryA("C:\\Orvane Tests");
}

TEST_F(ServerInstaller, RefusesToReplaceOrRemoveARunningServer) {
  const std::string dir = "C:\\OrvaneRunning";
  const std::string exe = dir + "\\orvaneserver.exe";
  ASSERT_EQ(Install(setup_, dir).exit_code, 0u);
  {
    InstalledServer server;
    ASSERT_TRUE(server.Start(exe)) << server.error();

    RunResult again = Install(setup_, dir);
    ASSERT_TRUE(again.finished) << testkit::Narrow(again.boxes);
    EXPECT_EQ(again.exit_code, 2u)
        << "a silent install over a running server ends with error level 2";
    RunResult uninstall = Uninstall(dir);
    ASSERT_TRUE(uninstall.finished) << testkit::Narrow(uninstall.boxes);
    EXPECT_TRUE(FileExists(exe));
    EXPECT_TRUE(FileExists(dir + "\\uninstall.exe"));
    EXPECT_TRUE(RegKeyExists(std::string(kUninstallRoot) + "OrvaneServer"));

    EXPECT_EQ(server.CloseByOperator(), L"DO YOU WANT TO EXIT ORVANE-SERVER ?");
    ASSERT_TRUE(server.ended());
  }
  ASSERT_TRUE(Uninstall(dir, "/PURGE").finished);
  EXPECT_FALSE(FileExists(exe));
  EXPECT_FALSE(IsDirectory(dir));
  RemoveFolder(dir);
}

// The start at logon: /AUTOSTART adds the machine's Run entry for the installed program, an
// upgrade without it keeps the entry, and the uninstaller removes it.
TEST_F(ServerInstaller, AutostartAddsTheRunEntryAndTheUninstallerRemovesIt) {
  const std::string dir = "C:\\Orvane Autostart";
  const std::string run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

  ASSERT_EQ(Install(setup_, dir).exit_code, 0u);
  EXPECT_FALSE(RegString(run_key, "Orvane Server").has_value()) << "added without /AUTOSTART";
  ExpectInstalledCopy(dir + "\\orvanenet.html", Arg("server-help"));

  ASSERT_EQ(Install(setup_, dir, "/AUTOSTART").exit_code, 0u);
  EXPECT_EQ(RegString(run_key, "Orvane Server").value_or("<missing>"),
            Quote(dir + "\\orvaneserver.exe"));
  ASSERT_EQ(Install(setup_, dir).exit_code, 0u);
  EXPECT_EQ(RegString(run_key, "Orvane Server").value_or("<missing>"),
            Quote(dir + "\\orvaneserver.exe"))
      << "an upgrade dropped the start entry";

  RunResult uninstall = Uninstall(dir, "/PURGE");
  ASSERT_TRUE(uninstall.finished) << testkit::Narrow(uninstall.boxes);
  EXPECT_FALSE(RegString(run_key, "Orvane Server").has_value());
  EXPECT_FALSE(FileExists(dir + "\\orvanenet.html"));
  EXPECT_FALSE(IsDirectory(dir));
  RemoveFolder(dir);
}

// /SERVICE installs and starts the service for the installed program instead of the start
// at logon; an upgrade without the option keeps the service (stopped for the file's
// replacement, started again) and its users' sessions, and the uninstaller stops and removes
// it, clearing them.
TEST_F(ServerInstaller, ServiceOptionInstallsKeepsAndRemovesTheService) {
  const std::string dir = "C:\\Orvane Service";
  const std::string exe = dir + "\\orvaneserver.exe";
  const std::string run_key = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
  const std::string service_key = "SYSTEM\\CurrentControlSet\\Services\\OrvaneServer";

  ASSERT_EQ(Install(setup_, dir, "/SERVICE /AUTOSTART").exit_code, 0u);
  EXPECT_EQ(testkit::QueryOrvaneService().dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_EQ(RegString(service_key, "ImagePath").value_or("<missing>"), Quote(exe) + " /service");
  EXPECT_EQ(RegDword(service_key, "Start").value_or(0), static_cast<DWORD>(SERVICE_AUTO_START));
  EXPECT_FALSE(RegString(run_key, "Orvane Server").has_value()) << "the service replaces it";
  auto login = testkit::Login(1, "SVCINSTALL", "tester");
  ASSERT_TRUE(login.has_value()) << "the installed service does not answer";
  EXPECT_EQ(login->result, orvane::RESULT_OK);
  const DWORD first_pid = testkit::QueryOrvaneService().dwProcessId;

  RunResult upgrade = Install(setup_, dir);
  ASSERT_TRUE(upgrade.finished) << testkit::Narrow(upgrade.boxes);
  EXPECT_EQ(upgrade.exit_code, 0u);
  ExpectInstalledCopy(exe, Arg("server-exe"));
  ASSERT_TRUE(testkit::WaitForServiceState(SERVICE_RUNNING));
  EXPECT_NE(testkit::QueryOrvaneService().dwProcessId, first_pid) << "not restarted";
  EXPECT_FALSE(RegString(run_key, "Orvane Server").has_value());
  const std::string log = ReadFileBytes(dir + "\\orvaneserver.LOG");
  EXPECT_NE(log.find("  1 sessions kept for the next start\r\n"), std::string::npos) << log;
  EXPECT_NE(log.find("  \\\\SVCINSTALL\\tester restored from the last run\r\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("is cleared"), std::string::npos) << log;
  // The host's index answers as before the upgrade (box function 0: its identity).
  orvane::RequestRecord call =
      testkit::MakeRecord(orvane::CMD_DEVICE, static_cast<std::uint16_t>(login->value),
                          "SVCINSTALL", "tester");
  orvane::ScrambleParams(call);
  auto answer = testkit::Exchange(call);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->result, orvane::RESULT_OK);

  RunResult uninstall = Uninstall(dir, "/PURGE");
  ASSERT_TRUE(uninstall.finished) << testkit::Narrow(uninstall.boxes);
  EXPECT_EQ(testkit::QueryOrvaneService().dwCurrentState, 0u) << "the service is still installed";
  EXPECT_FALSE(RegKeyExists(service_key));
  EXPECT_FALSE(FileExists(exe));
  EXPECT_FALSE(IsDirectory(dir));
  EXPECT_FALSE(testkit::RawClient().Connect()) << "something still serves";
  RemoveFolder(dir);
}

// The firewall commands, as a test build of the same script hands them to the recorder.
TEST_F(ServerInstaller, AddsTheFirewallRuleForTheProgramAndRemovesItAgain) {
  const std::string setup = Arg("server-firewall-setup");
  if (setup.empty()) GTEST_SKIP() << "no firewall test build of the server installer";
  const std::string dir = "C:\\Orvane Firewall Test";
  char tmp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tmp);
  const std::string record = std::string(tmp) + "netsh-calls.txt";
  DeleteFileA(record.c_str());
  SetEnvironmentVariableA("ORVANE_NETSH_LOG", record.c_str());

  const std::string remove = "advfirewall|firewall|delete|rule|name=Orvane Server (TCP 7109)";
  const std::string add =
      "advfirewall|firewall|add|rule|name=Orvane Server (TCP 7109)|dir=in|action=allow|"
      "protocol=TCP|localport=7109|program=" +
      dir + "\\orvaneserver.exe|enable=yes";
  // The rule for the workstations' search for servers, UDP to the same port.
  const std::string remove_search = "advfirewall|firewall|delete|rule|name=Orvane Server (UDP 7109)";
  const std::string add_search =
      "advfirewall|firewall|add|rule|name=Orvane Server (UDP 7109)|dir=in|action=allow|"
      "protocol=UDP|localport=7109|program=" +
      dir + "\\orvaneserver.exe|enable=yes";
  RunResult install = Install(setup, dir);
  ASSERT_TRUE(install.finished);
  EXPECT_EQ(install.exit_code, 0u);
  // Any old rule of each name goes first, so reinstalling leaves one rule of each.
  EXPECT_EQ(ReadFileBytes(record), remove + "\r\n" + add + "\r\n" + remove_search + "\r\n" +
                                       add_search + "\r\n");

  DeleteFileA(record.c_str());
  ASSERT_TRUE(Uninstall(dir).finished);
  EXPECT_EQ(ReadFileBytes(record), remove + "\r\n" + remove_search + "\r\n");
  EXPECT_FALSE(FileExists(dir + "\\orvaneserver.exe"));

  SetEnvironmentVariableA("ORVANE_NETSH_LOG", nullptr);
  DeleteFileA(record.c_str());
  RemoveFolder(dir);
}

// ---- cases: workstation ------------------------------------------------------------------

class WorkstationInstaller : public ::testing::Test {
 protected:
  void SetUp() override {
    setup_ = Arg("workstation-setup");
    if (setup_.empty()) GTEST_SKIP() << "no workstation installer in this build";
  }
  std::string setup_;
  const std::string system_dll_ = SystemDirFile("orvanetcpip.dll");
};

// orvanecall with its arguments from the install folder; its output and exit code.
RunResult RunOrvanecall(const std::string& dir, const std::string& args) {
  return Run(Quote(dir + "\\orvanecall.exe") + (args.empty() ? "" : " " + args), true, 60000);
}

TEST_F(WorkstationInstaller, InstallsLibraryToolsAndDeveloperFilesAndUninstalls) {
  const std::string dir = FolderPath(CSIDL_PROGRAM_FILES) + "\\Orvane Workstation";
  const std::string shortcut = FolderPath(CSIDL_COMMON_PROGRAMS) + "\\Orvane Client Setup.lnk";
  const std::string client_ini = testkit::ClientIniPath();

  RunResult install = Install(setup_, "", "/DEVELOPER");
  ASSERT_TRUE(install.finished) << testkit::Narrow(install.boxes);
  ASSERT_EQ(install.exit_code, 0u);

  ExpectInstalledCopy(dir + "\\orvanetcpip.dll", Arg("client-dll"));
  ExpectInstalledCopy(dir + "\\clientconf.exe", Arg("clientconf-exe"));
  ExpectInstalledCopy(dir + "\\orvanecall.exe", Arg("orvanecall-exe"));
  ExpectInstalledCopy(dir + "\\sdk\\include\\orvanetcpip.h", Arg("client-header"));
  ExpectInstalledCopy(dir + "\\sdk\\lib\\liborvanetcpip.dll.a", Arg("implib-mingw"));
  ExpectInstalledCopy(dir + "\\sdk\\lib\\orvanetcpip.lib", Arg("implib-msvc"));
  EXPECT_TRUE(FileExists(dir + "\\uninstall.exe"));
  EXPECT_FALSE(FileExists(client_ini)) << "the installer ships no client configuration";
  ExpectUninstallEntry("OrvaneWorkstation", "Orvane Workstation", dir);
  EXPECT_TRUE(SamePath(ShortcutTarget(shortcut), dir + "\\clientconf.exe"))
      << ShortcutTarget(shortcut);

  // A host application that loads the library by name gets the system copy.
  ExpectInstalledCopy(system_dll_, Arg("client-dll"));
  EXPECT_EQ(RegDword(kSharedDlls, system_dll_).value_or(0), 1u);
  {
    HMODULE dll = LoadLibraryW(L"orvanetcpip.dll");
    ASSERT_NE(dll, nullptr) << "LoadLibrary by name: " << GetLastError();
    char loaded[MAX_PATH] = {};
    GetModuleFileNameA(dll, loaded, MAX_PATH);
    EXPECT_TRUE(SamePath(loaded, system_dll_)) << loaded;
    EXPECT_NE(reinterpret_cast<void*>(GetProcAddress(dll, "ORVANETCPIP")), nullptr);
    FreeLibrary(dll);
  }

  // orvanecall runs from the install folder: without arguments it prints its usage.
  RunResult usage = RunOrvanecall(dir, "");
  ASSERT_TRUE(usage.finished) << testkit::Narrow(usage.boxes);
  EXPECT_EQ(usage.exit_code, 2u) << usage.output;
  EXPECT_NE(usage.output.find("login"), std::string::npos) << usage.output;

  // And against a server, with the client configuration pointing at it: a login shows up in
  // the server's user list, a logout with the index from that row removes it again.
  const std::string server_setup = Arg("server-setup");
  if (!server_setup.empty()) {
    const std::string server_dir = "C:\\Orvane Tests\\Server For Workstation";
    CreateDirectoryA("C:\\Orvane Tests", nullptr);
    ASSERT_EQ(Install(server_setup, server_dir).exit_code, 0u);
    WritePrivateProfileStringA(orvane::client_config::kIpSection, orvane::client_config::kIpKey,
                               "127.0.0.1", orvane::client_config::kFileName);
    {
      InstalledServer server;
      ASSERT_TRUE(server.Start(server_dir + "\\orvaneserver.exe")) << server.error();
      RunResult login = RunOrvanecall(dir, "login 7");
      ASSERT_TRUE(login.finished) << testkit::Narrow(login.boxes);
      EXPECT_EQ(login.exit_code, 0u) << login.output;
      ASSERT_EQ(SendMessageW(server.UserList(), LB_GETCOUNT, 0, 0), 1) << login.output;
      LRESULT index = SendMessageW(server.UserList(), LB_GETITEMDATA, 0, 0);

      RunResult logout = RunOrvanecall(dir, "logout " + std::to_string(index));
      ASSERT_TRUE(logout.finished) << testkit::Narrow(logout.boxes);
      EXPECT_EQ(logout.exit_code, 0u) << logout.output;
      EXPECT_EQ(SendMessageW(server.UserList(), LB_GETCOUNT, 0, 0), 0)
          << logout.output << testkit::Narrow(Joined(testkit::ListBoxRows(server.UserList())));
      EXPECT_EQ(server.CloseByOperator(), L"DO YOU WANT TO EXIT ORVANE-SERVER ?");
      EXPECT_TRUE(server.ended());
    }
    ASSERT_TRUE(Uninstall(server_dir, "/PURGE").finished);
    RemoveFolder(server_dir);
    RemoveDirectoryA("C:\\Orvane Tests");
  }
  const std::string ini_before = ReadFileBytes(client_ini);

  RunResult uninstall = Uninstall(dir);
  ASSERT_TRUE(uninstall.finished) << testkit::Narrow(uninstall.boxes);
  for (const char* f : {"orvanetcpip.dll", "clientconf.exe", "orvanecall.exe", "uninstall.exe",
                        "sdk\\include\\orvanetcpip.h", "sdk\\lib\\liborvanetcpip.dll.a",
                        "sdk\\lib\\orvanetcpip.lib"})
    EXPECT_FALSE(FileExists(dir + "\\" + f)) << f;
  EXPECT_FALSE(IsDirectory(dir));
  EXPECT_FALSE(FileExists(shortcut));
  EXPECT_FALSE(FileExists(system_dll_));
  EXPECT_FALSE(RegDword(kSharedDlls, system_dll_).has_value());
  EXPECT_FALSE(RegKeyExists(std::string(kUninstallRoot) + "OrvaneWorkstation"));
  // The client configuration is the workstation's setting: kept.
  EXPECT_EQ(ReadFileBytes(client_ini), ini_before);

  DeleteFileA(client_ini.c_str());
}

TEST_F(WorkstationInstaller, UpgradesKeepOneSharedCountAndTheDeveloperFiles) {
  const std::string dir = "C:\\OrvaneWs";
  const std::string header = dir + "\\sdk\\include\\orvanetcpip.h";

  // Without /DEVELOPER: no developer files.
  ASSERT_EQ(Install(setup_, dir).exit_code, 0u);
  EXPECT_TRUE(FileExists(dir + "\\orvanetcpip.dll"));
  EXPECT_FALSE(IsDirectory(dir + "\\sdk"));

  // Added by a second run with /DEVELOPER; a later upgrade without it replaces them.
  ASSERT_EQ(Install(setup_, dir, "/DEVELOPER").exit_code, 0u);
  ASSERT_TRUE(FileExists(header));
  ASSERT_TRUE(WriteFileBytes(header, "/* stale */"));
  // A damaged system copy (no version resource left) is repaired by the same version.
  ASSERT_TRUE(WriteFileBytes(system_dll_, "damaged"));
  ASSERT_EQ(Install(setup_, dir).exit_code, 0u);
  ExpectInstalledCopy(header, Arg("client-header"));
  ExpectInstalledCopy(system_dll_, Arg("client-dll"));

  // Three runs, one installation: the system copy is counted once, so one uninstall removes it.
  EXPECT_EQ(RegDword(kSharedDlls, system_dll_).value_or(0), 1u);
  ASSERT_TRUE(Uninstall(dir).finished);
  EXPECT_FALSE(FileExists(system_dll_));
  EXPECT_FALSE(RegDword(kSharedDlls, system_dll_).has_value());
  EXPECT_FALSE(IsDirectory(dir));
  RemoveFolder(dir);
}

// A library of that name in the system folder that is not this product's, or is a newer
// version of it, is never replaced: the installation stops before it changes anything.
TEST_F(WorkstationInstaller, StopsRatherThanReplaceASystemLibraryThatIsNotItsOwn) {
  const std::string dir = "C:\\OrvaneWsForeign";
  const struct {
    const char* what;
    std::string file;
  } cases[] = {{"another vendor's library", Arg("foreign-dll")},
               {"a newer version of this product's", Arg("newer-dll")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.file.empty());
    ASSERT_TRUE(CopyFileA(c.file.c_str(), system_dll_.c_str(), FALSE));
    const std::string before = ReadFileBytes(system_dll_);

    RunResult install = Install(setup_, dir);
    ASSERT_TRUE(install.finished) << testkit::Narrow(install.boxes);
    EXPECT_EQ(install.exit_code, 3u);
    EXPECT_EQ(ReadFileBytes(system_dll_), before) << "the system copy was replaced";
    EXPECT_FALSE(IsDirectory(dir)) << "the installation went on";
    EXPECT_FALSE(RegKeyExists(std::string(kUninstallRoot) + "OrvaneWorkstation"));
    EXPECT_FALSE(RegDword(kSharedDlls, system_dll_).has_value());
    DeleteFileA(system_dll_.c_str());
    RemoveFolder(dir);
  }
}

// A system copy that another installation counts as well stays until its last user goes.
TEST_F(WorkstationInstaller, KeepsASystemCopyThatOthersStillCount) {
  const std::string dir = "C:\\OrvaneWsShared";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSharedDlls, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  DWORD others = 1;
  RegSetValueExA(key, system_dll_.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&others),
                 sizeof others);
  RegCloseKey(key);

  ASSERT_EQ(Install(setup_, dir).exit_code, 0u);
  EXPECT_EQ(RegDword(kSharedDlls, system_dll_).value_or(0), 2u);
  ASSERT_TRUE(Uninstall(dir).finished);
  EXPECT_TRUE(FileExists(system_dll_));
  EXPECT_EQ(RegDword(kSharedDlls, system_dll_).value_or(0), 1u);
  EXPECT_FALSE(FileExists(dir + "\\orvanetcpip.dll"));

  DeleteFileA(system_dll_.c_str());
  RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, kSharedDlls, system_dll_.c_str());
  RemoveFolder(dir);
}

// ---- cases: workstation, 64-bit Windows ----------------------------------------------------

// The shared-DLL count in the 64-bit view of the registry, which 64-bit system files use.
std::optional<DWORD> RegDword64(const std::string& key, const std::string& name) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &k) !=
      ERROR_SUCCESS)
    return std::nullopt;
  DWORD value = 0, size = sizeof value, type = 0;
  LONG rc =
      RegQueryValueExA(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(k);
  if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
  return value;
}

// A program with its output, outside the fixtures (whose Run is GoogleTest's).
RunResult RunHost(const std::string& exe) { return Run(Quote(exe), true, 60000); }

class WorkstationInstaller64 : public WorkstationInstaller {
 protected:
  void SetUp() override {
    WorkstationInstaller::SetUp();
    if (IsSkipped()) return;
    BOOL wow64 = FALSE;
    ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64) && wow64)
        << "these cases need a 64-bit prefix (ORVANE_WINE_ARCH=win64)";
    ASSERT_FALSE(Arg("client-dll64").empty())
        << "the installer was made without the 64-bit library";
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, MAX_PATH);
    // What 64-bit programs see as System32; this 32-bit test is redirected from that name.
    native_dll_ = std::string(windows) + "\\Sysnative\\orvanetcpip.dll";
    // The name both copies are counted under, each in its own view of the register.
    counted_name_ = SystemDirFile("orvanetcpip.dll");
  }
  std::string native_dll_, counted_name_;
};

TEST_F(WorkstationInstaller64, PutsEachLibraryWhereItsHostsLookAndTheKitHoldsBoth) {
  const std::string dir = "C:\\OrvaneWs64";
  RunResult install = Install(setup_, dir, "/X64 /DEVELOPER");
  ASSERT_TRUE(install.finished) << testkit::Narrow(install.boxes);
  ASSERT_EQ(install.exit_code, 0u);

  ExpectInstalledCopy(native_dll_, Arg("client-dll64"));
  ExpectInstalledCopy(system_dll_, Arg("client-dll"));  // the 32-bit system folder
  ExpectInstalledCopy(dir + "\\x64\\orvanetcpip.dll", Arg("client-dll64"));
  ExpectInstalledCopy(dir + "\\orvanetcpip.dll", Arg("client-dll"));
  EXPECT_EQ(RegDword64(kSharedDlls, counted_name_).value_or(0), 1u);
  EXPECT_EQ(RegDword(kSharedDlls, counted_name_).value_or(0), 1u);
  ExpectInstalledCopy(dir + "\\sdk\\lib\\x64\\liborvanetcpip.dll.a", Arg("implib64-mingw"));
  ExpectInstalledCopy(dir + "\\sdk\\lib\\x64\\orvanetcpip.lib", Arg("implib64-msvc"));
  ExpectInstalledCopy(dir + "\\sdk\\bin\\x64\\orvanetcpip.dll", Arg("client-dll64"));
  ExpectInstalledCopy(dir + "\\sdk\\bin\\orvanetcpip.dll", Arg("client-dll"));
  ExpectInstalledCopy(dir + "\\sdk\\sample\\host.c", Arg("sample-host"));

  // An x64 host with no library beside it starts with the 64-bit system copy.
  {
    std::string folder = testkit::MakeTempFolder("host64");
    std::string host = folder + "\\c_host64.exe";
    ASSERT_TRUE(CopyFileA(Arg("c-host64").c_str(), host.c_str(), FALSE));
    RunResult run = RunHost(host);
    ASSERT_TRUE(run.finished) << testkit::Narrow(run.boxes);
    EXPECT_EQ(run.exit_code, 0u) << run.output;
    DeleteFileA(host.c_str());
    RemoveDirectoryA(folder.c_str());
  }

  // An upgrade without /X64 keeps the 64-bit library and counts it once.
  ASSERT_EQ(Install(setup_, dir).exit_code, 0u);
  EXPECT_EQ(RegDword64(kSharedDlls, counted_name_).value_or(0), 1u);
  ExpectInstalledCopy(native_dll_, Arg("client-dll64"));

  RunResult uninstall = Uninstall(dir);
  ASSERT_TRUE(uninstall.finished) << testkit::Narrow(uninstall.boxes);
  EXPECT_FALSE(FileExists(native_dll_));
  EXPECT_FALSE(FileExists(system_dll_));
  EXPECT_FALSE(RegDword64(kSharedDlls, counted_name_).has_value());
  EXPECT_FALSE(RegDword(kSharedDlls, counted_name_).has_value());
  EXPECT_FALSE(IsDirectory(dir));
  RemoveFolder(dir);
}

// Another vendor's orvanetcpip.dll in the 64-bit system folder stops the installation with /X64
// before anything is installed, and is left alone without it.
TEST_F(WorkstationInstaller64, NeverReplacesAnotherProductsLibraryInThe64BitFolder) {
  const std::string dir = "C:\\OrvaneWs64Foreign";
  ASSERT_FALSE(Arg("foreign-dll").empty());
  ASSERT_TRUE(CopyFileA(Arg("foreign-dll").c_str(), native_dll_.c_str(), FALSE));
  const std::string before = ReadFileBytes(native_dll_);

  RunResult install = Install(setup_, dir, "/X64");
  ASSERT_TRUE(install.finished) << testkit::Narrow(install.boxes);
  EXPECT_EQ(install.exit_code, 3u);
  EXPECT_EQ(ReadFileBytes(native_dll_), before) << "the 64-bit system copy was replaced";
  EXPECT_FALSE(FileExists(system_dll_)) << "the 32-bit part went on";
  EXPECT_FALSE(IsDirectory(dir)) << "the installation went on";

  ASSERT_EQ(Install(setup_, dir).exit_code, 0u);
  EXPECT_EQ(ReadFileBytes(native_dll_), before);
  ASSERT_TRUE(Uninstall(dir).finished);
  EXPECT_EQ(ReadFileBytes(native_dll_), before);
  DeleteFileA(native_dll_.c_str());
  RemoveFolder(dir);
}

TEST_F(WorkstationInstaller64, WithoutTheOptionLeavesThe64BitFolderAlone) {
  const std::string dir = "C:\\OrvaneWs32Only";
  ASSERT_EQ(Install(setup_, dir).exit_code, 0u);
  EXPECT_FALSE(FileExists(native_dll_));
  EXPECT_FALSE(FileExists(dir + "\\x64\\orvanetcpip.dll"));
  ExpectInstalledCopy(system_dll_, Arg("client-dll"));
  ASSERT_TRUE(Uninstall(dir).finished);
  EXPECT_FALSE(FileExists(system_dll_));
  RemoveFolder(dir);
}

}  // namespace

// The arguments come as key=path pairs, any of them absent; the cases skip what they lack.
int ReadKeyedArguments() {
  static testkit::WinsockSession
      winsock;  // for the raw records and the listener probe of every case
  for (const std::string& a : testkit::Args()) {
    auto eq = a.find('=');
    if (eq != std::string::npos) g_args[a.substr(0, eq)] = a.substr(eq + 1);
  }
  return 0;
}

const testkit::TestProgram testkit::kTestProgram{"", ReadKeyedArguments};
