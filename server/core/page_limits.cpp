/*
 * Decides without a socket call which page connections and requests get through. PlaceNewcomer
 * keeps no state and only names the slot to close, while Admit updates a fixed table of token
 * buckets.
 */
#include "page_limits.h"

namespace orvane {

SlotDecision PlaceNewcomer(const std::vector<PageSlot>& slots, std::uint32_t address,
                           std::uint32_t now) {
  std::size_t same = 0;
  for (const PageSlot& s : slots) same += s.address == address;
  if (same >= kWebConnectionsPerAddress) return {SlotDecision::kRefuse, 0};
  if (slots.size() < kMaxWebConnections) return {SlotDecision::kAdmit, 0};
  SlotDecision d{SlotDecision::kRefuse, 0};
  std::uint32_t longest = 0;
  for (std::size_t i = 0; i < slots.size(); ++i) {
    // Unsigned difference: right across the tick's wrap.
    const std::uint32_t age = now - slots[i].opened;
    // The kRefuse test takes the first candidate whatever its age, so even one opened at this very
    // tick can give way. On equal ages the lower index stays chosen.
    if (!slots[i].whole_request && (d.kind == SlotDecision::kRefuse || age > longest)) {
      d = {SlotDecision::kAdmitAfterClosing, i};
      longest = age;
    }
  }
  return d;
}

bool PageRequestLimit::Admit(std::uint32_t address, std::uint32_t now) {
  Entry* entry = nullptr;
  Entry* victim = nullptr;  // an unused entry, else the one seen longest ago
  for (Entry& e : entries_) {
    if (e.used && e.address == address) {
      entry = &e;
      break;
    }
    if (victim == nullptr ||
        (victim->used && (!e.used || now - e.last_seen > now - victim->last_seen)))
      victim = &e;
  }
  if (entry == nullptr) {
    // Never null here: the loop ran through the whole table, and its first entry already set
    // victim.
    entry = victim;
    *entry = Entry{true, address, now, TokenBucket(kBurst, kMsPerToken, now)};
  }
  entry->last_seen = now;
  return entry->bucket.Take(now);
}

}  // namespace orvane
