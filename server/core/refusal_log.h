// The book that keeps the log of refused connections short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace orvane {

// Refused connections are logged once per address and then not again for an hour, so that a
// flood of attempts cannot flood the log. The book is bounded: while it holds kCapacity
// addresses refused within the hour, refusals from further addresses are not logged.
class RefusalLog {
 public:
  static constexpr std::uint32_t kQuietMs = 60u * 60u * 1000u;
  static constexpr std::size_t kCapacity = 4096;

  // True when this refusal is to be logged: the address's first, or the first an hour or
  // more after the last one logged. now_ms is a millisecond tick that may wrap.
  bool ShouldLog(std::uint32_t address, std::uint32_t now_ms);
  // Forgets the addresses whose last logged refusal is an hour or more old.
  void Prune(std::uint32_t now_ms);
  std::size_t size() const { return logged_at_.size(); }

 private:
  std::unordered_map<std::uint32_t, std::uint32_t> logged_at_;
};

}  // namespace orvane
