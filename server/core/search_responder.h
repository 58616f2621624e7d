// The server's side of the search on UDP port 7109 (search_datagram.h), free of the platform:
// which datagrams get an answer. Answers are rate-limited per source address and in total, so
// that neither one workstation nor a flood from forged addresses makes the server send much,
// and a share of the total is kept for sources that are not flooding.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "allow_list.h"
#include "token_bucket.h"

namespace orvane {

// The answers' rate limit, a fixed amount of state whatever arrives. Per source address a
// bucket of kSourceBurst answers refilled at one per kSourceMsPerToken, in a table of kSources
// addresses (kWays to a set chosen by a salted hash; a newcomer takes the place of the one of
// its set seen longest ago). For all sources together two buckets: the quiet share, drawn on
// by a source that is new or silent for kQuietMs (and the busy share once that is spent), and
// the busy share, drawn on by the others.
// A flood, forged sources included, soon counts as busy and spends the busy share only, so a
// workstation that searches now and then is still answered. A newcomer that pushes out a
// source heard from within kQuietMs counts as busy: a flood from more addresses than a set
// holds cannot pass for quiet by pushing itself out.
class SearchLimiter {
 public:
  static constexpr std::size_t kWays = 8;
  static constexpr std::size_t kSets = 512;
  static constexpr std::size_t kSources = kWays * kSets;
  static constexpr std::uint32_t kSourceBurst = 8;
  static constexpr std::uint32_t kSourceMsPerToken = 250;  // 4 answers a second
  static constexpr std::uint32_t kQuietMs = 1000;
  static constexpr std::uint32_t kBusyBurst = 48;
  static constexpr std::uint32_t kBusyMsPerToken = 20;  // 50 answers a second
  static constexpr std::uint32_t kQuietBurst = 16;
  static constexpr std::uint32_t kQuietMsPerToken = 80;  // 12.5 answers a second

  // `salt` varies the sets addresses fall into, so that no one can aim a flood at the set of
  // a given workstation without knowing it.
  explicit SearchLimiter(std::uint32_t salt = 0) : salt_(salt) {}
  // True when an answer to `source` may go out now; it is then counted.
  bool Admit(std::uint32_t source, std::uint32_t now_ms);

 private:
  struct Source {
    bool used = false;
    std::uint32_t address = 0;
    std::uint32_t last_seen = 0;
    TokenBucket bucket;
  };
  // The entry of `address` (made if need be) and whether the source counts as quiet.
  Source& SourceFor(std::uint32_t address, std::uint32_t now_ms, bool& quiet);

  std::uint32_t salt_ = 0;
  std::array<Source, kSources> sources_{};
  bool started_ = false;
  TokenBucket busy_;
  TokenBucket quiet_;
};

// What became of the datagrams that got no answer, for a count in the log now and then.
struct SearchCounts {
  std::uint32_t malformed = 0;
  std::uint32_t not_allowed = 0;
  std::uint32_t limited = 0;
  bool Any() const { return malformed != 0 || not_allowed != 0 || limited != 0; }
};

// Decides on one datagram from `source` (host byte order): the search's nonce when it is to be
// answered; nullopt, counted in `counts`, when it is malformed, its source is not allowed, or
// the rate limit holds it back.
std::optional<std::uint32_t> JudgeSearch(const unsigned char* data, std::size_t size,
                                         std::uint32_t source, std::uint32_t now_ms,
                                         const AllowList& allow, SearchLimiter& limiter,
                                         SearchCounts& counts);

}  // namespace orvane
