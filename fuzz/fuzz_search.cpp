// libFuzzer target: the server search's datagrams and the answers' rate limit.
// The input is taken as a datagram, then as a run of (source, time step) pairs for the
// limiter. Aborts when a decoded datagram does not encode back to the same bytes, or when the
// limiter lets more answers through than its two shares hold together.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "allow_list.h"
#include "search_datagram.h"
#include "search_responder.h"

using namespace orvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (const auto nonce = search::DecodeSearch(data, size)) {
    const search::Datagram d = search::EncodeSearch(*nonce);
    if (std::memcmp(d.data(), data, size) != 0) std::abort();
  }
  if (const auto answer = search::DecodeAnswer(data, size)) {
    const search::Datagram d = search::EncodeAnswer(*answer);
    if (std::memcmp(d.data(), data, size) != 0) std::abort();
  }

  // Four bytes a datagram: the source's low 16 bits (enough addresses to fill the table's sets
  // and push each other out) and the milliseconds since the one before.
  SearchLimiter limiter(size > 0 ? data[0] * 0x01010101u : 0);
  SearchCounts counts;
  const AllowList everyone;
  const search::Datagram search = search::EncodeSearch(1);
  std::uint32_t now = 0xFFFFF000u;  // the tick wraps within the run
  const std::uint32_t start = now;
  std::uint64_t answered = 0;
  for (std::size_t i = 0; i + 4 <= size; i += 4) {
    now += static_cast<std::uint32_t>(data[i + 2] | (data[i + 3] << 8)) % 300;
    const std::uint32_t source = 0x0A000000u | data[i] | (data[i + 1] << 8);
    if (JudgeSearch(search.data(), search.size(), source, now, everyone, limiter, counts))
      ++answered;
  }
  const std::uint64_t most = SearchLimiter::kBusyBurst + SearchLimiter::kQuietBurst +
                             (now - start) / SearchLimiter::kBusyMsPerToken +
                             (now - start) / SearchLimiter::kQuietMsPerToken;
  if (answered > most || counts.malformed != 0) std::abort();
  return 0;
}
