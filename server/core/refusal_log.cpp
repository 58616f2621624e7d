/*
 * Remembers for each address the tick of its last logged refusal, and prunes only when a new
 * address finds the book full.
 */
#include "refusal_log.h"

namespace orvane {

bool RefusalLog::ShouldLog(std::uint32_t address, std::uint32_t now_ms) {
  auto it = logged_at_.find(address);
  if (it != logged_at_.end()) {
    // The stored tick stays as it is, so steady refusals cannot put off the next line.
    if (now_ms - it->second < kQuietMs) return false;  // unsigned: right across a wrap
    it->second = now_ms;
    return true;
  }
  if (logged_at_.size() >= kCapacity) {
    Prune(now_ms);
    if (logged_at_.size() >= kCapacity) return false;
  }
  logged_at_.emplace(address, now_ms);
  return true;
}

void RefusalLog::Prune(std::uint32_t now_ms) {
  for (auto it = logged_at_.begin(); it != logged_at_.end();) {
    if (now_ms - it->second >= kQuietMs) {
      it = logged_at_.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace orvane
