// The programs under test run as processes: a launcher that runs a copy of a program from a
// temp folder of its own, the server's process with its panes and its settings file in the
// Windows directory, and a raw client for 76-byte request records over loopback. Header-only;
// link with ws2_32.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "kit_boxes.h"
#include "kit_files.h"
#include "kit_text.h"
#include "kit_windows.h"
#include "request_record.h"
#include "server_settings.h"
#include "window_class.h"

namespace testkit {

// ---- the server's settings file ----------------------------------------------------------

// The server's settings file in the Windows directory; written before a start, removed after.
inline std::string ServerIniPath() { return WindowsDirFile(orvane::kSettingsFile); }
// Its name as the captions of the server's boxes about it show it.
inline std::wstring ServerIniName() { return Widen(orvane::kSettingsFile); }
inline void WriteServerIni(const std::string& text) { WriteFileBytes(ServerIniPath(), text); }
inline void RemoveServerIni() { DeleteFileA(ServerIniPath().c_str()); }
inline std::string ReadServerIni() { return ReadFileBytes(ServerIniPath()); }

// The settings file held open without sharing for a scope, so that every write of it fails
// (a read-only attribute would not stop the writes of a test run as root under Wine).
class HeldServerIni {
 public:
  HeldServerIni()
      : file_(CreateFileA(ServerIniPath().c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~HeldServerIni() {
    if (held()) CloseHandle(file_);
  }
  HeldServerIni(const HeldServerIni&) = delete;
  HeldServerIni& operator=(const HeldServerIni&) = delete;
  bool held() const { return file_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE file_;
};

// Whether a box's text names the settings file by its full path (case aside).
inline bool NamesServerIni(const std::wstring& box_text) {
  std::wstring text = box_text, path = Widen(ServerIniPath());
  CharLowerW(text.data());
  CharLowerW(path.data());
  return text.find(path) != std::wstring::npos;
}

// ---- processes ---------------------------------------------------------------------------

// Runs a copy of a program from a temp folder of its own, so that files it keeps beside
// itself (a log file, a memory file) land there and start empty.
class ProgramProcess {
 public:
  ProgramProcess() = default;
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;
  ~ProgramProcess() { Kill(); }

  // program: a build path (Unix or Windows form). Answers whether the process started.
  bool Start(const std::string& program, const std::string& args = "") {
    return Prepare(program) && Launch(args);
  }

  // The two halves of Start, for tests that put files beside the copy before it runs.
  bool Prepare(const std::string& program) { return PrepareIn(program, MakeTempFolder("prog")); }

  // Prepare into a folder the test chose (an existing, empty one).
  bool PrepareIn(const std::string& program, const std::string& folder) {
    std::string src = ToWinePath(program);
    folder_ = folder;
    std::string name = src.substr(src.find_last_of("\\/") + 1);
    exe_ = folder_ + "\\" + name;
    return CopyFileA(src.c_str(), exe_.c_str(), FALSE) != FALSE;
  }

  bool Launch(const std::string& args = "") {
    std::string cmd = "\"" + exe_ + "\"" + (args.empty() ? "" : " " + args);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(exe_.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        folder_.c_str(), &si, &pi))
      return false;
    process_ = pi.hProcess;
    pid_ = pi.dwProcessId;
    thread_id_ = pi.dwThreadId;
    CloseHandle(pi.hThread);
    return true;
  }

  // Waits until the process has a top-level window of the class; answers it or null.
  HWND WaitForWindow(const wchar_t* class_name, std::chrono::milliseconds timeout = 20s) {
    HWND w = nullptr;
    WaitUntil([&] { return (w = FindProcessWindow(pid_, class_name)) != nullptr || !Running(); },
              timeout);
    return w;
  }

  bool Running() const { return process_ && WaitForSingleObject(process_, 0) == WAIT_TIMEOUT; }

  // The exit code once the process has ended within the timeout; nullopt otherwise.
  std::optional<DWORD> WaitExit(std::chrono::milliseconds timeout = 10s) {
    if (!process_) return std::nullopt;
    if (WaitForSingleObject(process_, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0)
      return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_, &code);
    return code;
  }

  void Kill() {
    if (!process_) return;
    if (Running()) {
      TerminateProcess(process_, 1);
      WaitForSingleObject(process_, 10000);
    }
    CloseHandle(process_);
    process_ = nullptr;
  }

  DWORD pid() const { return pid_; }
  DWORD main_thread_id() const { return thread_id_; }
  HANDLE handle() const { return process_; }
  const std::string& folder() const { return folder_; }
  const std::string& exe() const { return exe_; }
  // A file beside the program, by name.
  std::string FileBeside(const std::string& name) const { return folder_ + "\\" + name; }
  // The program's path with its extension replaced (".LOG").
  std::string PathWithExtension(const std::string& ext) const {
    return exe_.substr(0, exe_.find_last_of('.')) + ext;
  }

 private:
  std::string folder_, exe_;
  HANDLE process_ = nullptr;
  DWORD pid_ = 0, thread_id_ = 0;
};

// The server: a ProgramProcess with its main window (ORVANE_SERVER_WINDOW_CLASS).
class ServerProcess : public ProgramProcess {
 public:
  // Starts the server and waits for its main window and its listener. Answers whether both
  // came up; window() is null when the program ended or showed no window in time.
  bool StartServer(const std::string& program) { return Prepare(program) && LaunchServer(); }

  // Launches a prepared copy and waits as StartServer does.
  bool LaunchServer() {
    if (!Launch()) return false;
    window_ = WaitForWindow(ORVANE_SERVER_WINDOW_CLASS);
    if (!window_) return false;
    // The listener is started on the first size message, inside the window's creation, so a
    // found window normally listens already; wait for its child panes to be safe.
    if (!WaitUntil([&] { return UserList() != nullptr && LogMonitor() != nullptr; }, 10s))
      return false;
    WaitIdle();
    return true;
  }

  // Waits until the server has handled what its start-up posted (the first layout and the
  // topmost command) and waits for input. Meaningful once, right after the start.
  void WaitIdle() const {
    WaitForInputIdle(handle(), 10000);
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
  }

  // Gives the server time to handle messages posted a moment ago (a sent message is handled
  // before posted ones, so no message alone can prove that). For checks that nothing changes;
  // a change that is expected is better waited for with WaitUntil.
  void Settle() const {
    DWORD_PTR result = 0;
    SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
    Sleep(150);
    SendMessageTimeoutW(window_, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
  }

  HWND window() const { return window_; }

  // The panes, found by class in creation order: 5 header STATICs, the user list, the
  // splitter STATIC, the log monitor.
  std::vector<HWND> Children(const wchar_t* class_name) const {
    std::vector<HWND> out;
    for (HWND c = FindWindowExW(window_, nullptr, class_name, nullptr); c;
         c = FindWindowExW(window_, c, class_name, nullptr))
      out.push_back(c);
    return out;
  }
  HWND UserList() const {
    auto l = Children(L"ListBox");
    return l.size() >= 1 ? l[0] : nullptr;
  }
  HWND LogMonitor() const {
    auto l = Children(L"ListBox");
    return l.size() >= 2 ? l[1] : nullptr;
  }
  std::vector<HWND> HeaderPanes() const {
    auto s = Children(L"Static");
    if (s.size() < 6) return {};
    return std::vector<HWND>(s.begin(), s.begin() + 5);
  }
  HWND SplitterBar() const {
    auto s = Children(L"Static");
    return s.size() >= 6 ? s[5] : nullptr;
  }

  std::vector<std::wstring> UserRows() const { return ListBoxRows(UserList()); }
  std::vector<std::wstring> LogLines() const { return ListBoxRows(LogMonitor()); }

  // Sends a menu command as the menu or an accelerator would.
  void Command(int id) const { SendMessageW(window_, WM_COMMAND, MAKEWPARAM(id, 0), 0); }
  void PostCommand(int id) const { PostMessageW(window_, WM_COMMAND, MAKEWPARAM(id, 0), 0); }

  // The log file beside the program.
  std::string LogFileText() const { return ReadFileBytes(PathWithExtension(".LOG")); }
  // Its last line, without the time stamp ("" when it holds none): after a failed start, why.
  std::string LastLogFileLine() const {
    const std::string text = LogFileText();
    if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) return "";
    const std::size_t begin = text.rfind("\r\n", text.size() - 3);
    const std::string line =
        text.substr(begin == std::string::npos ? 0 : begin + 2,
                    text.size() - 2 - (begin == std::string::npos ? 0 : begin + 2));
    // " m/d/y hh:mm:ss  message", the hour padded with a blank.
    const std::size_t stamp_end = line.find("  ", line.find(':'));
    return stamp_end == std::string::npos ? line : line.substr(stamp_end + 2);
  }

 private:
  HWND window_ = nullptr;
};

// ---- raw request records over loopback ---------------------------------------------------

class WinsockSession {
 public:
  WinsockSession() { ok_ = WSAStartup(MAKEWORD(2, 2), &data_) == 0; }
  ~WinsockSession() {
    if (ok_) WSACleanup();
  }
  bool ok() const { return ok_; }

 private:
  WSADATA data_{};
  bool ok_ = false;
};

// Builds plain records; Scramble() turns parameter words 1 to 3 into their wire form.
inline orvane::RequestRecord MakeRecord(std::uint16_t kind, std::uint16_t low,
                                        const char* computer = "WS1", const char* user = "alice") {
  orvane::RequestRecord r{};
  r.command = orvane::MakeCommand(kind, low);
  std::strncpy(r.computer_name, computer, orvane::kComputerNameSize - 1);
  std::strncpy(r.user_name, user, orvane::kUserNameSize - 1);
  return r;
}

inline std::string RecordBytes(const orvane::RequestRecord& r) {
  return std::string(reinterpret_cast<const char*>(&r), sizeof r);
}

// A blocking TCP connection to the server on loopback, for one or more records.
class RawClient {
 public:
  RawClient() = default;
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  ~RawClient() { Close(); }

  bool Connect(unsigned short port = orvane::kServerPort, const char* address = "127.0.0.1") {
    Close();
    sock_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (sock_ == INVALID_SOCKET) return false;
    DWORD timeout_ms = 10000;
    setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
               sizeof timeout_ms);
    BOOL nodelay = TRUE;
    setsockopt(sock_, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&nodelay),
               sizeof nodelay);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = inet_addr(address);
    return connect(sock_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }

  bool SendBytes(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      int n = send(sock_, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  bool Send(const orvane::RequestRecord& r) { return SendBytes(RecordBytes(r)); }

  // Receives exactly n bytes; fewer when the peer closed or the receive timed out.
  std::string ReceiveBytes(std::size_t n, DWORD timeout_ms = 10000) {
    setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
               sizeof timeout_ms);
    std::string out;
    char buf[512];
    while (out.size() < n) {
      int want = static_cast<int>(std::min<std::size_t>(sizeof buf, n - out.size()));
      int got = recv(sock_, buf, want, 0);
      if (got <= 0) break;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return out;
  }

  std::optional<orvane::RequestRecord> Receive(DWORD timeout_ms = 10000) {
    std::string b = ReceiveBytes(orvane::kRecordSize, timeout_ms);
    if (b.size() != orvane::kRecordSize) return std::nullopt;
    orvane::RequestRecord r;
    std::memcpy(&r, b.data(), sizeof r);
    return r;
  }

  // True once the server has closed its side (a receive yields 0) within the timeout.
  bool PeerClosed(DWORD timeout_ms = 5000) {
    setsockopt(sock_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout_ms),
               sizeof timeout_ms);
    char c;
    int got = recv(sock_, &c, 1, 0);
    return got == 0 || (got < 0 && WSAGetLastError() == WSAECONNRESET);
  }

  // Closes at once with a reset, as a client that vanishes does.
  void Abort() {
    if (sock_ == INVALID_SOCKET) return;
    linger l{1, 0};
    setsockopt(sock_, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
    Close();
  }

  void Close() {
    if (sock_ != INVALID_SOCKET) closesocket(sock_);
    sock_ = INVALID_SOCKET;
  }

  SOCKET socket_handle() const { return sock_; }

 private:
  SOCKET sock_ = INVALID_SOCKET;
};

// One call as the client library makes it: connect, send one record, receive the answer, close.
inline std::optional<orvane::RequestRecord> Exchange(const orvane::RequestRecord& request) {
  RawClient c;
  if (!c.Connect() || !c.Send(request)) return std::nullopt;
  return c.Receive();
}

// A login with the parameters scrambled as the client library sends them; the answer or nullopt.
inline std::optional<orvane::RequestRecord> Login(std::uint16_t program, const char* computer,
                                                  const char* user) {
  orvane::RequestRecord r = MakeRecord(orvane::CMD_LOGIN, program, computer, user);
  orvane::ScrambleParams(r);
  return Exchange(r);
}

inline std::optional<orvane::RequestRecord> Logout(std::uint16_t index, const char* computer,
                                                   const char* user) {
  orvane::RequestRecord r = MakeRecord(orvane::CMD_LOGOUT, index, computer, user);
  orvane::ScrambleParams(r);
  return Exchange(r);
}

}  // namespace testkit
