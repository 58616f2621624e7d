// The user list's row numbers, kept beside the client table: rows are appended in login order
// and close up when one is deleted. A Fenwick tree over the order of appending answers a slot's
// row, and takes a row in or out, in logarithmic time whatever the fill.
#pragma once

#include <cstdint>
#include <vector>

namespace orvane {

class RowOrder {
 public:
  // At most one row per slot. Nothing is allocated until the first row: the arrays grow with
  // the highest slot and the most rows held.

  // Gives the slot the row after the last one. The slot must hold no row.
  void Append(std::uint32_t slot);
  // Takes the slot's row out; the rows after it move up by one. The slot must hold a row.
  void Remove(std::uint32_t slot);
  bool Holds(std::uint32_t slot) const {
    return slot < position_of_.size() && position_of_[slot] != kNone;
  }
  // The slot's row number: the rows appended before it and still there. The slot must hold one.
  std::uint32_t RowOf(std::uint32_t slot) const;
  std::uint32_t Rows() const { return rows_; }
  // Every row out.
  void Clear();

 private:
  static constexpr std::uint32_t kNone = 0xFFFFFFFF;

  // Adds `delta` at an append position (0-based) in the tree.
  void Add(std::uint32_t position, int delta);
  // Once the positions run out: at least twice the rows are made room for, the rows left are
  // renumbered 0, 1, ... in their order and the tree is built again in one pass. Between two
  // of these at least as many appends go by as there are rows, so each append pays a
  // constant share.
  void Compact();

  std::vector<std::uint32_t> position_of_;  // per slot: its append position, or kNone
  std::vector<std::uint32_t> slot_at_;      // per append position: its slot, or kNone
  std::vector<std::uint32_t> tree_;         // Fenwick tree over positions, 1-based
  std::uint32_t next_ = 0;                  // the next append position
  std::uint32_t rows_ = 0;
};

}  // namespace orvane
