#include "accept_retry.h"

#include <algorithm>

namespace orvane {

bool AcceptRetry::Failed(std::uint32_t now) {
  const bool first = !failing_;
  delay_ms_ = first ? kFirstDelayMs : std::min(delay_ms_ * 2, kLongestDelayMs);
  failing_ = true;
  due_ = now + delay_ms_;
  return first;
}

bool AcceptRetry::Due(std::uint32_t now) const {
  // Signed difference: right across a wrap of the tick.
  return failing_ && static_cast<std::int32_t>(now - due_) >= 0;
}

}  // namespace orvane
