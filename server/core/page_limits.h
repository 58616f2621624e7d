// The status page's bounds that need no socket: how many connections one address may hold,
// which connection gives way when every slot is taken, and each address's request rate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "token_bucket.h"

namespace orvane {

// Page connections open at once, and of them from one address.
constexpr std::size_t kMaxWebConnections = 32;
constexpr std::size_t kWebConnectionsPerAddress = 4;

// An open page connection as the choice below sees it.
struct PageSlot {
  std::uint32_t address = 0;
  std::uint32_t opened = 0;  // tick
  bool whole_request = false;  // its head is read and it is being answered (not held back)
};

// What becomes of a newcomer: taken, refused (closed at once), or taken once slot `victim`
// is closed for it.
struct SlotDecision {
  enum Kind { kAdmit, kRefuse, kAdmitAfterClosing } kind = kAdmit;
  std::size_t victim = 0;
};

// A newcomer from `address` at `now`, given the open connections: refused when its address
// already holds kWebConnectionsPerAddress; taken while fewer than kMaxWebConnections are open;
// otherwise taken in place of the connection open longest that has not sent a whole request
// (a slow sender gives way, an answer under way never), and refused when there is none.
SlotDecision PlaceNewcomer(const std::vector<PageSlot>& slots, std::uint32_t address,
                           std::uint32_t now);

// The requests of one address: a bucket of kBurst refilled at one per kMsPerToken, kept for
// kAddresses addresses (a newcomer takes the place of the one seen longest ago). A page load
// is four requests and an open page one every 2 seconds, so a few pages from one PC are never
// held back; a flood from one address is answered 429 beyond the rate.
class PageRequestLimit {
 public:
  static constexpr std::size_t kAddresses = 64;
  static constexpr std::uint32_t kBurst = 24;
  static constexpr std::uint32_t kMsPerToken = 125;  // 8 requests a second

  // True when a request from `address` may be answered now; it is then counted.
  bool Admit(std::uint32_t address, std::uint32_t now);

 private:
  struct Entry {
    bool used = false;
    std::uint32_t address = 0;
    std::uint32_t last_seen = 0;
    TokenBucket bucket;
  };
  std::array<Entry, kAddresses> entries_{};
};

}  // namespace orvane
