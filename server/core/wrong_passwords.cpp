#include "wrong_passwords.h"

#include <algorithm>
#include <cstdio>

namespace orvane {

std::uint32_t WrongPasswords::WaitBefore(std::uint32_t now_ms) const {
  // Unsigned difference: right across the tick's wrap.
  const std::uint32_t since = now_ms - wrong_at_;
  return since >= wait_ ? 0 : wait_ - since;
}

std::optional<std::string> WrongPasswords::Wrong(std::uint32_t now_ms, const SystemTime& now) {
  if (count_ == 0) first_ = now;
  ++count_;
  wrong_at_ = now_ms;
  if (count_ >= kFreeTries) {
    // 0.1 s after the third, 0.2 s after the fourth, ... never more than kLongestWaitMs.
    const std::uint32_t doublings = std::min<std::uint32_t>(count_ - kFreeTries, 15);
    wait_ = std::min<std::uint32_t>(kFirstWaitMs << doublings, kLongestWaitMs);
  }
  if (count_ % kLineEvery != 0) return std::nullopt;
  char line[96];
  std::snprintf(line, sizeof line, "%u wrong administrator passwords since %u:%02u:%02u",
                static_cast<unsigned>(count_), first_.hour, first_.minute, first_.second);
  return std::string(line);
}

}  // namespace orvane
