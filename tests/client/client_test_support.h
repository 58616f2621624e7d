// Test helpers shared by the client-side test programs (Windows, run under Wine):
//  - BoxWatcher: finds the message boxes of this process, records caption, text, owner and
//    buttons, and closes them, so calls that show a box can be checked and return;
//  - FakeServer: a listener on 127.0.0.1:7109 whose behaviour per connection the test gives;
//  - INI helpers for ORVANETCPIP.INI in the Windows directory.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "orvane_version.h"
#include "request_record.h"

namespace clienttest {

inline std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(n, L'\0');
  MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

inline std::string Narrow(const std::wstring& s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

inline std::wstring WindowText(HWND hwnd) {
  int n = GetWindowTextLengthW(hwnd);
  std::wstring s(n + 1, L'\0');
  n = GetWindowTextW(hwnd, s.data(), n + 1);
  s.resize(n > 0 ? n : 0);
  return s;
}

inline std::wstring ClassName(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

// ---------------------------------------------------------------------------------------------
// Message boxes

struct BoxRecord {
  std::wstring caption;
  std::wstring text;
  HWND owner = nullptr;
  int buttons = 0;    // visible push buttons
  bool icon = false;  // a visible icon control
  long probe = 0;     // what the probe function returned when the box was seen
};

// Watches the top-level dialog windows of one process (this one by default) and closes every
// message box it sees with its OK button, after recording it. Boxes are recorded only once
// visible, that is after their text has been set.
class BoxWatcher {
 public:
  explicit BoxWatcher(DWORD process = GetCurrentProcessId()) : process_(process) {
    thread_ = std::thread([this] { Run(); });
  }
  ~BoxWatcher() {
    stop_ = true;
    thread_.join();
  }
  BoxWatcher(const BoxWatcher&) = delete;
  BoxWatcher& operator=(const BoxWatcher&) = delete;

  // Called on the watcher's thread when a box is seen, before it is closed.
  void SetProbe(std::function<long()> probe) {
    std::lock_guard<std::mutex> lock(mutex_);
    probe_ = std::move(probe);
  }
  // Boxes seen since the last Take.
  std::vector<BoxRecord> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<BoxRecord> out;
    out.swap(boxes_);
    return out;
  }
  // Waits until at least `count` boxes were seen since the last Take (or the time is over).
  bool WaitFor(std::size_t count, DWORD timeout_ms = 10000) {
    DWORD start = GetTickCount();
    while (GetTickCount() - start < timeout_ms) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (boxes_.size() >= count) return true;
      }
      Sleep(10);
    }
    return false;
  }

 private:
  struct ChildInfo {
    std::wstring text;
    int buttons = 0;
    bool icon = false;
  };

  static BOOL CALLBACK OnChild(HWND child, LPARAM param) {
    auto* info = reinterpret_cast<ChildInfo*>(param);
    if (!IsWindowVisible(child)) return TRUE;
    std::wstring cls = ClassName(child);
    LONG style = GetWindowLongW(child, GWL_STYLE);
    if (_wcsicmp(cls.c_str(), L"Static") == 0) {
      if ((style & SS_TYPEMASK) == SS_ICON) {
        // The box keeps its icon control; it shows an icon only when one was asked for.
        if (SendMessageW(child, STM_GETICON, 0, 0) != 0) info->icon = true;
      } else if (info->text.empty()) {
        info->text = WindowText(child);
      }
    } else if (_wcsicmp(cls.c_str(), L"Button") == 0) {
      ++info->buttons;
    }
    return TRUE;
  }

  static BOOL CALLBACK OnTopLevel(HWND hwnd, LPARAM param) {
    reinterpret_cast<BoxWatcher*>(param)->Consider(hwnd);
    return TRUE;
  }

  void Consider(HWND hwnd) {
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid != process_ || !IsWindowVisible(hwnd) || ClassName(hwnd) != L"#32770") return;
    if (handled_.count(hwnd)) return;
    // A message box has no edit control; other dialogs of the process are left alone.
    if (FindWindowExW(hwnd, nullptr, L"Edit", nullptr) != nullptr) return;
    BoxRecord box;
    box.caption = WindowText(hwnd);
    box.owner = GetWindow(hwnd, GW_OWNER);
    ChildInfo info;
    EnumChildWindows(hwnd, OnChild, reinterpret_cast<LPARAM>(&info));
    box.text = info.text;
    box.buttons = info.buttons;
    box.icon = info.icon;
    std::function<long()> probe;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      probe = probe_;
    }
    if (probe) box.probe = probe();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      boxes_.push_back(box);
    }
    handled_.insert(hwnd);
    HWND ok = GetDlgItem(hwnd, IDOK);
    if (ok != nullptr) {
      DWORD_PTR ignored;
      SendMessageTimeoutW(ok, BM_CLICK, 0, 0, SMTO_NORMAL, 5000, &ignored);
    } else {
      PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
    }
  }

  void Run() {
    while (!stop_) {
      EnumWindows(OnTopLevel, reinterpret_cast<LPARAM>(this));
      for (auto it = handled_.begin(); it != handled_.end();) {
        it = IsWindow(*it) ? std::next(it) : handled_.erase(it);
      }
      Sleep(10);
    }
  }

  DWORD process_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<BoxRecord> boxes_;
  std::function<long()> probe_;
  std::set<HWND> handled_;  // only touched by the watcher's thread
  std::thread thread_;
};

// ---------------------------------------------------------------------------------------------
// A server stand-in on 127.0.0.1:7109

// Receives exactly one request record; false when the peer closed or failed first.
inline bool ReadRecord(SOCKET s, orvane::RequestRecord& record) {
  char* p = reinterpret_cast<char*>(&record);
  int have = 0;
  while (have < static_cast<int>(sizeof record)) {
    int got = recv(s, p + have, static_cast<int>(sizeof record) - have, 0);
    if (got <= 0) return false;
    have += got;
  }
  return true;
}

inline bool SendBytes(SOCKET s, const void* data, int size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    int sent = send(s, p, size, 0);
    if (sent == SOCKET_ERROR) return false;
    p += sent;
    size -= sent;
  }
  return true;
}

// Waits until the peer has closed its side (recv yields 0 or fails).
inline void WaitPeerClose(SOCKET s) {
  char buffer[128];
  while (recv(s, buffer, sizeof buffer, 0) > 0) {
  }
}

// What the real server does to every record before it answers, with the given outcome.
inline orvane::RequestRecord Answer(orvane::RequestRecord r, std::uint32_t result,
                                    std::uint32_t value) {
  orvane::UnscrambleParams(r);
  r.port = 3;
  r.command = orvane::CommandLow(r.command);
  r.value = value;
  r.result = result;
  return r;
}

class FakeServer {
 public:
  using Serve = std::function<void(FakeServer&, SOCKET)>;
  // `serve` runs on a thread of its own for each accepted connection; the connection is closed
  // when it returns.
  explicit FakeServer(Serve serve) : serve_(std::move(serve)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    BOOL yes = TRUE;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes),
               sizeof yes);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(orvane::kServerPort);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    listening_ = listener_ != INVALID_SOCKET &&
                 bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(listener_, SOMAXCONN) == 0;
    accept_thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~FakeServer() {
    stop_ = true;
    accept_thread_.join();
    for (auto& t : connections_) t.join();
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
    WSACleanup();
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  bool Listening() const { return listening_; }
  int Accepted() const { return accepted_; }
  int Finished() const { return finished_; }

  // Requests that the serve functions recorded through Record().
  void Record(const orvane::RequestRecord& r) {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(r);
  }
  std::vector<orvane::RequestRecord> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  void AcceptLoop() {
    while (!stop_ && listening_) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(listener_, &set);
      timeval wait = {0, 20000};
      if (select(0, &set, nullptr, nullptr, &wait) <= 0) continue;
      SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) continue;
      ++accepted_;
      connections_.emplace_back([this, s] {
        serve_(*this, s);
        closesocket(s);
        ++finished_;
      });
    }
  }

  Serve serve_;
  SOCKET listener_ = INVALID_SOCKET;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> finished_{0};
  std::mutex mutex_;
  std::vector<orvane::RequestRecord> requests_;
  std::vector<std::thread> connections_;  // only touched by the accept thread and the destructor
  std::thread accept_thread_;
};

// ---------------------------------------------------------------------------------------------
// Version resources

struct FileVersion {
  DWORD major = 0, minor = 0, patch = 0;
  std::wstring text;  // the "FileVersion" string
};

inline FileVersion ReadFileVersion(const std::wstring& path) {
  FileVersion v;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return v;
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return v;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed) {
    v.major = HIWORD(fixed->dwFileVersionMS);
    v.minor = LOWORD(fixed->dwFileVersionMS);
    v.patch = HIWORD(fixed->dwFileVersionLS);
  }
  wchar_t* text = nullptr;
  if (VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\FileVersion",
                     reinterpret_cast<void**>(&text), &len) &&
      text)
    v.text = text;
  return v;
}

// The version resource of a built file carries the project's one version number.
inline void ExpectProjectVersion(const std::wstring& path) {
  FileVersion v = ReadFileVersion(path);
  EXPECT_EQ(v.major, static_cast<DWORD>(ORVANE_VERSION_MAJOR));
  EXPECT_EQ(v.minor, static_cast<DWORD>(ORVANE_VERSION_MINOR));
  EXPECT_EQ(v.patch, static_cast<DWORD>(ORVANE_VERSION_PATCH));
  EXPECT_EQ(Narrow(v.text), ORVANE_VERSION_STRING);
}

// ---------------------------------------------------------------------------------------------
// ORVANETCPIP.INI

constexpr char kIniName[] = "ORVANETCPIP.INI";
constexpr char kIpSection[] = "Server IP Address";
constexpr char kHostSection[] = "Server Name";
constexpr char kMissing[] = "<missing>";

inline std::string IniPath() {
  char dir[MAX_PATH] = {};
  GetWindowsDirectoryA(dir, MAX_PATH);
  return std::string(dir) + "\\" + kIniName;
}

// The raw bytes of the file, or kMissing when there is none.
inline std::string ReadIniFile() {
  HANDLE f = CreateFileA(IniPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return kMissing;
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(f, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(f);
  return out;
}

inline void WriteIniFile(const std::string& text) {
  HANDLE f = CreateFileA(IniPath().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
}

// A key's value from the raw text of a profile file, or kMissing: a small reader of its own, so
// that a file another process wrote is read as it is on disk.
inline std::string IniValue(const std::string& file, const std::string& section,
                            const std::string& key) {
  std::string current;
  std::size_t pos = 0;
  while (pos < file.size()) {
    std::size_t end = file.find('\n', pos);
    if (end == std::string::npos) end = file.size();
    std::string line = file.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (_stricmp(current.c_str(), section.c_str()) == 0 &&
        _stricmp(line.substr(0, eq).c_str(), key.c_str()) == 0)
      return line.substr(eq + 1);
  }
  return kMissing;
}

inline bool IniHasSection(const std::string& file, const std::string& section) {
  std::string wanted = "[" + section + "]";
  return file.find(wanted) != std::string::npos;
}

}  // namespace clienttest
