// What a log file keeps of its last append, so that cutting back a write that fell short takes
// that write's own bytes and nothing else: no line before it when the end of the file could not
// be found for it, and none that another program appended after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace orvane {

class LastAppend {
 public:
  // The write begins at `end`, the end of the file as found.
  void Began(std::uint64_t end) {
    placed_ = true;
    start_ = end;
    end_ = end;
  }
  // The end could not be found: nothing was written, so there is nothing to cut.
  void Unplaced() { placed_ = false; }
  // `n` bytes of the write went out.
  void Wrote(std::size_t n) { end_ = start_ + n; }
  // Where to cut the file, whose end is now `file_end`: where the write began, while its bytes
  // are still the end of the file. Nullopt when there is nothing to cut: nothing placed, cut
  // already, or the file grew or shrank since (the end is someone else's).
  std::optional<std::uint64_t> CutPoint(std::uint64_t file_end) const {
    if (!placed_ || file_end != end_) return std::nullopt;
    return start_;
  }
  // The cut was made.
  void Cut() { placed_ = false; }

 private:
  bool placed_ = false;
  std::uint64_t start_ = 0;
  std::uint64_t end_ = 0;
};

}  // namespace orvane
