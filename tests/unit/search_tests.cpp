// The server search's datagrams and the answers' rate limit.
#include <gtest/gtest.h>

#include <cstring>

#include "search_datagram.h"
#include "search_responder.h"

using namespace orvane;
using namespace orvane::search;

namespace {

// A valid answer that other tests change one field or byte of. Its address is a number with the
// first octet on top, and 300 does not fit in one byte, so a version part stored in eight bits
// would show up.
Answer SampleAnswer() {
  Answer a;
  a.nonce = 0x11223344;
  a.address = 0x0A320002;  // 10.50.0.2
  a.version[0] = 1;
  a.version[1] = 2;
  a.version[2] = 300;
  a.takes_logins = true;
  a.computer_name = "SERVER-ONE";
  return a;
}

TEST(SearchDatagram, SearchHasTheFixedLayout) {
  const Datagram d = EncodeSearch(0xA1B2C3D4);
  // After the four letters, the version and the kind, the nonce lies low byte first: 0xA1B2C3D4
  // becomes D4 C3 B2 A1.
  const unsigned char head[12] = {'O', 'R', 'V', 'S', 1, 1, 0, 0, 0xD4, 0xC3, 0xB2, 0xA1};
  EXPECT_EQ(std::memcmp(d.data(), head, sizeof head), 0);
  for (std::size_t i = 12; i < d.size(); ++i) EXPECT_EQ(d[i], 0) << i;
  EXPECT_EQ(DecodeSearch(d.data(), d.size()), 0xA1B2C3D4u);
}

TEST(SearchDatagram, AnswerRoundTripsAndHasTheFixedLayout) {
  const Datagram d = EncodeAnswer(SampleAnswer());
  EXPECT_EQ(d[5], kKindAnswer);
  EXPECT_EQ(d[6], kFlagTakesLogins);
  // The address is stored high byte first, unlike the version parts below it: 300 is 0x012C, so
  // 0x2C comes at 20 and 1 at 21.
  const unsigned char address[4] = {10, 50, 0, 2};  // network order
  EXPECT_EQ(std::memcmp(d.data() + 12, address, 4), 0);
  EXPECT_EQ(d[20], 300 & 0xFF);
  EXPECT_EQ(d[21], 300 >> 8);
  EXPECT_STREQ(reinterpret_cast<const char*>(d.data() + kNameOffset), "SERVER-ONE");

  const std::optional<Answer> back = DecodeAnswer(d.data(), d.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->nonce, 0x11223344u);
  EXPECT_EQ(back->address, 0x0A320002u);
  EXPECT_EQ(back->version[2], 300);
  EXPECT_TRUE(back->takes_logins);
  EXPECT_EQ(back->computer_name, "SERVER-ONE");
  // A search and an answer are never taken for each other.
  EXPECT_FALSE(DecodeSearch(d.data(), d.size()));
  const Datagram s = EncodeSearch(1);
  EXPECT_FALSE(DecodeAnswer(s.data(), s.size()));
}

// The encoder shortens a long name instead of failing, and keeps room for the NUL that the decoder
// insists on.
TEST(SearchDatagram, LongNameIsCutToFifteenCharacters) {
  Answer a = SampleAnswer();
  a.computer_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  const Datagram d = EncodeAnswer(a);
  const std::optional<Answer> back = DecodeAnswer(d.data(), d.size());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->computer_name, "ABCDEFGHIJKLMNO");
}

// Every way a datagram may be malformed, each from a good one with one change.
TEST(SearchDatagram, MalformedDatagramsAreRefused) {
  struct Case {
    const char* what;
    std::size_t offset;
    unsigned char value;
  };
  // The first and last bytes of the padding are both tried, so a check that starts late or stops
  // early fails here.
  const Case search_cases[] = {
      {"magic", 0, 'X'},    {"magic end", 3, 's'},       {"version 2", 4, 2},
      {"kind 0", 5, 0},     {"kind answer", 5, 2},       {"flags", 6, 1},
      {"reserved", 7, 1},   {"padding start", 12, 1},    {"padding end", 47, 0x80},
  };
  for (const Case& c : search_cases) {
    Datagram d = EncodeSearch(7);
    d[c.offset] = c.value;
    EXPECT_FALSE(DecodeSearch(d.data(), d.size())) << c.what;
  }
  // Offset 39 is the last byte of the name and 40 the first of the padding behind it.
  const Case answer_cases[] = {
      {"unknown flag", 6, 0x02},   {"reserved 22", 22, 1},     {"empty name", kNameOffset, 0},
      {"control byte", 25, '\n'},  {"DEL", 25, 0x7F},         {"byte after NUL", 38, 'Z'},
      {"no NUL in name", 39, 'Z'}, {"trailing padding", 40, 1}, {"version", 4, 0},
  };
  for (const Case& c : answer_cases) {
    Datagram d = EncodeAnswer(SampleAnswer());
    // Changing byte 39 alone would leave the NUL after SERVER-ONE in place, so the whole name is
    // filled first.
    if (std::strcmp(c.what, "no NUL in name") == 0)
      std::memset(d.data() + kNameOffset, 'Z', kNameSize);
    d[c.offset] = c.value;
    EXPECT_FALSE(DecodeAnswer(d.data(), d.size())) << c.what;
  }
  // Any other size: shorter, longer, empty.
  const Datagram s = EncodeSearch(7);
  // The extra byte is zero, like padding, so only the size can give this datagram away.
  unsigned char longer[kSearchDatagramSize + 1] = {};
  std::memcpy(longer, s.data(), s.size());
  for (std::size_t size : {std::size_t{0}, std::size_t{16}, kSearchDatagramSize - 1})
    EXPECT_FALSE(DecodeSearch(s.data(), size)) << size;
  EXPECT_FALSE(DecodeSearch(longer, sizeof longer));
}

TEST(TokenBucket, RefillsAtItsRateUpToItsBurstAcrossTheTickWrap) {
  const std::uint32_t start = 0xFFFFFF00u;  // wraps 256 ms in
  TokenBucket b(3, 100, start);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(b.Take(start));
  EXPECT_FALSE(b.Take(start));
  // A refused Take must not restart the wait: refused at 99 ms, granted at 100.
  EXPECT_FALSE(b.Take(start + 99));
  EXPECT_TRUE(b.Take(start + 100));
  EXPECT_FALSE(b.Take(start + 150));
  EXPECT_TRUE(b.Take(start + 200));  // the part-token of the last step carried over
  // The tick has wrapped to 9,744, below the previous one, yet 9,800 ms have passed since the last
  // Take. That is worth 98 tokens, held to 3.
  EXPECT_EQ(b.Available(start + 10'000), 3u);  // never above the burst
}

TEST(SearchLimiter, OneSourceGetsItsBurstThenItsRate) {
  SearchLimiter l;
  const std::uint32_t source = 0x0A000001;
  int answered = 0;
  // 10,000 searches spread over one second.
  for (std::uint32_t i = 0; i < 10'000; ++i) answered += l.Admit(source, 1000 + i / 10);
  // A full burst at the start plus what one second refills; the loop sends ten searches per
  // millisecond, far more than that.
  const int most = SearchLimiter::kSourceBurst + 1000 / SearchLimiter::kSourceMsPerToken;
  EXPECT_GE(answered, static_cast<int>(SearchLimiter::kSourceBurst));
  EXPECT_LE(answered, most);
  // Another address is not held back by the first one's flood.
  EXPECT_TRUE(l.Admit(0x0A000002, 2000));
}

// The most answers both shares together let through in `ms` milliseconds.
int MostAnswers(std::uint32_t ms) {
  return static_cast<int>(SearchLimiter::kBusyBurst + SearchLimiter::kQuietBurst +
                          ms / SearchLimiter::kBusyMsPerToken + ms / SearchLimiter::kQuietMsPerToken);
}

TEST(SearchLimiter, ManySourcesTogetherStayUnderTheTotal) {
  SearchLimiter l;
  int answered = 0;
  // Forged addresses, a new one for every datagram, for one second.
  for (std::uint32_t i = 0; i < 20'000; ++i) answered += l.Admit(0x0B000000 + i, 5000 + i / 20);
  EXPECT_LE(answered, MostAnswers(1000));
  // Both shares spent at the start, then the busy share's rate once the table is full.
  EXPECT_GE(answered, static_cast<int>(SearchLimiter::kBusyBurst + SearchLimiter::kQuietBurst));
}

// A forged flood from 1,000 addresses at 10,000 datagrams a second: the quiet share stays for
// the workstations that search once, the flood gets the busy share's rate and no more.
TEST(SearchLimiter, QuietSendersAreAnsweredDuringAForgedFlood) {
  for (std::uint32_t salt : {0u, 0x5EED1234u, 0xFFFFFFFFu}) {
    SearchLimiter l(salt);
    int flood_answered = 0;
    int quiet_answered = 0;
    const std::uint32_t start = 0xFFFFF000u;  // the tick wraps during the flood
    for (std::uint32_t i = 0; i < 30'000; ++i) {
      const std::uint32_t now = start + i / 10;
      flood_answered += l.Admit(0x0B000000 + i % 1000, now);
      // Ten workstations, each searching once, in the third second.
      if (i >= 20'000 && i % 1000 == 0) quiet_answered += l.Admit(0xC0A80100 + i / 1000, now);
    }
    EXPECT_EQ(quiet_answered, 10) << salt;
    EXPECT_LE(flood_answered, MostAnswers(3000)) << salt;
    EXPECT_LE(flood_answered, static_cast<int>(SearchLimiter::kBusyBurst +
                                                SearchLimiter::kQuietBurst + 3000 / SearchLimiter::kBusyMsPerToken + 1))
        << salt;
  }
}

// Addresses that sweep on, each new: once the table is full every newcomer pushes out one
// heard from just now and counts as busy, so the sweep cannot spend the quiet share for ever.
TEST(SearchLimiter, ASweepOfNewAddressesSoonCountsAsBusy) {
  SearchLimiter l;
  for (std::uint32_t i = 0; i < 10'000; ++i) l.Admit(0x0B000000 + i, i / 10);  // 1 s
  // The next second of the sweep: the busy share's rate, nothing from the quiet share.
  int answered = 0;
  for (std::uint32_t i = 10'000; i < 20'000; ++i) answered += l.Admit(0x0B000000 + i, i / 10);
  EXPECT_LE(answered, static_cast<int>(1000 / SearchLimiter::kBusyMsPerToken + 1));
  // A workstation silent for longer than kQuietMs is quiet again.
  EXPECT_TRUE(l.Admit(0x0B000000 + 19'999, 1999 + SearchLimiter::kQuietMs));
}

TEST(SearchLimiter, AnAddressPushedOutOfTheTableComesBackWithAFreshBucket) {
  SearchLimiter l;
  const std::uint32_t first = 0x0C000001;
  for (std::uint32_t i = 0; i < SearchLimiter::kSourceBurst; ++i) EXPECT_TRUE(l.Admit(first, 0));
  EXPECT_FALSE(l.Admit(first, 0));
  // The table fills many times over with others, seen later than `first`; it gives way in its set.
  for (std::uint32_t i = 0; i < 8 * SearchLimiter::kSources; ++i) l.Admit(0x0D000000 + i, 2000);
  EXPECT_TRUE(l.Admit(first, 5000));
}

// JudgeSearch gives the nonce of a search to be answered, otherwise nothing, and raises the one
// count that fits the reason. The tick stays 0 throughout, so no token comes back.
TEST(JudgeSearch, CountsWhatItDoesNotAnswer) {
  SearchLimiter l;
  SearchCounts counts;
  const AllowList only_ten({{0x0A000000, 0xFF000000}});
  const Datagram good = EncodeSearch(42);
  // A well-formed answer, which is still malformed where a search is expected.
  const Datagram bad = EncodeAnswer(SampleAnswer());

  EXPECT_EQ(JudgeSearch(good.data(), good.size(), 0x0A000005, 0, only_ten, l, counts), 42u);
  EXPECT_FALSE(JudgeSearch(bad.data(), bad.size(), 0x0A000005, 0, only_ten, l, counts));
  EXPECT_FALSE(JudgeSearch(good.data(), good.size(), 0xC0A80001, 0, only_ten, l, counts));
  for (std::uint32_t i = 0; i < SearchLimiter::kSourceBurst; ++i)
    JudgeSearch(good.data(), good.size(), 0x0A000005, 0, only_ten, l, counts);
  EXPECT_EQ(counts.malformed, 1u);
  EXPECT_EQ(counts.not_allowed, 1u);
  // The malformed datagram came from the same address without costing it a token: of the eight
  // calls in the loop seven pass and the last is refused. Had it cost one, this would be 2.
  EXPECT_EQ(counts.limited, 1u);  // the burst was 8, and one went out first
}

}  // namespace
