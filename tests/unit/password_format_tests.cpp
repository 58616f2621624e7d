// The stored form of the administrator password: its shape, its parsing and the bytes the
// digest is taken over. Platform-free; the digest itself is checked under Wine.
#include "password_format.h"
#include "wrong_passwords.h"

#include <gtest/gtest.h>

#include <string>

using namespace orvane::password;

namespace {

// Widens char by char, which is right for ASCII only; a byte above 0x7F could be sign-extended.
std::u16string U16(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

const std::string kSalt16(32, 'a');    // 16 bytes of 0xaa
const std::string kDigest32(64, 'b');  // 32 bytes of 0xbb

// The count is text, so that malformed counts can be built too. kDigestMark already ends in "$",
// so no separator goes before the count.
std::string Form(const std::string& count, const std::string& salt, const std::string& digest) {
  return std::string(kDigestMark) + count + "$" + salt + "$" + digest;
}

}  // namespace

TEST(PasswordFormat, FormatThenParseGivesTheSameParts) {
  std::uint8_t salt[16];
  std::uint8_t digest[32];
  // Gives 00, 11, 22 up to ff (15 * 17 = 255), so a dropped leading zero or swapped digits would
  // show in the text.
  for (int i = 0; i < 16; ++i) salt[i] = static_cast<std::uint8_t>(i * 17);
  for (int i = 0; i < 32; ++i) digest[i] = static_cast<std::uint8_t>(255 - i);

  std::string text = FormatDigestForm(kIterations, salt, sizeof salt, digest, sizeof digest);
  // The literal pins the stored shape and the current kIterations. A round trip alone would still
  // pass if formatting and parsing changed together, though values already stored would no longer
  // parse.
  EXPECT_EQ(text,
            "$pbkdf2-sha256$600000$00112233445566778899aabbccddeeff$"
            "fffefdfcfbfaf9f8f7f6f5f4f3f2f1f0efeeedecebeae9e8e7e6e5e4e3e2e1e0");

  auto form = ParseDigestForm(U16(text));
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(form->iterations, 600000u);
  EXPECT_EQ(form->salt, std::vector<std::uint8_t>(salt, salt + 16));
  EXPECT_EQ(form->digest, std::vector<std::uint8_t>(digest, digest + 32));
}

TEST(PasswordFormat, IterationCountIsReadFromTheValueAndAcceptedInItsRange) {
  struct Case {
    const char* count;
    bool accepted;
  };
  // Both ends of the range, 100000 and 2000000, are accepted. Parsing does not apply the range:
  // "1" parses to 1 and is refused only afterwards, as kRefusedCount and not as a plain password.
  const Case cases[] = {{"1", false},       {"4096", false},     {"99999", false},
                        {"100000", true},   {"600000", true},    {"2000000", true},
                        {"2000001", false}, {"10000000", false}, {"99999999", false}};
  for (const Case& c : cases) {
    auto form = ParseDigestForm(U16(Form(c.count, kSalt16, kDigest32)));
    ASSERT_TRUE(form.has_value()) << c.count;
    EXPECT_EQ(form->iterations, std::stoul(c.count));
    EXPECT_EQ(IterationsAccepted(form->iterations), c.accepted) << c.count;
    EXPECT_EQ(ClassifyStored(U16(Form(c.count, kSalt16, kDigest32))),
              c.accepted ? StoredKind::kDigest : StoredKind::kRefusedCount)
        << c.count;
  }
  // Raising kIterations above 2000000 without widening the range would make newly stored values
  // come back as kRefusedCount.
  EXPECT_TRUE(IterationsAccepted(kIterations)) << "every new value is accepted";
}

TEST(PasswordFormat, UpperCaseHexIsAccepted) {
  // A count of 1 is enough here, as only the parser is under test.
  auto form = ParseDigestForm(U16(Form("1", std::string(32, 'A'), std::string(64, 'F'))));
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(form->salt[0], 0xAA);
  EXPECT_EQ(form->digest[31], 0xFF);
}

TEST(PasswordFormat, MalformedValuesAreNotDigestForms) {
  struct Case {
    const char* what;
    std::string text;
  };
  // Most entries break one rule of an otherwise valid form. Counts have one spelling, without sign
  // or leading zero, and at most 8 digits, so a huge one is rejected instead of wrapping to a
  // smaller number.
  const Case cases[] = {
      {"empty", ""},
      {"mark alone", std::string(kDigestMark)},
      {"mark in other case", "$PBKDF2-SHA256$1$" + kSalt16 + "$" + kDigest32},
      {"other algorithm", "$pbkdf2-sha1$1$" + kSalt16 + "$" + kDigest32},
      {"no leading mark", " " + Form("1", kSalt16, kDigest32)},
      {"count zero", Form("0", kSalt16, kDigest32)},
      {"count with leading zero", Form("0600000", kSalt16, kDigest32)},
      {"count of 9 digits", Form("100000000", kSalt16, kDigest32)},
      {"count far above 32 bits", Form("99999999999", kSalt16, kDigest32)},
      {"count empty", Form("", kSalt16, kDigest32)},
      {"count with sign", Form("+5", kSalt16, kDigest32)},
      {"count with letter", Form("60k", kSalt16, kDigest32)},
      {"salt of 15 bytes", Form("1", std::string(30, 'a'), kDigest32)},
      {"salt of 65 bytes", Form("1", std::string(130, 'a'), kDigest32)},
      {"salt odd length", Form("1", std::string(33, 'a'), kDigest32)},
      {"salt not hex", Form("1", std::string(31, 'a') + "g", kDigest32)},
      {"digest of 31 bytes", Form("1", kSalt16, std::string(62, 'b'))},
      {"digest of 33 bytes", Form("1", kSalt16, std::string(66, 'b'))},
      {"digest not hex", Form("1", kSalt16, std::string(63, 'b') + "-")},
      {"trailing separator", Form("1", kSalt16, kDigest32) + "$"},
      {"extra field", Form("1", kSalt16, kDigest32) + "$00"},
      {"digest missing", std::string(kDigestMark) + "1$" + kSalt16},
      {"plain password", "secret"},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(ParseDigestForm(U16(c.text)).has_value()) << c.what;
  }
}

TEST(PasswordFormat, NonAsciiCharacterInTheDigestIsRejected) {
  std::u16string text = U16(Form("1", kSalt16, kDigest32));
  // Cut to its low byte, U+0662 is 0x62, the letter b, which is the very digit it replaces. The
  // parser must test the whole 16-bit unit, or this value would pass as valid.
  text.back() = u'\u0662';  // a digit of another script
  EXPECT_FALSE(ParseDigestForm(text).has_value());
}

TEST(PasswordFormat, NoValueAFieldCanHoldHasTheDigestShape) {
  // The shortest digest form there can be is longer than a password field, and cutting it
  // to the length of a field (or of its counted part) never leaves a digest form.
  std::string shortest = Form("1", kSalt16, kDigest32);
  // Shows that the uncut form is valid, so the rejections below come from the cutting alone.
  ASSERT_TRUE(ParseDigestForm(U16(shortest)).has_value());
  // One count digit, a 16-byte salt and a 32-byte digest make 114 characters with the mark and
  // separators. A field length of 114 or more would break this.
  EXPECT_GT(shortest.size(), kFieldChars);
  for (std::size_t len = 0; len <= kFieldChars; ++len) {
    EXPECT_FALSE(ParseDigestForm(U16(shortest.substr(0, len))).has_value()) << len;
  }
}

TEST(PasswordFormat, ClassifiesStoredValues) {
  // Only the empty value counts as no password; a single space is one. A value that starts with
  // the mark but does not parse is plain text, not an error.
  EXPECT_EQ(ClassifyStored(u""), StoredKind::kNone);
  EXPECT_EQ(ClassifyStored(u" "), StoredKind::kPlain);
  EXPECT_EQ(ClassifyStored(u"Secret"), StoredKind::kPlain);
  EXPECT_EQ(ClassifyStored(U16(std::string(kDigestMark) + "1$")), StoredKind::kPlain);
  EXPECT_EQ(ClassifyStored(U16(Form("600000", kSalt16, kDigest32))), StoredKind::kDigest);
}

TEST(PasswordFormat, Utf8OfTypedText) {
  struct Case {
    const char* what;
    std::u16string text;
    std::string utf8;
  };
  // A lone surrogate becomes U+FFFD, the bytes ef bf bd, and the character after it is kept. One
  // at the very end must not make the encoder read past the text. The split literal keeps the "a"
  // from being read as part of the hex escape.
  const Case cases[] = {
      {"empty", u"", ""},
      {"ascii keeps case", u"aB9 $", "aB9 $"},
      {"two-byte", u"\u00e9", "\xc3\xa9"},
      {"japanese", u"\u30d1\u30b9", "\xe3\x83\x91\xe3\x82\xb9"},
      {"surrogate pair", u"\U0001F600", "\xf0\x9f\x98\x80"},
      {"lone high surrogate", std::u16string(1, char16_t(0xD83D)) + u"a",
       "\xef\xbf\xbd"
       "a"},
      {"lone low surrogate", std::u16string(1, char16_t(0xDE00)), "\xef\xbf\xbd"},
      {"high surrogate at the end", u"a" + std::u16string(1, char16_t(0xD800)), "a\xef\xbf\xbd"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendUtf8(c.text, out);
    EXPECT_EQ(out, c.utf8) << c.what;
  }
}

TEST(PasswordFormat, Utf8FitsThreeBytesAUnit) {
  // The caller reserves three bytes per UTF-16 unit so the only copy is never reallocated.
  std::u16string worst(31, u'\u30d1');
  std::string out;
  AppendUtf8(worst, out);
  // U+30D1 takes three bytes, so 31 units give 93, exactly the limit.
  EXPECT_LE(out.size(), worst.size() * 3);
  std::u16string pairs = u"\U0001F600\U0001F600";
  // AppendUtf8 adds to what is there, so the earlier bytes must go first. The two pairs are 4
  // units and take 8 bytes, under the limit of 12.
  out.clear();
  AppendUtf8(pairs, out);
  EXPECT_LE(out.size(), pairs.size() * 3);
}

TEST(PasswordFormat, ConstantTimeEqualFindsAnyDifference) {
  std::uint8_t a[32] = {};
  std::uint8_t b[32] = {};
  EXPECT_TRUE(ConstantTimeEqual(a, b, sizeof a));
  // A length of zero compares nothing and counts as equal.
  EXPECT_TRUE(ConstantTimeEqual(a, b, 0));
  // First, middle and last byte: a comparison that stopped short would miss the one at 31. Each
  // difference is undone afterwards, so it is tested alone.
  for (std::size_t i : {std::size_t{0}, std::size_t{15}, std::size_t{31}}) {
    b[i] = 0x01;
    EXPECT_FALSE(ConstantTimeEqual(a, b, sizeof a)) << i;
    b[i] = 0;
  }
}

// Wrong administrator passwords: free three times, then each further check waits, doubling
// up to 30 s; a line every tenth of a run, with the run's first time; a right one ends it.
TEST(WrongPasswords, WaitsDoubleAfterThreeUpToThirtySecondsWithALinePerTen) {
  orvane::WrongPasswords w;
  orvane::SystemTime first;
  first.hour = 5;
  first.minute = 7;
  first.second = 9;
  orvane::SystemTime later = first;
  later.minute = 59;
  std::uint32_t now = 0xFFFFF000u;  // the tick wraps during the run
  std::vector<std::string> lines;
  for (std::uint32_t n = 1; n <= 20; ++n) {
    ASSERT_EQ(w.WaitBefore(now), 0u) << n;
    if (auto line = w.Wrong(now, n == 1 ? first : later)) lines.push_back(*line);
    const std::uint32_t want =
        n < 3 ? 0 : std::min<std::uint32_t>(100u << (n - 3), 30000u);  // after the n-th
    EXPECT_EQ(w.WaitBefore(now), want) << n;
    if (want > 0) {
      EXPECT_EQ(w.WaitBefore(now + want - 1), 1u) << n;
    }
    now += want;  // the caller held the next check back that long
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"10 wrong administrator passwords since 5:07:09",
                                             "20 wrong administrator passwords since 5:07:09"}));
  w.Right();
  EXPECT_EQ(w.WaitBefore(now), 0u);
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(w.Wrong(now, later).has_value());
  EXPECT_EQ(w.Wrong(now, first).value(), "10 wrong administrator passwords since 5:59:09");
}
