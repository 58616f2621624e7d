/*
 * Answers row numbers by counting the occupied append positions before a slot's own. Remove leaves
 * a gap and Append only moves forward, until Compact closes the gaps. position_of_ and slot_at_
 * must stay inverse to each other, with tree_ counting the same positions.
 */
#include "row_order.h"

#include <algorithm>
#include <cstddef>

namespace orvane {

namespace {
constexpr std::size_t kFewestPositions = 16;
}

void RowOrder::Add(std::uint32_t position, int delta) {
  // i & (~i + 1) is the lowest set bit of i: position 4 updates nodes 5, 6, 8, 16 and so on.
  for (std::uint32_t i = position + 1; i < tree_.size(); i += i & (~i + 1)) {
    tree_[i] += static_cast<std::uint32_t>(delta);
  }
}

void RowOrder::Append(std::uint32_t slot) {
  if (slot >= position_of_.size()) position_of_.resize(slot + 1, kNone);
  if (next_ == slot_at_.size()) Compact();
  position_of_[slot] = next_;
  slot_at_[next_] = slot;
  Add(next_, +1);
  ++next_;
  ++rows_;
}

void RowOrder::Remove(std::uint32_t slot) {
  const std::uint32_t position = position_of_[slot];
  Add(position, -1);
  slot_at_[position] = kNone;
  position_of_[slot] = kNone;
  --rows_;
}

std::uint32_t RowOrder::RowOf(std::uint32_t slot) const {
  // The rows at positions before the slot's own.
  std::uint32_t before = 0;
  // A 0-based position is also the 1-based end of the sum before it: position 6 adds nodes 6 and
  // 4.
  for (std::uint32_t i = position_of_[slot]; i > 0; i -= i & (~i + 1)) before += tree_[i];
  return before;
}

void RowOrder::Compact() {
  const std::size_t wanted = std::max(kFewestPositions, 2 * (std::size_t{rows_} + 1));
  if (slot_at_.size() < wanted) {
    slot_at_.resize(wanted, kNone);
    tree_.resize(wanted + 1);
  }
  std::uint32_t kept = 0;
  for (std::uint32_t p = 0; p < next_; ++p) {
    const std::uint32_t slot = slot_at_[p];
    if (slot == kNone) continue;
    // Cleared before the write below, because kept may equal p.
    slot_at_[p] = kNone;
    slot_at_[kept] = slot;
    position_of_[slot] = kept;
    ++kept;
  }
  next_ = kept;
  // Built in one pass: each node passes its sum on to its parent.
  for (std::uint32_t i = 1; i < tree_.size(); ++i) tree_[i] = i <= kept ? 1 : 0;
  for (std::uint32_t i = 1; i < tree_.size(); ++i) {
    const std::uint32_t parent = i + (i & (~i + 1));
    if (parent < tree_.size()) tree_[parent] += tree_[i];
  }
}

void RowOrder::Clear() {
  for (std::uint32_t p = 0; p < next_; ++p) {
    if (slot_at_[p] != kNone) Remove(slot_at_[p]);
  }
  next_ = 0;
}

}  // namespace orvane
