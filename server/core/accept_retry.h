// The schedule of the listener's retries while its accepts fail. Times are millisecond ticks
// that may wrap (GetTickCount on Windows).
#pragma once

#include <cstdint>

namespace orvane {

// When the listener's accept fails, it is tried again after a short pause that doubles while
// the failures go on, up to a second. Only the first failure of such a run is reported.
class AcceptRetry {
 public:
  static constexpr std::uint32_t kFirstDelayMs = 100;
  static constexpr std::uint32_t kLongestDelayMs = 1000;

  // An accept failed at `now`. True when this failure begins a run (the one to report).
  bool Failed(std::uint32_t now);
  // An accept found the queue empty after the failures: the run is over.
  void Recovered() { failing_ = false; }
  bool Failing() const { return failing_; }
  // A retry is due at `now`.
  bool Due(std::uint32_t now) const;
  std::uint32_t delay_ms() const { return delay_ms_; }

 private:
  bool failing_ = false;
  std::uint32_t due_ = 0;
  std::uint32_t delay_ms_ = 0;
};

}  // namespace orvane
