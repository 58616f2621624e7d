#include "password_digest.h"

#include <windows.h>

#include <bcrypt.h>
#include <ntsecapi.h>
#include <wincrypt.h>

#include <algorithm>
#include <string>

#include "password_format.h"

namespace orvane {
namespace {

// ---- CNG, looked up at run time --------------------------------------------------------------

using OpenProvider = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE*, LPCWSTR, LPCWSTR, ULONG);
using CloseProvider = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, ULONG);
using DeriveKey = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, PUCHAR, ULONG, ULONGLONG,
                                    PUCHAR, ULONG, ULONG);
using GenRandom = NTSTATUS(WINAPI*)(BCRYPT_ALG_HANDLE, PUCHAR, ULONG, ULONG);

// bcrypt.dll from the system folder for the length of one call; null where there is none (XP).
HMODULE LoadCng() {
  wchar_t path[MAX_PATH];
  const UINT n = GetSystemDirectoryW(path, MAX_PATH - 12);
  if (n == 0 || n >= MAX_PATH - 12) return nullptr;
  lstrcatW(path, L"\\bcrypt.dll");
  return LoadLibraryW(path);
}

template <typename F>
F Lookup(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// False, with `available` false, where bcrypt.dll or its PBKDF2 (Windows 7 on) is missing.
bool CngDerive(const std::string& key, const std::uint8_t* salt, std::size_t salt_len,
               std::uint32_t iterations, std::uint8_t* out, std::size_t out_len, bool& available) {
  available = false;
  HMODULE cng = LoadCng();
  if (cng == nullptr) return false;
  auto open = Lookup<OpenProvider>(cng, "BCryptOpenAlgorithmProvider");
  auto close = Lookup<CloseProvider>(cng, "BCryptCloseAlgorithmProvider");
  auto derive = Lookup<DeriveKey>(cng, "BCryptDeriveKeyPBKDF2");
  bool ok = false;
  BCRYPT_ALG_HANDLE alg = nullptr;
  if (open && close && derive) {
    available = true;
    if (BCRYPT_SUCCESS(open(&alg, BCRYPT_SHA256_ALGORITHM, nullptr, BCRYPT_ALG_HANDLE_HMAC_FLAG))) {
      ok = BCRYPT_SUCCESS(derive(alg, reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                                 static_cast<ULONG>(key.size()), const_cast<PUCHAR>(salt),
                                 static_cast<ULONG>(salt_len), iterations, out,
                                 static_cast<ULONG>(out_len), 0));
      close(alg, 0);
    }
  }
  FreeLibrary(cng);
  return ok;
}

bool CngRandom(std::uint8_t* out, std::size_t len, bool& available) {
  available = false;
  HMODULE cng = LoadCng();
  if (cng == nullptr) return false;
  auto random = Lookup<GenRandom>(cng, "BCryptGenRandom");
  bool ok = false;
  if (random) {
    available = true;
    ok = BCRYPT_SUCCESS(
        random(nullptr, out, static_cast<ULONG>(len), BCRYPT_USE_SYSTEM_PREFERRED_RNG));
  }
  FreeLibrary(cng);
  return ok;
}

// ---- CryptoAPI: PBKDF2 (RFC 8018, 5.2) over its HMAC-SHA256 ----------------------------------

constexpr std::size_t kSha256Bytes = 32;
constexpr std::size_t kSha256Block = 64;

// An HMAC-SHA256 key of the provider, with the key bytes in an RC2 key blob: the documented way
// of giving CryptoAPI's HMAC its key.
struct HmacKeyBlob {
  BLOBHEADER header;
  DWORD size;
  BYTE bytes[kSha256Block];
};

class CryptoApiHmac {
 public:
  CryptoApiHmac() = default;
  CryptoApiHmac(const CryptoApiHmac&) = delete;
  CryptoApiHmac& operator=(const CryptoApiHmac&) = delete;
  ~CryptoApiHmac() {
    if (key_) CryptDestroyKey(key_);
    if (provider_) CryptReleaseContext(provider_, 0);
  }

  // A key longer than the hash's block is replaced by its digest, and an empty key by one zero
  // byte: both as HMAC itself defines the key, so the results equal CNG's.
  bool Open(const std::string& key) {
    if (!CryptAcquireContextW(&provider_, nullptr, nullptr, PROV_RSA_AES,
                              CRYPT_VERIFYCONTEXT | CRYPT_SILENT)) {
      provider_ = 0;
      return false;
    }
    HmacKeyBlob blob{};
    blob.header.bType = PLAINTEXTKEYBLOB;
    blob.header.bVersion = CUR_BLOB_VERSION;
    blob.header.aiKeyAlg = CALG_RC2;
    bool ok = true;
    if (key.size() > kSha256Block) {
      ok = Sha256(key, blob.bytes);
      blob.size = kSha256Bytes;
    } else {
      std::copy(key.begin(), key.end(), blob.bytes);
      blob.size = key.empty() ? 1 : static_cast<DWORD>(key.size());
    }
    ok = ok && CryptImportKey(provider_, reinterpret_cast<const BYTE*>(&blob), sizeof blob, 0,
                              CRYPT_IPSEC_HMAC_KEY, &key_);
    if (!ok) key_ = 0;
    SecureZeroMemory(&blob, sizeof blob);
    return ok;
  }

  // HMAC over the concatenation of two byte strings (the second may be empty).
  bool Compute(const BYTE* a, std::size_t a_len, const BYTE* b, std::size_t b_len,
               BYTE out[kSha256Bytes]) {
    HCRYPTHASH hash = 0;
    if (!NewHash(&hash)) return false;
    DWORD size = kSha256Bytes;
    const bool ok = CryptHashData(hash, a, static_cast<DWORD>(a_len), 0) &&
                    (b_len == 0 || CryptHashData(hash, b, static_cast<DWORD>(b_len), 0)) &&
                    CryptGetHashParam(hash, HP_HASHVAL, out, &size, 0) && size == kSha256Bytes;
    CryptDestroyHash(hash);
    return ok;
  }

 private:
  bool Sha256(const std::string& data, BYTE out[kSha256Bytes]) {
    HCRYPTHASH hash = 0;
    if (!CryptCreateHash(provider_, CALG_SHA_256, 0, 0, &hash)) return false;
    DWORD size = kSha256Bytes;
    const bool ok = CryptHashData(hash, reinterpret_cast<const BYTE*>(data.data()),
                                  static_cast<DWORD>(data.size()), 0) &&
                    CryptGetHashParam(hash, HP_HASHVAL, out, &size, 0) && size == kSha256Bytes;
    CryptDestroyHash(hash);
    return ok;
  }

  bool NewHash(HCRYPTHASH* hash) {
    if (!CryptCreateHash(provider_, CALG_HMAC, key_, 0, hash)) return false;
    HMAC_INFO info{};
    info.HashAlgid = CALG_SHA_256;
    if (CryptSetHashParam(*hash, HP_HMAC_INFO, reinterpret_cast<const BYTE*>(&info), 0))
      return true;
    CryptDestroyHash(*hash);
    return false;
  }

  HCRYPTPROV provider_ = 0;
  HCRYPTKEY key_ = 0;
};

bool CryptoApiDerive(const std::string& key, const std::uint8_t* salt, std::size_t salt_len,
                     std::uint32_t iterations, std::uint8_t* out, std::size_t out_len) {
  if (iterations == 0) return false;
  CryptoApiHmac hmac;
  if (!hmac.Open(key)) return false;
  BYTE u[kSha256Bytes], t[kSha256Bytes];
  bool ok = true;
  for (std::uint32_t block = 1; ok && out_len > 0; ++block) {
    const BYTE index[4] = {static_cast<BYTE>(block >> 24), static_cast<BYTE>(block >> 16),
                           static_cast<BYTE>(block >> 8), static_cast<BYTE>(block)};
    ok = hmac.Compute(salt, salt_len, index, sizeof index, u);
    std::copy(u, u + kSha256Bytes, t);
    for (std::uint32_t i = 1; ok && i < iterations; ++i) {
      ok = hmac.Compute(u, kSha256Bytes, nullptr, 0, u);
      for (std::size_t k = 0; k < kSha256Bytes; ++k) t[k] ^= u[k];
    }
    const std::size_t n = std::min(out_len, kSha256Bytes);
    std::copy(t, t + n, out);
    out += n;
    out_len -= n;
  }
  SecureZeroMemory(u, sizeof u);
  SecureZeroMemory(t, sizeof t);
  return ok;
}

}  // namespace

bool DerivePasswordDigest(std::u16string_view text, const std::uint8_t* salt, std::size_t salt_len,
                          std::uint32_t iterations, std::uint8_t* out, std::size_t out_len,
                          CryptoRoute route) {
  std::string utf8;
  utf8.reserve(text.size() * 3 + 1);  // never reallocates below: one copy to wipe
  password::AppendUtf8(text, utf8);

  bool ok = false;
  bool cng_available = false;
  if (route != CryptoRoute::kCryptoApi)
    ok = CngDerive(utf8, salt, salt_len, iterations, out, out_len, cng_available);
  if (route == CryptoRoute::kCryptoApi || (route == CryptoRoute::kBest && !cng_available))
    ok = CryptoApiDerive(utf8, salt, salt_len, iterations, out, out_len);

  if (!utf8.empty()) SecureZeroMemory(utf8.data(), utf8.size());
  return ok;
}

bool GenerateSalt(std::uint8_t* out, std::size_t len, CryptoRoute route) {
  bool cng_available = false;
  if (route != CryptoRoute::kCryptoApi) {
    const bool ok = CngRandom(out, len, cng_available);
    if (cng_available || route == CryptoRoute::kCng) return ok;
  }
  return RtlGenRandom(out, static_cast<ULONG>(len)) != FALSE;
}

}  // namespace orvane
