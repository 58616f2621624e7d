// The one-way digest and the random salt of the administrator password, from the system's
// cryptography. The stored text form around them is password_format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace orvane {

// PBKDF2-HMAC-SHA256 over the UTF-8 bytes of `text`; false when the system's function fails.
// The UTF-8 copy it makes is wiped before it returns.
bool DerivePasswordDigest(std::u16string_view text, const std::uint8_t* salt, std::size_t salt_len,
                          std::uint32_t iterations, std::uint8_t* out, std::size_t out_len);

// Fills `out` from the system's cryptographic random generator; false when it fails.
bool GenerateSalt(std::uint8_t* out, std::size_t len);

}  // namespace orvane
