// The listener's book of connections on a fake clock: the one to close for a newcomer at the
// cap, the time-outs, closing entries and the sockets that wait behind those closed at once,
// the cap a full socket table lowers, and the retry schedule of a failing accept.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "accept_retry.h"
#include "connection_table.h"

using orvane::AcceptRetry;
using orvane::Connection;
using orvane::ConnectionCap;
using orvane::ConnectionTable;

namespace {

std::vector<orvane::ConnectionHandle> TimedOut(ConnectionTable& table, std::uint32_t now,
                                               std::uint32_t timeout) {
  std::vector<orvane::ConnectionHandle> out;
  while (Connection* c = table.FirstTimedOut(now, timeout)) {
    out.push_back(c->handle);
    table.MarkClosing(*c);
  }
  return out;
}

TEST(ConnectionTable, LongestWaitingIsTheOldestWithoutAnAnswer) {
  ConnectionTable table;
  table.Open(10, 100);
  table.Open(11, 200);
  table.Open(12, 300);
  EXPECT_EQ(table.OpenCount(), 3u);
  EXPECT_EQ(table.LongestWaiting()->handle, 10u);

  // An answer puts a connection behind all others, however old it is.
  table.Answered(*table.Find(10), 400);
  EXPECT_EQ(table.LongestWaiting()->handle, 11u);
  // Bytes of an incomplete record do not count as an answer.
  table.Find(11)->have = 40;
  EXPECT_EQ(table.LongestWaiting()->handle, 11u);

  table.MarkClosing(*table.Find(11));
  EXPECT_EQ(table.LongestWaiting()->handle, 12u);
  EXPECT_EQ(table.OpenCount(), 2u);
  EXPECT_EQ(table.ClosingCount(), 1u);
}

TEST(ConnectionTable, TimeOutsCountFromOpeningOrTheLatestAnswer) {
  ConnectionTable table;
  const std::uint32_t timeout = 2000;
  table.Open(1, 0);     // never sends anything
  table.Open(2, 500);   // sends part of a record and stalls
  table.Open(3, 1000);  // answered at 1500, then idle
  table.Find(2)->have = 40;
  table.Answered(*table.Find(3), 1500);

  EXPECT_TRUE(TimedOut(table, 1999, timeout).empty());
  EXPECT_EQ(TimedOut(table, 2000, timeout), (std::vector<orvane::ConnectionHandle>{1}));
  EXPECT_EQ(TimedOut(table, 2600, timeout), (std::vector<orvane::ConnectionHandle>{2}));
  EXPECT_TRUE(TimedOut(table, 3499, timeout).empty());
  EXPECT_EQ(TimedOut(table, 3500, timeout), (std::vector<orvane::ConnectionHandle>{3}));
  EXPECT_EQ(table.OpenCount(), 0u);
}

TEST(ConnectionTable, OneLateTickClosesEveryConnectionDueInOrder) {
  ConnectionTable table;
  for (orvane::ConnectionHandle h = 1; h <= 5; ++h)
    table.Open(h, static_cast<std::uint32_t>(h * 10));
  table.Answered(*table.Find(2), 45);  // now due after 5
  EXPECT_EQ(TimedOut(table, 10000, 1000), (std::vector<orvane::ConnectionHandle>{1, 3, 4, 5, 2}));
}

TEST(ConnectionTable, TimeOutsAreRightAcrossTheTickWrap) {
  ConnectionTable table;
  table.Open(1, 0xFFFFFC00u);                               // 1024 ms before the wrap
  table.Open(2, 0x00000100u);                               // 256 ms after it
  EXPECT_TRUE(TimedOut(table, 0x00000300u, 2000).empty());  // 1792 ms after the first opened
  EXPECT_EQ(TimedOut(table, 0x000003D0u, 2000), (std::vector<orvane::ConnectionHandle>{1}));
  EXPECT_EQ(TimedOut(table, 0x00000900u, 2000), (std::vector<orvane::ConnectionHandle>{2}));
}

// Housekeeping reads the clock once, then may accept connections (a failed accept retried)
// whose times are later than the one it goes on checking with: they are not due.
TEST(ConnectionTable, AConnectionNewerThanTheCheckIsNotDue) {
  ConnectionTable table;
  table.Open(1, 5000);
  table.Open(2, 5001);
  EXPECT_TRUE(TimedOut(table, 4990, 1000).empty());
  EXPECT_TRUE(TimedOut(table, 4990, 0xFFFFFFFFu).empty());
  EXPECT_EQ(TimedOut(table, 6000, 1000), (std::vector<orvane::ConnectionHandle>{1}));
}

TEST(ConnectionTable, ClosingConnectionsStayFindableUntilForgotten) {
  ConnectionTable table;
  Connection& c = table.Open(7, 0);
  c.have = 12;
  c.peer_known = true;
  c.peer = 0x0A000007;
  table.MarkClosing(c);
  Connection* found = table.Find(7);
  ASSERT_NE(found, nullptr);
  EXPECT_TRUE(found->closing);
  EXPECT_EQ(found->have, 0u) << "the bytes of a closing connection are dropped";
  EXPECT_EQ(found->peer, 0x0A000007u);
  EXPECT_EQ(table.LongestWaiting(), nullptr);
  EXPECT_EQ(table.FirstTimedOut(1000000, 1), nullptr);

  // An answer or a second close changes nothing for a closing connection.
  table.Answered(*found, 50);
  table.MarkClosing(*found);
  EXPECT_EQ(table.OpenCount(), 0u);
  EXPECT_EQ(table.ClosingCount(), 1u);

  table.Forget(7);
  EXPECT_EQ(table.Find(7), nullptr);
  EXPECT_EQ(table.ClosingCount(), 0u);
  table.Forget(7);  // twice is harmless
}

TEST(ConnectionTable, AReusedHandleStartsClean) {
  ConnectionTable table;
  Connection& old = table.Open(5, 0);
  old.have = 30;
  old.peer_known = true;
  old.peer = 1;
  table.MarkClosing(old);
  table.Forget(5);
  Connection& fresh = table.Open(5, 100);
  EXPECT_EQ(fresh.have, 0u);
  EXPECT_FALSE(fresh.closing);
  EXPECT_FALSE(fresh.peer_known);
  EXPECT_EQ(table.OpenCount(), 1u);
  EXPECT_EQ(table.ClosingCount(), 0u);
}

TEST(ConnectionTable, ANewSocketWithTheHandleOfAClosedOneWaitsForItsEntryToGo) {
  ConnectionTable table;
  table.Open(3, 0);
  table.Open(4, 0);
  table.Open(5, 0);
  EXPECT_FALSE(table.Park(3)) << "an open connection's handle cannot come back";
  EXPECT_FALSE(table.Park(9)) << "a handle nobody has needs no waiting";
  table.MarkClosing(*table.Find(5));
  EXPECT_FALSE(table.Park(5)) << "a socket closed later still holds its handle";
  EXPECT_EQ(table.ParkedCount(), 0u);
  EXPECT_EQ(table.HeldCount(), 3u) << "a closing socket holds its room until it is closed";

  table.MarkClosed(*table.Find(3));
  EXPECT_TRUE(table.Find(3)->closing);
  EXPECT_EQ(table.HeldCount(), 2u);
  EXPECT_TRUE(table.Park(3));
  EXPECT_TRUE(table.Park(3));  // asked again: still one waiting
  EXPECT_EQ(table.ParkedCount(), 1u);
  EXPECT_EQ(table.OpenCount(), 1u);
  EXPECT_EQ(table.HeldCount(), 3u) << "a parked socket holds its room like an open one";
  EXPECT_TRUE(table.Find(3)->closing) << "the waiting socket's events would reach the old one";

  EXPECT_FALSE(table.Forget(4)) << "nothing waited behind an open connection";
  EXPECT_FALSE(table.Forget(5));
  EXPECT_EQ(table.HeldCount(), 1u);
  EXPECT_TRUE(table.Forget(3));
  EXPECT_EQ(table.ParkedCount(), 0u);
  EXPECT_EQ(table.HeldCount(), 0u);
  EXPECT_FALSE(table.Forget(3));

  // Closed later, then at once: counted once. Clear with a parked socket.
  Connection& c = table.Open(6, 0);
  table.MarkClosing(c);
  table.MarkClosed(c);
  table.MarkClosed(c);
  EXPECT_EQ(table.HeldCount(), 0u);
  EXPECT_TRUE(table.Park(6));
  table.Clear();
  EXPECT_EQ(table.ParkedCount(), 0u);
  EXPECT_EQ(table.HeldCount(), 0u);
}

TEST(ConnectionTable, ManyConnectionsKeepTheirOrder) {
  ConnectionTable table;
  constexpr std::uint32_t kCount = 5000;
  for (std::uint32_t i = 0; i < kCount; ++i) table.Open(i, i);
  // Every even one is answered, in order: the odd ones are now the longest waiting.
  for (std::uint32_t i = 0; i < kCount; i += 2) table.Answered(*table.Find(i), kCount + i);
  for (std::uint32_t i = 1; i < kCount; i += 2) {
    ASSERT_EQ(table.LongestWaiting()->handle, i);
    table.MarkClosing(*table.LongestWaiting());
    table.Forget(i);
  }
  EXPECT_EQ(table.LongestWaiting()->handle, 0u);
  EXPECT_EQ(table.OpenCount(), kCount / 2);
  table.Clear();
  EXPECT_EQ(table.OpenCount(), 0u);
  EXPECT_EQ(table.Find(0), nullptr);
}

TEST(ConnectionCap, AFullSocketTableLowersItBelowWhatWasHeldAndNeverRaisesIt) {
  struct Case {
    std::size_t configured;
    std::vector<std::size_t> held;  // what the listener held at each full table, in order
    std::size_t expected;
  };
  const Case cases[] = {
      {4096, {}, 4096},            // never full
      {4096, {2950}, 2582},        // an eighth below what the system held
      {4096, {5000}, 4096},        // a table that fills above the cap changes nothing
      {4096, {2950, 2950}, 2582},  // the same table again: no further down
      {4096, {2950, 2000}, 1750},  // a table that shrank: down with it
      {4096, {2000, 2950}, 1750},  // a larger table later: never up again
      {1024, {20}, 18},            // small tables too
      {1024, {17}, 16},            // never below the least MaxConnections
      {1024, {15}, 1024},          // short for other reasons: nothing learnt
      {1024, {0}, 1024},           // the same with nothing held
      {16, {100}, 16},             // a cap at the least already
  };
  for (const Case& c : cases) {
    ConnectionCap cap(c.configured);
    for (std::size_t held : c.held) cap.SystemFull(held);
    EXPECT_EQ(cap.value(), c.expected)
        << "configured " << c.configured << ", " << c.held.size() << " full tables";
    EXPECT_EQ(cap.Lowered(), c.expected < c.configured) << "configured " << c.configured;
  }
}

TEST(AcceptRetry, DelaysDoubleUpToASecondAndOnlyTheFirstFailureIsReported) {
  AcceptRetry retry;
  EXPECT_FALSE(retry.Failing());
  EXPECT_FALSE(retry.Due(0));

  std::uint32_t now = 1000;
  EXPECT_TRUE(retry.Failed(now));
  const std::uint32_t expected[] = {100, 200, 400, 800, 1000, 1000};
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(retry.delay_ms(), expected[i]) << i;
    EXPECT_FALSE(retry.Due(now + expected[i] - 1)) << i;
    now += expected[i];
    EXPECT_TRUE(retry.Due(now)) << i;
    if (i + 1 < std::size(expected)) {
      EXPECT_FALSE(retry.Failed(now)) << "reported again at " << i;
    }
  }

  retry.Recovered();
  EXPECT_FALSE(retry.Failing());
  EXPECT_FALSE(retry.Due(now + 5000));
  // A new run starts short again and is reported again.
  EXPECT_TRUE(retry.Failed(now));
  EXPECT_EQ(retry.delay_ms(), 100u);
}

TEST(AcceptRetry, DueAcrossTheTickWrap) {
  AcceptRetry retry;
  retry.Failed(0xFFFFFFC0u);  // due 36 ms after the wrap
  EXPECT_FALSE(retry.Due(0xFFFFFFF0u));
  EXPECT_FALSE(retry.Due(0x00000023u));
  EXPECT_TRUE(retry.Due(0x00000024u));
}

}  // namespace
