// The Allow setting of section "Network": which texts read as which networks, which do not
// read at all, and the book that keeps refusals from flooding the log.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "allow_list.h"
#include "refusal_log.h"
#include "server_settings.h"

using orvane::AllowList;
using orvane::Ipv4Network;
using orvane::ParseAllowList;
using orvane::RefusalLog;

namespace {

constexpr std::uint32_t Ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

struct ReadCase {
  const char* text;
  std::vector<Ipv4Network> networks;
};

TEST(AllowList, ReadsAddressesAndNetworks) {
  const ReadCase cases[] = {
      {"10.0.0.7", {{Ip(10, 0, 0, 7), 0xFFFFFFFF}}},
      {"192.168.1.0/24", {{Ip(192, 168, 1, 0), 0xFFFFFF00}}},
      {"192.168.1.0/24, 10.0.0.7", {{Ip(192, 168, 1, 0), 0xFFFFFF00}, {Ip(10, 0, 0, 7), ~0u}}},
      {"  10.0.0.7\t,\t 10.0.0.8  ", {{Ip(10, 0, 0, 7), ~0u}, {Ip(10, 0, 0, 8), ~0u}}},
      {"0.0.0.0/0", {{0, 0}}},
      {"10.1.2.3/0", {{0, 0}}},  // host bits are cleared, down to nothing
      {"10.1.2.3/32", {{Ip(10, 1, 2, 3), ~0u}}},
      {"10.1.2.3/8", {{Ip(10, 0, 0, 0), 0xFF000000}}},
      {"172.16.0.0/12", {{Ip(172, 16, 0, 0), 0xFFF00000}}},
      {"255.255.255.255", {{~0u, ~0u}}},
      {"0.0.0.0", {{0, ~0u}}},
      {"10.0.0.7,10.0.0.7", {{Ip(10, 0, 0, 7), ~0u}, {Ip(10, 0, 0, 7), ~0u}}},
  };
  for (const ReadCase& c : cases) {
    std::optional<AllowList> list = ParseAllowList(c.text);
    ASSERT_TRUE(list) << "'" << c.text << "'";
    EXPECT_FALSE(list->PermitsEveryone()) << c.text;
    EXPECT_EQ(list->networks(), c.networks) << "'" << c.text << "'";
  }
}

TEST(AllowList, EmptyOrBlankPermitsEveryone) {
  for (const char* text : {"", " ", "\t \t"}) {
    std::optional<AllowList> list = ParseAllowList(text);
    ASSERT_TRUE(list) << "'" << text << "'";
    EXPECT_TRUE(list->PermitsEveryone());
    EXPECT_TRUE(list->Permits(Ip(203, 0, 113, 9)));
  }
}

TEST(AllowList, TextsThatDoNotReadAreRefused) {
  const char* cases[] = {
      "garbage",
      "10.0.0",              // three octets
      "10.0.0.7.1",          // five
      "10.0.0.256",          // octet too large
      "10.0.0.-1",           // sign
      "10.0.0.+1",           //
      "10.0.0.07",           // leading zero: octal in some readers
      "010.0.0.7",           //
      "10.0.0.1234",         // four digits
      "10..0.7",             // empty octet
      "10.0.0.7.",           //
      ".10.0.0.7",           //
      "10.0.0.7/33",         // prefix too long
      "10.0.0.7/-1",         //
      "10.0.0.7/",           // prefix missing
      "10.0.0.7/08",         // leading zero
      "10.0.0.7/ 8",         // blank inside an entry
      "10.0.0 .7",           //
      "10.0.0.7/8/8",        //
      "10.0.0.7,",           // empty entry at the end
      ",10.0.0.7",           //
      "10.0.0.7,,10.0.0.8",  //
      ",",                   //
      "10.0.0.7;10.0.0.8",   // wrong separator
      "10.0.0.7 10.0.0.8",   //
      "localhost",           // names are not looked up
      "0x0A.0.0.7",          //
      "10.0.0.7\n",          // a line end is no blank
      "::1",                 // IPv6
      "1.2.3.4/4294967328",  // 2^32 + 32 must not wrap into range
      "4294967306.0.0.7",    //
  };
  for (const char* text : cases) {
    EXPECT_FALSE(ParseAllowList(text)) << "'" << text << "' was read";
  }
}

// A list longer than the longest value the reader reads whole is refused whole (its cut last
// entry might read as another network); one of that length exactly is read, however long.
TEST(AllowList, AListTooLongToReadWholeIsRefused) {
  // Entries of 10.0.0.0/8, then blanks and 127.0.0.5/32 to the exact length.
  const std::string last = ",  127.0.0.5/32";
  std::string text = "10.0.0.1";
  for (int i = 2;; ++i) {
    const std::string entry = ", 10." + std::to_string(i / 250 / 250 % 250) + "." +
                              std::to_string(i / 250 % 250) + "." + std::to_string(i % 250);
    if (text.size() + entry.size() + last.size() > orvane::kMaxSettingTextChars) break;
    text += entry;
  }
  text += std::string(orvane::kMaxSettingTextChars - text.size() - last.size(), ' ') + last;
  ASSERT_EQ(text.size(), orvane::kMaxSettingTextChars);
  const std::optional<AllowList> read = ParseAllowList(text);
  ASSERT_TRUE(read) << "a list of the longest readable length";
  EXPECT_TRUE(read->Permits(Ip(127, 0, 0, 5)));
  EXPECT_FALSE(read->Permits(Ip(127, 0, 0, 1)));
  EXPECT_FALSE(ParseAllowList(text + " ")) << "one byte more";
  EXPECT_FALSE(ParseAllowList(text + "2"));
}

TEST(AllowList, PermitsTheAddressesOfItsNetworksOnly) {
  const AllowList list = *ParseAllowList("192.168.1.0/24, 10.0.0.7, 172.16.0.0/12");
  const std::pair<std::uint32_t, bool> cases[] = {
      {Ip(192, 168, 1, 0), true},  {Ip(192, 168, 1, 255), true},  {Ip(192, 168, 0, 255), false},
      {Ip(192, 168, 2, 0), false}, {Ip(10, 0, 0, 7), true},       {Ip(10, 0, 0, 6), false},
      {Ip(10, 0, 0, 8), false},    {Ip(172, 31, 255, 255), true}, {Ip(172, 32, 0, 0), false},
      {Ip(127, 0, 0, 1), false},  // loopback only when listed
  };
  for (auto [address, permitted] : cases)
    EXPECT_EQ(list.Permits(address), permitted) << orvane::FormatIpv4(address);

  const AllowList all = *ParseAllowList("0.0.0.0/0");
  EXPECT_TRUE(all.Permits(0));
  EXPECT_TRUE(all.Permits(~0u));
}

TEST(AllowList, LoopbackOnlyIsTheWholeLoopbackNetwork) {
  const AllowList list = AllowList::LoopbackOnly();
  EXPECT_TRUE(list.Permits(Ip(127, 0, 0, 1)));
  EXPECT_TRUE(list.Permits(Ip(127, 0, 0, 2)));
  EXPECT_TRUE(list.Permits(Ip(127, 255, 255, 254)));
  EXPECT_FALSE(list.Permits(Ip(128, 0, 0, 1)));
  EXPECT_FALSE(list.Permits(Ip(192, 168, 1, 1)));
}

TEST(AllowList, FormatsDottedAddresses) {
  EXPECT_EQ(orvane::FormatIpv4(Ip(127, 0, 0, 1)), "127.0.0.1");
  EXPECT_EQ(orvane::FormatIpv4(0), "0.0.0.0");
  EXPECT_EQ(orvane::FormatIpv4(~0u), "255.255.255.255");
  EXPECT_EQ(orvane::FormatIpv4(Ip(10, 200, 3, 40)), "10.200.3.40");
}

TEST(RefusalLog, OncePerAddressAndHour) {
  RefusalLog book;
  const std::uint32_t a = Ip(10, 0, 0, 1), b = Ip(10, 0, 0, 2);
  const std::uint32_t t0 = 5000;
  EXPECT_TRUE(book.ShouldLog(a, t0));
  EXPECT_FALSE(book.ShouldLog(a, t0 + 1));
  EXPECT_TRUE(book.ShouldLog(b, t0 + 2));  // another address has a first refusal of its own
  EXPECT_FALSE(book.ShouldLog(a, t0 + RefusalLog::kQuietMs - 1));
  EXPECT_TRUE(book.ShouldLog(a, t0 + RefusalLog::kQuietMs));
  EXPECT_FALSE(book.ShouldLog(a, t0 + RefusalLog::kQuietMs + 10));
}

TEST(RefusalLog, HourIsCountedAcrossTheTickWrap) {
  RefusalLog book;
  const std::uint32_t a = Ip(10, 0, 0, 1);
  const std::uint32_t before_wrap = 0xFFFFFF00u;
  EXPECT_TRUE(book.ShouldLog(a, before_wrap));
  EXPECT_FALSE(book.ShouldLog(a, 0x100u));  // 512 ms later, past the wrap
  EXPECT_TRUE(book.ShouldLog(a, before_wrap + RefusalLog::kQuietMs));
}

TEST(RefusalLog, PruneForgetsOnlyAddressesAnHourOld) {
  RefusalLog book;
  book.ShouldLog(Ip(10, 0, 0, 1), 0);
  book.ShouldLog(Ip(10, 0, 0, 2), 1000);
  book.Prune(RefusalLog::kQuietMs);
  EXPECT_EQ(book.size(), 1u);
  EXPECT_FALSE(book.ShouldLog(Ip(10, 0, 0, 2), RefusalLog::kQuietMs));
}

TEST(RefusalLog, StaysBoundedUnderAFloodOfAddresses) {
  RefusalLog book;
  std::size_t logged = 0;
  for (std::uint32_t i = 0; i < RefusalLog::kCapacity + 100; ++i)
    logged += book.ShouldLog(Ip(10, 0, 0, 0) + i, i);
  EXPECT_EQ(logged, RefusalLog::kCapacity);
  EXPECT_EQ(book.size(), RefusalLog::kCapacity);
  // Once the first addresses have aged out, new ones are logged again.
  EXPECT_TRUE(book.ShouldLog(Ip(11, 0, 0, 0), RefusalLog::kQuietMs + 50));
}

}  // namespace
