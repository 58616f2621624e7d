// Wrong administrator passwords, wherever they are typed (the dialogs, the console pipe):
// after kFreeTries in a row each further check waits, the wait doubling from kFirstWaitMs up
// to kLongestWaitMs, so that guessing costs time; a right password ends the run. The caller
// holds the check back for the wait (never the serving thread itself) and writes the line
// this returns for every tenth wrong password of a run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core_interfaces.h"

namespace orvane {

class WrongPasswords {
 public:
  static constexpr std::uint32_t kFreeTries = 3;
  static constexpr std::uint32_t kFirstWaitMs = 100;
  static constexpr std::uint32_t kLongestWaitMs = 30000;
  static constexpr std::uint32_t kLineEvery = 10;

  // Milliseconds the next check is to wait at `now_ms` (a tick that may wrap); 0: none.
  std::uint32_t WaitBefore(std::uint32_t now_ms) const;
  // A check found the password wrong at `now_ms`, local time `now`. Every kLineEvery-th of a
  // run gives the log line "N wrong administrator passwords since h:mm:ss" (the run's first).
  std::optional<std::string> Wrong(std::uint32_t now_ms, const SystemTime& now);
  // A check found it right: the run ends, the next check waits for nothing.
  void Right() { *this = WrongPasswords(); }

  std::uint32_t count() const { return count_; }

 private:
  std::uint32_t count_ = 0;
  SystemTime first_;
  std::uint32_t wrong_at_ = 0;  // tick of the latest wrong one
  std::uint32_t wait_ = 0;      // what the next check waits from wrong_at_
};

}  // namespace orvane
