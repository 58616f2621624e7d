// Helpers of the soak tests and the DLL benchmark: the client library loaded as a host
// application loads it, a watcher that closes (and keeps) the message boxes the library shows
// on a failure, a thread-safe list of faults found by worker threads, the client configuration
// file, the checks of the server's log file, and the Linux process table as Wine shows it.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server_harness.h"
#include "wine_path.h"

namespace soak {

// ---- the client library ------------------------------------------------------------------

using OrvaneCall = long(__stdcall*)(unsigned long, long, long, long, long, long, long, long, long*);

// orvanetcpip.dll, loaded by its full path and called through its one export.
class ClientDll {
 public:
  ClientDll() = default;
  ClientDll(const ClientDll&) = delete;
  ClientDll& operator=(const ClientDll&) = delete;
  ~ClientDll() {
    if (module_) FreeLibrary(module_);
  }

  bool Load(const std::string& path) {
    std::wstring wide = harness::Widen(ToWinePath(path));
    module_ = LoadLibraryExW(wide.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module_) return false;
    call_ = reinterpret_cast<OrvaneCall>(
        reinterpret_cast<void*>(GetProcAddress(module_, "ORVANETCPIP")));
    return call_ != nullptr;
  }

  // One exchange. The ninth argument carries `value` out and brings the answer's value back.
  long Call(std::uint32_t command, std::uint32_t p1, std::uint32_t p2, std::uint32_t p3,
            std::uint32_t p4, std::uint32_t p5, std::uint32_t port, std::uint32_t& value) const {
    long v = static_cast<long>(value);
    long r = call_(command, static_cast<long>(p1), static_cast<long>(p2), static_cast<long>(p3),
                   static_cast<long>(p4), static_cast<long>(p5), static_cast<long>(port),
                   0x7EADBEEF, &v);
    value = static_cast<std::uint32_t>(v);
    return r;
  }

 private:
  HMODULE module_ = nullptr;
  OrvaneCall call_ = nullptr;
};

// ---- faults found on worker threads -------------------------------------------------------

// Worker threads note what went wrong here; the test's own thread reports it.
class Faults {
 public:
  void Add(std::string what) {
    std::lock_guard<std::mutex> lock(mutex_);
    list_.push_back(std::move(what));
  }
  std::vector<std::string> All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_;
  }
  // All faults as one text, at most `limit` of them, for a failure message.
  std::string Text(std::size_t limit = 20) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string out;
    for (std::size_t i = 0; i < list_.size() && i < limit; ++i) out += "\n  " + list_[i];
    if (list_.size() > limit)
      out += "\n  ... and " + std::to_string(list_.size() - limit) + " more";
    return out;
  }
  std::size_t Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return list_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> list_;
};

inline std::string Hex(std::uint32_t v) {
  char buf[16];
  wsprintfA(buf, "0x%08X", v);
  return buf;
}

// ---- message boxes of this process ---------------------------------------------------------

// The client library reports every failure in a message box and waits until it is closed. A
// soak run must not hang on one: this watcher closes every box of this process and keeps
// caption and text, so that the test can report them.
class BoxCloser {
 public:
  BoxCloser() = default;
  BoxCloser(const BoxCloser&) = delete;
  BoxCloser& operator=(const BoxCloser&) = delete;
  ~BoxCloser() { Stop(); }

  void Start() {
    stop_ = false;
    thread_ = std::thread([this] {
      while (!stop_) {
        CloseAll();
        Sleep(50);
      }
      CloseAll();
    });
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  std::vector<std::string> Seen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }

 private:
  void CloseAll() {
    for (int i = 0; i < 64; ++i) {
      HWND box = harness::FindProcessWindow(GetCurrentProcessId(), L"#32770");
      if (!box) return;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(harness::Narrow(harness::WindowText(box)) + ": " +
                        harness::Narrow(harness::MessageBoxText(box)));
      }
      harness::PressButton(box, IDOK);
      harness::WaitUntil([&] { return !IsWindow(box); }, std::chrono::milliseconds(3000));
    }
  }

  std::atomic<bool> stop_{false};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> seen_;
};

// ---- the client configuration file --------------------------------------------------------

inline std::string ClientIniPath() { return harness::WindowsDirFile("ORVANETCPIP.INI"); }

inline void WriteClientIni(const std::string& ip) {
  harness::WriteFileBytes(ClientIniPath(), "[Server IP Address]\r\nIP=" + ip + "\r\n");
}

inline void RemoveClientIni() { DeleteFileA(ClientIniPath().c_str()); }

// The names the client library puts into its requests, found the way it finds them.
inline std::string LibraryComputerName() {
  char name[16];
  DWORD size = sizeof name;
  return GetComputerNameA(name, &size) ? name : "Unknown";
}

inline std::string LibraryUserName() {
  char name[21];
  DWORD size = sizeof name;
  return GetUserNameA(name, &size) ? name : "Unknown";
}

// ---- the log file --------------------------------------------------------------------------

// The message of a log line, after its time stamp " M/D/YYYY HH:MM:SS  " (hour right-aligned
// in two characters); nullopt when the line does not begin with a whole time stamp.
inline std::optional<std::string> LogMessage(const std::string& line) {
  std::size_t i = 0;
  auto digits = [&](std::size_t min, std::size_t max) {
    std::size_t start = i;
    while (i < line.size() && i - start < max && line[i] >= '0' && line[i] <= '9') ++i;
    return i - start >= min;
  };
  auto literal = [&](char c) {
    if (i < line.size() && line[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  if (!literal(' ') || !digits(1, 2) || !literal('/') || !digits(1, 2) || !literal('/') ||
      !digits(4, 4) || !literal(' '))
    return std::nullopt;
  if (i < line.size() && line[i] == ' ') {
    ++i;
    if (!digits(1, 1)) return std::nullopt;
  } else if (!digits(2, 2)) {
    return std::nullopt;
  }
  if (!literal(':') || !digits(2, 2) || !literal(':') || !digits(2, 2) || !literal(' ') ||
      !literal(' '))
    return std::nullopt;
  if (i >= line.size()) return std::nullopt;
  return line.substr(i);
}

// The log file split into messages, with every way in which it is not a clean sequence of
// whole lines ending in CR LF.
struct LogFileCheck {
  std::vector<std::string> messages;
  std::vector<std::string> faults;

  std::size_t Count(const std::string& message) const {
    std::size_t n = 0;
    for (const std::string& m : messages) n += m == message;
    return n;
  }
  std::size_t CountEndingWith(const std::string& tail) const {
    std::size_t n = 0;
    for (const std::string& m : messages)
      n += m.size() >= tail.size() && m.compare(m.size() - tail.size(), tail.size(), tail) == 0;
    return n;
  }
  std::size_t CountStartingWith(const std::string& head) const {
    std::size_t n = 0;
    for (const std::string& m : messages) n += m.compare(0, head.size(), head) == 0;
    return n;
  }
};

// Checks each line against the time stamp and the messages the server writes while it serves
// requests (start, shutdown, logins, logouts); anything else is a torn or foreign line.
inline LogFileCheck CheckLogFile(const std::string& bytes) {
  LogFileCheck check;
  if (bytes.empty()) {
    check.faults.push_back("the log file is empty or missing");
    return check;
  }
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) {
      check.faults.push_back("last line without CR LF: \"" + bytes.substr(pos) + "\"");
      break;
    }
    std::string line = bytes.substr(pos, end - pos);
    pos = end + 2;
    if (line.find_first_of("\r\n") != std::string::npos) {
      check.faults.push_back("a lone CR or LF inside: \"" + line + "\"");
      continue;
    }
    auto message = LogMessage(line);
    if (!message) {
      check.faults.push_back("no time stamp: \"" + line + "\"");
      continue;
    }
    const std::string& m = *message;
    auto ends_with = [&](const char* tail) {
      std::string t = tail;
      return m.size() > t.size() && m.compare(m.size() - t.size(), t.size(), t) == 0;
    };
    bool known = m == "ORVANE-SERVER START" || m == "Box closed" ||
                 (m.rfind("\\\\", 0) == 0 &&
                  (ends_with(" logged in successfully") || ends_with(" logged out successfully")));
    if (!known) check.faults.push_back("unexpected message: \"" + m + "\"");
    check.messages.push_back(m);
  }
  return check;
}

inline std::string LoginLine(const std::string& computer, const std::string& user) {
  return "\\\\" + computer + "\\" + user + " logged in successfully";
}

inline std::string LogoutLine(const std::string& computer, const std::string& user) {
  return "\\\\" + computer + "\\" + user + " logged out successfully";
}

// ---- the Linux process table under Wine ---------------------------------------------------
//
// Under Wine, drive Z: is the Unix root, so the process table is Z:\proc. Paths are resolved
// by wineserver: "Z:\proc\self" names wineserver, not the caller, so processes are found by
// their program name and their WINEPREFIX. On Windows nothing is found and the callers skip.

// The Unix process of this Wine prefix whose program (the first word of its command line)
// contains `needle`; "" when none.
inline std::string FindUnixProcess(const std::string& needle) {
  char prefix[MAX_PATH] = {};
  if (!GetEnvironmentVariableA("WINEPREFIX", prefix, MAX_PATH)) return {};
  const std::string own_prefix = std::string("WINEPREFIX=") + prefix;
  std::string found;
  WIN32_FIND_DATAA entry;
  HANDLE h = FindFirstFileA("Z:\\proc\\*", &entry);
  if (h == INVALID_HANDLE_VALUE) return {};
  do {
    const std::string pid = entry.cFileName;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string program = harness::ReadFileBytes("Z:\\proc\\" + pid + "\\cmdline");
    program = program.substr(0, program.find('\0'));
    if (program.find(needle) == std::string::npos) continue;
    std::string env_block = harness::ReadFileBytes("Z:\\proc\\" + pid + "\\environ");
    std::size_t at = env_block.find(own_prefix);
    if (at == std::string::npos || (at > 0 && env_block[at - 1] != '\0')) continue;
    std::size_t end = at + own_prefix.size();
    if (end < env_block.size() && env_block[end] != '\0') continue;
    found = pid;
    break;
  } while (FindNextFileA(h, &entry));
  FindClose(h);
  return found;
}

// User plus system time of a Unix process so far, in microseconds; -1 when it cannot be read.
inline double UnixCpuMicroseconds(const std::string& pid) {
  std::string stat = harness::ReadFileBytes("Z:\\proc\\" + pid + "\\stat");
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // After the command name: state (field 3) ... utime (field 14), stime (field 15).
  std::vector<std::string> fields;
  for (std::size_t i = close + 2; i < stat.size();) {
    std::size_t sp = stat.find(' ', i);
    if (sp == std::string::npos) sp = stat.size();
    fields.push_back(stat.substr(i, sp - i));
    i = sp + 1;
  }
  if (fields.size() < 13) return -1;
  constexpr double kMicrosecondsPerTick = 1e6 / 100;  // USER_HZ is 100 on Linux
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) * kMicrosecondsPerTick;
}

}  // namespace soak
