// RowOrder against a plain model: a vector of slots in row order, appended at the end and
// erased from the middle, as the user list does with its rows.
#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "row_order.h"

namespace orvane {
namespace {

class RowModel {
 public:
  void Append(std::uint32_t slot) {
    order_.Append(slot);
    model_.push_back(slot);
  }
  void Remove(std::uint32_t slot) {
    order_.Remove(slot);
    model_.erase(std::find(model_.begin(), model_.end(), slot));
  }
  bool Holds(std::uint32_t slot) const {
    return std::find(model_.begin(), model_.end(), slot) != model_.end();
  }
  void Clear() {
    order_.Clear();
    model_.clear();
  }
  // Every slot's row and holding as the model has them.
  void Check(std::uint32_t slots) const {
    ASSERT_FALSE(order_.Holds(slots)) << "a slot past every one used";
    ASSERT_EQ(order_.Rows(), model_.size());
    for (std::uint32_t slot = 0; slot < slots; ++slot) {
      ASSERT_EQ(order_.Holds(slot), Holds(slot)) << "slot " << slot;
    }
    for (std::uint32_t row = 0; row < model_.size(); ++row) {
      ASSERT_EQ(order_.RowOf(model_[row]), row) << "slot " << model_[row];
    }
  }

  RowOrder order_;
  std::vector<std::uint32_t> model_;
};

// Steps as the client table takes them: 'a' appends a row for a slot, 'r' removes a slot's
// row, 'x' does both (a logout and a login taking the slot again), 'c' clears them all; after
// each, every row is checked.
struct Step {
  char op;
  std::uint32_t slot;
};

struct StepCase {
  const char* name;
  std::vector<Step> steps;
};

TEST(RowOrder, StepTablesMatchTheModel) {
  const std::vector<StepCase> cases = {
      {"rows follow append order, not slot order", {{'a', 3}, {'a', 0}, {'a', 2}}},
      {"the first row out moves every other up", {{'a', 0}, {'a', 1}, {'a', 2}, {'r', 0}}},
      {"the last row out moves none", {{'a', 0}, {'a', 1}, {'a', 2}, {'r', 2}}},
      {"a slot taken again goes to the end",
       {{'a', 0}, {'a', 1}, {'a', 2}, {'r', 0}, {'a', 0}}},
      {"every row out, then in again", {{'a', 1}, {'a', 2}, {'r', 1}, {'r', 2}, {'a', 2}}},
      {"clear, then append", {{'a', 1}, {'a', 3}, {'c', 0}, {'a', 3}, {'a', 1}}},
      // The first positions are sixteen: the 17th append renumbers the rows left, the 33rd
      // again.
      {"positions run out with one row held",
       {{'a', 2}, {'x', 2}, {'x', 2}, {'x', 2}, {'x', 2}, {'x', 2}, {'x', 2}, {'x', 2},
        {'x', 2}, {'x', 2}, {'x', 2}, {'x', 2}, {'x', 2}, {'x', 2}, {'x', 2}, {'x', 2},
        {'x', 2}, {'a', 0}}},
      {"positions run out with every slot held, out of slot order",
       {{'a', 3}, {'a', 1}, {'a', 0}, {'a', 2}, {'x', 1}, {'x', 3}, {'x', 0}, {'x', 2},
        {'x', 1}, {'x', 3}, {'x', 0}, {'x', 2}, {'x', 1}, {'x', 3}, {'x', 0}, {'x', 2},
        {'x', 3}, {'x', 1}, {'x', 2}, {'x', 0}, {'x', 3}, {'x', 1}, {'x', 2}, {'x', 0},
        {'x', 3}, {'x', 1}, {'x', 2}, {'x', 0}, {'x', 3}, {'x', 1}, {'x', 2}, {'x', 0},
        {'r', 3}, {'x', 1}}},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    RowModel m;
    for (const Step& s : c.steps) {
      if (s.op == 'a') m.Append(s.slot);
      if (s.op == 'r' || s.op == 'x') m.Remove(s.slot);
      if (s.op == 'x') m.Append(s.slot);
      if (s.op == 'c') m.Clear();
      m.Check(4);
    }
  }
}

TEST(RowOrder, RandomSequencesMatchTheModel) {
  for (const std::uint32_t slots : {1u, 2u, 7u, 64u, 300u}) {
    SCOPED_TRACE(slots);
    std::mt19937 random(slots);
    RowModel m;
    for (int step = 0; step < 4000; ++step) {
      const std::uint32_t slot = random() % slots;
      if (random() % 500 == 0) {
        m.Clear();
      } else if (m.Holds(slot)) {
        m.Remove(slot);
      } else {
        m.Append(slot);
      }
      // Every row after each step while small; then every 37th step.
      if (slots < 64 || step % 37 == 0) {
        m.Check(slots);
        if (::testing::Test::HasFatalFailure()) return;
      }
    }
  }
}

}  // namespace
}  // namespace orvane
