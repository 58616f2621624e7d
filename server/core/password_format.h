// The stored form of the administrator password, without any platform call: the shape of the
// digest form and the bytes the digest is taken over.
//
// The registry holds either the digest form
//     $pbkdf2-sha256$<iterations>$<salt, lower-case hex>$<digest, lower-case hex>
// (PBKDF2-HMAC-SHA256 of the UTF-8 bytes of the typed text), or, from an older installation,
// the password itself (the plain form). A digest form is always longer than 32 characters and
// begins with a mark, so no plain value of up to 32 characters can be taken for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::password {

inline constexpr std::string_view kDigestMark = "$pbkdf2-sha256$";
inline constexpr std::uint32_t kIterations = 600000;  // written into every new value
// A stored count outside these is refused like an unreadable value: below, the digest is too
// cheap to guess at; above, one check would hold the console for many seconds.
inline constexpr std::uint32_t kMinIterations = 100000;
inline constexpr std::uint32_t kMaxIterations = 2000000;
inline constexpr std::size_t kSaltBytes = 16;  // drawn for every new value
inline constexpr std::size_t kMinSaltBytes = 16;
inline constexpr std::size_t kMaxSaltBytes = 64;
inline constexpr std::size_t kDigestBytes = 32;    // SHA-256 output length
inline constexpr std::size_t kFieldChars = 32;     // what a password field accepts
inline constexpr std::size_t kPasswordChars = 31;  // what of it counts

struct DigestForm {
  std::uint32_t iterations = 0;
  std::vector<std::uint8_t> salt;
  std::vector<std::uint8_t> digest;
};

// The digest form of a stored value, or nothing when the value does not have that shape
// (then it is a plain value). Strict: mark, a decimal count of up to 8 digits without leading
// zeros, a salt of kMinSaltBytes..kMaxSaltBytes and a digest of kDigestBytes, both in hex.
std::optional<DigestForm> ParseDigestForm(std::u16string_view stored);

// The text to store for a digest form (lower-case hex).
std::string FormatDigestForm(std::uint32_t iterations, const std::uint8_t* salt,
                             std::size_t salt_len, const std::uint8_t* digest,
                             std::size_t digest_len);

// Appends the UTF-8 bytes of UTF-16 text to `out`; an unpaired surrogate becomes U+FFFD, as
// the platform's own conversion does. The digest is taken over these bytes. Written into the
// caller's string (reserve 3 bytes a unit first) so that the caller can wipe the only copy.
void AppendUtf8(std::u16string_view text, std::string& out);

// Equality of two byte strings of the same length, taking the same time wherever they differ.
bool ConstantTimeEqual(const std::uint8_t* a, const std::uint8_t* b, std::size_t len);

// Whether the server works with a digest form of this many iterations.
constexpr bool IterationsAccepted(std::uint32_t iterations) {
  return iterations >= kMinIterations && iterations <= kMaxIterations;
}

// What a stored string value means: no password, a digest form, a plain password, or a digest
// form whose iteration count is not accepted (treated as unreadable).
enum class StoredKind { kNone, kDigest, kPlain, kRefusedCount };
StoredKind ClassifyStored(std::u16string_view stored);

}  // namespace orvane::password
