/*
 * Pins the command word's byte layout and the XOR scrambling of a RequestRecord's first three
 * parameters. ScrambleParams masks word 1 with a constant, then words 2 and 3 with the scrambled
 * word 1, so undoing it must restore word 1 last.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "request_record.h"

using namespace orvane;

TEST(RequestRecord, CommandWordBytesOnTheWire) {
  // A login for program 5, a logout and a device call of client index 3, as bytes.
  struct Case {
    std::uint32_t command;
    unsigned char bytes[4];
  };
  const Case cases[] = {
      {MakeCommand(CMD_LOGIN, 5), {0x05, 0x00, 0x00, 0xF0}},
      {MakeCommand(CMD_LOGOUT, 3), {0x03, 0x00, 0x00, 0x80}},
      {MakeCommand(CMD_DEVICE, 3), {0x03, 0x00, 0x00, 0x00}},
  };
  for (const Case& c : cases) {
    RequestRecord r{};
    r.command = c.command;
    // Compares from the record's first byte, so command must stay the first field and be
    // little-endian: 0xF0000005 is 05 00 00 F0.
    EXPECT_EQ(0, std::memcmp(&r, c.bytes, 4)) << std::hex << c.command;
    EXPECT_EQ(CommandLow(c.command), c.bytes[0]);
  }
}

TEST(RequestRecord, ScrambleThenUnscrambleRestoresParameters) {
  // In the last row word 1 scrambles to zero, which leaves words 2 and 3 unchanged.
  const std::uint32_t cases[][3] = {
      {0, 0, 0},
      {1, 2, 3},
      {0xFFFFFFFF, 0x12345678, 0x9ABCDEF0},
      {kScrambleConstant, 0x4F56, 0xFFFF0000},
  };
  for (const auto& p : cases) {
    RequestRecord r{};
    r.param1 = p[0];
    r.param2 = p[1];
    r.param3 = p[2];
    r.param4 = 44;
    r.param5 = 55;
    ScrambleParams(r);
    EXPECT_EQ(r.param1, p[0] ^ kScrambleConstant);
    EXPECT_EQ(r.param2, p[1] ^ r.param1);
    EXPECT_EQ(r.param3, p[2] ^ r.param1);
    UnscrambleParams(r);
    EXPECT_EQ(r.param1, p[0]);
    EXPECT_EQ(r.param2, p[1]);
    EXPECT_EQ(r.param3, p[2]);
    EXPECT_EQ(r.param4, 44u);  // words 4 and 5 are never scrambled
    EXPECT_EQ(r.param5, 55u);
  }
}

TEST(RequestRecord, UnscramblingWord1FirstWouldNotRestoreWords2And3) {
  RequestRecord r{};
  r.param1 = 0x1111;
  r.param2 = 0x2222;
  r.param3 = 0x3333;
  ScrambleParams(r);
  RequestRecord wrong = r;
  wrong.param1 ^= kScrambleConstant;  // word 1 first: the order the server must not use
  wrong.param2 ^= wrong.param1;
  wrong.param3 ^= wrong.param1;
  // Here word 2 ends as 0x2222 ^ kScrambleConstant, wrong for any nonzero constant.
  EXPECT_NE(wrong.param2, 0x2222u);
  EXPECT_NE(wrong.param3, 0x3333u);
  UnscrambleParams(r);
  EXPECT_EQ(r.param2, 0x2222u);
  EXPECT_EQ(r.param3, 0x3333u);
}

TEST(RequestRecord, ScrambleConstantIsSixteenBits) {
  EXPECT_EQ(kScrambleConstant & 0xFFFF0000u, 0u);
  EXPECT_NE(kScrambleConstant, 0u);
}
