// The password digest through both of the system's cryptographies, under Wine: CNG (Windows 7
// on) and CryptoAPI's HMAC (the route of Windows XP and Vista). Both must give the published
// PBKDF2-HMAC-SHA256 results and each other's, so that a value stored on one system is
// verified on another.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "password_digest.h"
#include "password_format.h"

namespace {

using orvane::CryptoRoute;
namespace pw = orvane::password;

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (std::uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::vector<std::uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

std::vector<std::uint8_t> Digest(CryptoRoute route, std::u16string_view text,
                                 const std::vector<std::uint8_t>& salt, std::uint32_t iterations,
                                 std::size_t length = pw::kDigestBytes) {
  std::vector<std::uint8_t> out(length);
  if (!orvane::DerivePasswordDigest(text, salt.data(), salt.size(), iterations, out.data(),
                                    out.size(), route))
    return {};
  return out;
}

const char* RouteName(CryptoRoute route) {
  return route == CryptoRoute::kCng ? "CNG" : "CryptoAPI";
}

// Published vectors (RFC 7914 section 11 and the common PBKDF2-HMAC-SHA256 set): one and more
// iterations, and a 40-byte result that takes a second block.
struct Vector {
  std::u16string text;
  std::string salt;
  std::uint32_t iterations;
  std::string hex;
};
const Vector kVectors[] = {
    {u"password", "salt", 1, "120fb6cffcf8b32c43e7225256c4f837a86548c92ccc35480805987cb70be17b"},
    {u"password", "salt", 2, "ae4d0c95af6b46d32d0adff928f06dd02a303f8ef3c251dfd6e2d85a95474c43"},
    {u"password", "salt", 4096, "c5e478d59288c841aa530db6845c4c8d962893a001ce4e11a4963873aa98134a"},
    {u"passwordPASSWORDpassword", "saltSALTsaltSALTsaltSALTsaltSALTsalt", 4096,
     "348c89dbcbd32b2f32d814b8116e84cf2b17347ebc1800181c4e2a1fb8dd53e1c635518c7dac47e9"},
};

TEST(PasswordDigest, BothRoutesGiveThePublishedVectors) {
  for (CryptoRoute route : {CryptoRoute::kCng, CryptoRoute::kCryptoApi}) {
    for (const Vector& v : kVectors) {
      EXPECT_EQ(Hex(Digest(route, v.text, Bytes(v.salt), v.iterations, v.hex.size() / 2)), v.hex)
          << RouteName(route) << ", " << v.iterations << " iterations";
    }
  }
}

// Keys of every length class HMAC treats apart: empty (padded), within the 64-byte block, and
// longer (hashed first): 31 Japanese characters are 93 UTF-8 bytes.
TEST(PasswordDigest, BothRoutesAgreeOnEveryKeyLength) {
  const std::vector<std::uint8_t> salt = Bytes("0123456789abcdef");
  const std::u16string cases[] = {
      u"",
      u"a",
      std::u16string(64, u'x'),
      std::u16string(65, u'x'),
      u"パスワードパスワードパスワードパスワードパスワードパスワード設",
  };
  for (const auto& text : cases) {
    const auto cng = Digest(CryptoRoute::kCng, text, salt, 3);
    const auto capi = Digest(CryptoRoute::kCryptoApi, text, salt, 3);
    ASSERT_FALSE(capi.empty()) << "CryptoAPI failed for a text of " << text.size() << " units";
    EXPECT_EQ(Hex(cng), Hex(capi)) << "a text of " << text.size() << " units";
  }
}

// A value stored through one route is verified by the other, as after moving the user's
// registry between an XP and a Windows 7 PC. (Fewer iterations than a real value: the same path.)
TEST(PasswordDigest, AStoredValueFromOneRouteIsVerifiedByTheOther) {
  const std::u16string password = u"Operator7";
  const struct {
    CryptoRoute stored_by, verified_by;
  } pairs[] = {{CryptoRoute::kCng, CryptoRoute::kCryptoApi},
               {CryptoRoute::kCryptoApi, CryptoRoute::kCng}};
  for (const auto& p : pairs) {
    std::uint8_t salt[pw::kSaltBytes];
    ASSERT_TRUE(orvane::GenerateSalt(salt, sizeof salt, p.stored_by));
    constexpr std::uint32_t kIterations = 20000;
    const auto digest = Digest(p.stored_by, password, {salt, salt + sizeof salt}, kIterations);
    ASSERT_EQ(digest.size(), pw::kDigestBytes);
    const std::string stored =
        pw::FormatDigestForm(kIterations, salt, sizeof salt, digest.data(), digest.size());

    const auto form = pw::ParseDigestForm(std::u16string(stored.begin(), stored.end()));
    ASSERT_TRUE(form.has_value()) << stored;
    const auto again = Digest(p.verified_by, password, form->salt, form->iterations);
    ASSERT_EQ(again.size(), pw::kDigestBytes);
    EXPECT_TRUE(pw::ConstantTimeEqual(again.data(), form->digest.data(), again.size()))
        << "stored by " << RouteName(p.stored_by) << ": " << stored;
    const auto wrong = Digest(p.verified_by, u"operator7", form->salt, form->iterations);
    EXPECT_FALSE(pw::ConstantTimeEqual(wrong.data(), form->digest.data(), wrong.size()));
  }
}

TEST(PasswordDigest, BothSaltSourcesDrawFreshBytes) {
  for (CryptoRoute route : {CryptoRoute::kBest, CryptoRoute::kCng, CryptoRoute::kCryptoApi}) {
    std::uint8_t a[pw::kSaltBytes] = {}, b[pw::kSaltBytes] = {};
    ASSERT_TRUE(orvane::GenerateSalt(a, sizeof a, route));
    ASSERT_TRUE(orvane::GenerateSalt(b, sizeof b, route));
    EXPECT_NE(Hex({a, a + sizeof a}), Hex({b, b + sizeof b}));
    EXPECT_NE(Hex({a, a + sizeof a}), std::string(2 * sizeof a, '0'));
  }
}

}  // namespace
