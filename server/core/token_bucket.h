// A token bucket on a millisecond tick that may wrap: the rate limits of the search's answers
// and of the status page's requests.
#pragma once

#include <cstdint>

namespace orvane {

// Up to `burst` tokens, one more every `ms_per_token` milliseconds.
class TokenBucket {
 public:
  TokenBucket() = default;
  TokenBucket(std::uint32_t burst, std::uint32_t ms_per_token, std::uint32_t now_ms)
      : burst_(burst), ms_per_token_(ms_per_token), tokens_(burst), since_(now_ms) {}
  // Tokens held at `now_ms`.
  std::uint32_t Available(std::uint32_t now_ms);
  // Takes one token if there is one.
  bool Take(std::uint32_t now_ms);

 private:
  std::uint32_t burst_ = 0;
  std::uint32_t ms_per_token_ = 1;
  std::uint32_t tokens_ = 0;
  std::uint32_t since_ = 0;  // the tick the tokens were counted at (less any part-token)
};

inline std::uint32_t TokenBucket::Available(std::uint32_t now_ms) {
  // Unsigned difference: right across the tick's wrap. A tick that seems to go back more than
  // half the range is a bucket left alone that long: full.
  const std::uint32_t elapsed = now_ms - since_;
  if (elapsed >= 0x80000000u) {
    tokens_ = burst_;
    since_ = now_ms;
    return tokens_;
  }
  const std::uint32_t gained = elapsed / ms_per_token_;
  if (gained >= burst_ - tokens_) {
    tokens_ = burst_;
    since_ = now_ms;
  } else {
    tokens_ += gained;
    since_ += gained * ms_per_token_;  // the part-token carries over
  }
  return tokens_;
}

inline bool TokenBucket::Take(std::uint32_t now_ms) {
  if (Available(now_ms) == 0) return false;
  --tokens_;
  return true;
}

}  // namespace orvane
