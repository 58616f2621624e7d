// The box thread's queue: arrival order, the bound, the calls that waited QueueTimeout, and the
// calls of a connection that closed (told apart from a later connection on the same handle).
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "box_queue.h"

using orvane::BoxJob;
using orvane::BoxQueue;

namespace {

// Times are 32-bit tick values in milliseconds that may wrap; tests that don't look at age pass 0.
BoxJob Job(std::uint64_t id, orvane::ConnectionHandle handle, std::uint64_t serial,
           std::uint32_t queued_at) {
  BoxJob j;
  j.id = id;
  j.handle = handle;
  j.connection_serial = serial;
  j.queued_at = queued_at;
  return j;
}

std::vector<std::uint64_t> Ids(const std::vector<BoxJob>& jobs) {
  std::vector<std::uint64_t> out;
  for (const BoxJob& j : jobs) out.push_back(j.id);
  return out;
}

// Pops until PopFront reports an empty queue, so the caller's queue holds nothing afterwards and
// the ids come back in the order they left.
std::vector<std::uint64_t> Drain(BoxQueue& q) {
  std::vector<BoxJob> out;
  BoxJob j;
  while (q.PopFront(j)) out.push_back(j);
  return Ids(out);
}

TEST(BoxQueue, ArrivalOrderUpToTheBound) {
  BoxQueue q(3);
  EXPECT_TRUE(q.Push(Job(1, 10, 1, 0)));
  EXPECT_TRUE(q.Push(Job(2, 11, 2, 0)));
  EXPECT_TRUE(q.Push(Job(3, 12, 3, 0)));
  // The refused job must leave no trace: id 4 is missing from the drained ids below.
  EXPECT_FALSE(q.Push(Job(4, 13, 4, 0))) << "beyond the bound";
  EXPECT_EQ(q.size(), 3u);
  BoxJob first;
  ASSERT_TRUE(q.PopFront(first));
  EXPECT_EQ(first.id, 1u);
  EXPECT_TRUE(q.Push(Job(5, 14, 5, 0))) << "room again once one has started";
  EXPECT_EQ(Drain(q), (std::vector<std::uint64_t>{2, 3, 5}));
  EXPECT_FALSE(q.PopFront(first));
}

TEST(BoxQueue, ExpiredCallsAreTakenOutOldestFirst) {
  struct Case {
    const char* what;
    std::vector<std::uint32_t> queued;
    std::uint32_t now, timeout;
    std::vector<std::uint64_t> expired;
  };
  // Age is now minus queued_at modulo 2^32, and a call expires once its age reaches the time-out.
  // Across the wrap, 0x700 - 0xFFFFFF00 is 0x800, or 2048, so call 1 goes, while 0x700 - 0x10 is
  // 1776 and call 2 stays. In the last row 2990 - 3000 would wrap to a huge unsigned age, yet the
  // call must stay.
  const Case cases[] = {
      {"none old enough", {100, 200}, 2099, 2000, {}},
      {"exactly the time-out", {100, 200}, 2100, 2000, {1}},
      {"both", {100, 200}, 5000, 2000, {1, 2}},
      {"across the tick's wrap", {0xFFFFFF00u, 0x10}, 0x700, 2000, {1}},
      {"queued after now was read", {3000}, 2990, 2000, {}},
  };
  for (const Case& c : cases) {
    BoxQueue q;
    // Ids count from 1 in push order, so an expected {1} means the first entry of queued.
    std::uint64_t id = 1;
    for (std::uint32_t t : c.queued) {
      q.Push(Job(id, id, id, t));
      ++id;
    }
    std::vector<BoxJob> out;
    q.TakeExpired(c.now, c.timeout, out);
    EXPECT_EQ(Ids(out), c.expired) << c.what;
    EXPECT_EQ(q.size(), c.queued.size() - c.expired.size()) << c.what;
  }
}

TEST(BoxQueue, DropTakesOnlyThatConnectionsCalls) {
  BoxQueue q;
  q.Push(Job(1, 10, 1, 0));
  q.Push(Job(2, 10, 7, 0));  // a later connection that got handle 10
  q.Push(Job(3, 11, 2, 0));
  q.Push(Job(4, 10, 1, 0));
  // Handle and serial must both match: jobs 1 and 4 go, while job 2 shares handle 10 but has
  // serial 7.
  EXPECT_EQ(q.Drop(10, 1), 2u);
  EXPECT_EQ(q.Drop(10, 1), 0u);
  EXPECT_EQ(q.Drop(12, 9), 0u);
  EXPECT_EQ(Drain(q), (std::vector<std::uint64_t>{2, 3}));
  q.Push(Job(5, 1, 1, 0));
  // Drain left the queue empty, so job 5 alone is counted.
  EXPECT_EQ(q.Clear(), 1u);
  EXPECT_EQ(q.size(), 0u);
}

}  // namespace
