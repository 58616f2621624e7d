#include "search_responder.h"

#include "search_datagram.h"

namespace orvane {

SearchLimiter::Source& SearchLimiter::SourceFor(std::uint32_t address, std::uint32_t now_ms,
                                                bool& quiet) {
  // Multiplicative hashing of the salted address: its top bits pick the set.
  const std::uint32_t hash = (address ^ salt_) * 0x9E3779B1u;
  Source* const set = &sources_[(hash >> 23) % kSets * kWays];
  Source* oldest = &set[0];
  for (std::size_t i = 0; i < kWays; ++i) {
    Source& s = set[i];
    if (s.used && s.address == address) {
      quiet = now_ms - s.last_seen >= kQuietMs;
      return s;
    }
    if (!s.used) {
      oldest = &s;
      break;
    }
    if (now_ms - s.last_seen > now_ms - oldest->last_seen) oldest = &s;
  }
  quiet = !oldest->used || now_ms - oldest->last_seen >= kQuietMs;
  *oldest = Source{true, address, now_ms, TokenBucket(kSourceBurst, kSourceMsPerToken, now_ms)};
  return *oldest;
}

bool SearchLimiter::Admit(std::uint32_t source, std::uint32_t now_ms) {
  if (!started_) {
    busy_ = TokenBucket(kBusyBurst, kBusyMsPerToken, now_ms);
    quiet_ = TokenBucket(kQuietBurst, kQuietMsPerToken, now_ms);
    started_ = true;
  }
  bool quiet = false;
  Source& s = SourceFor(source, now_ms, quiet);
  s.last_seen = now_ms;
  // A quiet source takes from the busy share too once its own is spent (many workstations
  // searching at once); a busy one never from the quiet share.
  TokenBucket& share = quiet && quiet_.Available(now_ms) != 0 ? quiet_ : busy_;
  // Neither bucket loses a token when the other holds the answer back.
  if (s.bucket.Available(now_ms) == 0 || share.Available(now_ms) == 0) return false;
  s.bucket.Take(now_ms);
  share.Take(now_ms);
  return true;
}

std::optional<std::uint32_t> JudgeSearch(const unsigned char* data, std::size_t size,
                                         std::uint32_t source, std::uint32_t now_ms,
                                         const AllowList& allow, SearchLimiter& limiter,
                                         SearchCounts& counts) {
  const std::optional<std::uint32_t> nonce = search::DecodeSearch(data, size);
  if (!nonce) {
    ++counts.malformed;
    return std::nullopt;
  }
  if (!allow.Permits(source)) {
    ++counts.not_allowed;
    return std::nullopt;
  }
  if (!limiter.Admit(source, now_ms)) {
    ++counts.limited;
    return std::nullopt;
  }
  return nonce;
}

}  // namespace orvane
