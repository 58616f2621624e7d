// The one-way digest and the random salt of the administrator password, from the system's
// cryptography. The stored text form around them is password_format.h.
//
// The server runs from Windows XP SP3 on. PBKDF2 comes from CNG where bcrypt.dll offers
// BCryptDeriveKeyPBKDF2 (Windows 7 on), looked up at run time; otherwise it is built on
// CryptoAPI's HMAC with SHA-256 (PROV_RSA_AES, XP SP3 on). Both give the same digest, so a
// value stored on one system is verified on any other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane {

// Which system cryptography to use: the best the system has, or one of them (for tests).
enum class CryptoRoute { kBest, kCng, kCryptoApi };

// PBKDF2-HMAC-SHA256 over the UTF-8 bytes of `text`; false when the system's functions fail or
// the route asked for is missing. Every copy of the text it makes is wiped before it returns.
bool DerivePasswordDigest(std::u16string_view text, const std::uint8_t* salt, std::size_t salt_len,
                          std::uint32_t iterations, std::uint8_t* out, std::size_t out_len,
                          CryptoRoute route = CryptoRoute::kBest);

// Fills `out` from the system's cryptographic random generator (CNG's, or RtlGenRandom where
// CNG is missing); false when it fails.
bool GenerateSalt(std::uint8_t* out, std::size_t len, CryptoRoute route = CryptoRoute::kBest);

}  // namespace orvane
