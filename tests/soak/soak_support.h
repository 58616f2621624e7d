// Helpers of the soak tests: a thread-safe list of faults found by worker threads, the names
// the client library sends, and the checks of the server's log file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>
#include "win32_thread.h"

namespace soak {

// ---- faults found on worker threads -------------------------------------------------------

// Worker threads note what went wrong here; the test's own thread reports it.
class Faults {
 public:
  void Add(std::string what) {
    std::lock_guard<harness::Mutex> lock(mutex_);
    list_.push_back(std::move(what));
  }
  std::vector<std::string> All() const {
    std::lock_guard<harness::Mutex> lock(mutex_);
    return list_;
  }
  // All faults as one text, at most `limit` of them, for a failure message.
  std::string Text(std::size_t limit = 20) const {
    std::lock_guard<harness::Mutex> lock(mutex_);
    std::string out;
    for (std::size_t i = 0; i < list_.size() && i < limit; ++i) out += "\n  " + list_[i];
    if (list_.size() > limit)
      out += "\n  ... and " + std::to_string(list_.size() - limit) + " more";
    return out;
  }
  std::size_t Count() const {
    std::lock_guard<harness::Mutex> lock(mutex_);
    return list_.size();
  }

 private:
  mutable harness::Mutex mutex_;
  std::vector<std::string> list_;
};

// What each worker thread waits for at this moment, so that a load that does not end names
// the answers that did not come.
class Progress {
 public:
  explicit Progress(std::size_t workers) : doing_(workers) {}
  void Set(std::size_t worker, std::string what) {
    std::lock_guard<harness::Mutex> lock(mutex_);
    doing_[worker] = std::move(what);
  }
  std::string Text(std::size_t worker) const {
    std::lock_guard<harness::Mutex> lock(mutex_);
    return doing_[worker];
  }

 private:
  mutable harness::Mutex mutex_;
  std::vector<std::string> doing_;
};

inline std::string Hex(std::uint32_t v) {
  char buf[16];
  wsprintfA(buf, "0x%08X", v);
  return buf;
}

// ---- the client library's names ---------------------------------------------------------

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

// The end of the line of a login undone because its answer could not be sent.
constexpr char kLoginUndone[] = " is logged out again: the answer to its login could not be sent";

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
                  (ends_with(" logged in successfully") || ends_with(" logged out successfully") ||
                   ends_with(kLoginUndone)));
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

}  // namespace soak
