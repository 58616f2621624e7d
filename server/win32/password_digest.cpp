#include "password_digest.h"

#include <windows.h>

#include <bcrypt.h>

#include <string>

#include "password_format.h"

namespace orvane {

bool DerivePasswordDigest(std::u16string_view text, const std::uint8_t* salt, std::size_t salt_len,
                          std::uint32_t iterations, std::uint8_t* out, std::size_t out_len) {
  std::string utf8;
  utf8.reserve(text.size() * 3 + 1);  // never reallocates below: one copy to wipe
  password::AppendUtf8(text, utf8);

  bool ok = false;
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                 BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
    ok = BCRYPT_SUCCESS(BCryptDeriveKeyPBKDF2(
        alg, reinterpret_cast<PUCHAR>(utf8.data()), static_cast<ULONG>(utf8.size()),
        const_cast<PUCHAR>(salt), static_cast<ULONG>(salt_len), iterations, out,
        static_cast<ULONG>(out_len), 0));
    BCryptCloseAlgorithmProvider(alg, 0);
  }
  if (!utf8.empty()) SecureZeroMemory(utf8.data(), utf8.size());
  return ok;
}

bool GenerateSalt(std::uint8_t* out, std::size_t len) {
  return BCRYPT_SUCCESS(
      BCryptGenRandom(nullptr, out, static_cast<ULONG>(len), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

}  // namespace orvane
