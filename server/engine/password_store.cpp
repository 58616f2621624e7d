#include "password_store.h"

#include <sddl.h>

#include <cwchar>

#include "digest_worker.h"
#include "password_digest.h"
#include "password_format.h"

namespace orvane::password {

namespace {

// Full control for the local system account and the local Administrators, for the key and
// what is under it; nothing inherited from Software\ORVANE.
constexpr wchar_t kMachineKeySecurity[] = L"D:P(A;OICI;KA;;;SY)(A;OICI;KA;;;BA)";

std::u16string_view View(const wchar_t* chars, std::size_t len) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
  return {reinterpret_cast<const char16_t*>(chars), len};
}

// The machine key, created with its security when missing; its security set either way.
LONG OpenMachineKey(REGSAM access, HKEY& key) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kMachineKeySecurity, SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return static_cast<LONG>(GetLastError());
  SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
  LONG rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kPasswordKeyPath, 0, nullptr,
                            REG_OPTION_NON_VOLATILE, access | WRITE_DAC, &security, &key, nullptr);
  // A key made before (by hand, or by an older program) gets the same security.
  if (rc == ERROR_SUCCESS) {
    rc = RegSetKeySecurity(key, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           descriptor);
    if (rc != ERROR_SUCCESS) {
      RegCloseKey(key);
      key = nullptr;
    }
  }
  LocalFree(descriptor);
  return rc;
}

}  // namespace

std::u16string_view StoredValue::view() const { return View(chars.data(), len); }

ReadResult ReadStoredValue(HKEY root, StoredValue& out) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(root, kPasswordKeyPath, 0, KEY_QUERY_VALUE, &key);
  if (rc == ERROR_FILE_NOT_FOUND) return ReadResult::kAbsent;
  if (rc != ERROR_SUCCESS) return ReadResult::kUnreadable;

  ReadResult result = ReadResult::kUnreadable;
  for (int attempt = 0; attempt < 4; ++attempt) {  // the value may change between the calls
    DWORD type = 0, size = 0;
    rc = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &size);
    if (rc == ERROR_FILE_NOT_FOUND) {
      result = ReadResult::kAbsent;
      break;
    }
    if (rc != ERROR_SUCCESS || type != REG_SZ) break;

    StoredValue read;
    read.chars.assign(size / sizeof(wchar_t) + 2, L'\0');  // room for a missing terminator
    DWORD got = static_cast<DWORD>((read.chars.size() - 1) * sizeof(wchar_t));
    rc = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(read.chars.data()),
                          &got);
    if (rc == ERROR_MORE_DATA) continue;
    if (rc != ERROR_SUCCESS || type != REG_SZ) break;
    read.len = wcsnlen(read.chars.data(), got / sizeof(wchar_t));
    out.chars.swap(read.chars);
    out.len = read.len;
    result = ReadResult::kString;
    break;
  }
  RegCloseKey(key);
  return result;
}

LONG WriteStoredValue(HKEY root, const std::wstring& value) {
  HKEY key = nullptr;
  LONG rc = root == HKEY_LOCAL_MACHINE
                ? OpenMachineKey(KEY_SET_VALUE, key)
                : RegCreateKeyExW(root, kPasswordKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                  KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc;
}

LONG ProtectMachineKey() {
  HKEY key = nullptr;
  const LONG rc = OpenMachineKey(KEY_QUERY_VALUE, key);
  if (rc == ERROR_SUCCESS) RegCloseKey(key);
  return rc;
}

LONG AdoptPasswordForService() {
  const LONG protected_rc = ProtectMachineKey();
  if (protected_rc != ERROR_SUCCESS) return protected_rc;
  StoredValue machine;
  const ReadResult held = ReadStoredValue(HKEY_LOCAL_MACHINE, machine);
  if (held == ReadResult::kUnreadable || (held == ReadResult::kString && machine.len > 0))
    return ERROR_SUCCESS;  // the service's own, kept
  StoredValue user;
  if (ReadStoredValue(HKEY_CURRENT_USER, user) != ReadResult::kString || user.len == 0)
    return ERROR_SUCCESS;
  std::wstring value(user.chars.data(), user.len);
  const LONG rc = WriteStoredValue(HKEY_LOCAL_MACHINE, value);
  Wipe(value.data(), value.size() * sizeof(wchar_t));
  return rc;
}

bool PlainMatches(std::u16string_view typed, std::u16string_view held) {
  if (typed.size() != held.size()) return false;
  return ConstantTimeEqual(reinterpret_cast<const std::uint8_t*>(typed.data()),
                           reinterpret_cast<const std::uint8_t*>(held.data()),
                           typed.size() * sizeof(char16_t));
}

std::wstring DigestFormOf(const DigestJob& job) {
  std::string form =
      FormatDigestForm(job.iterations(), job.salt(), job.salt_len(), job.digest(), kDigestBytes);
  std::wstring out(form.begin(), form.end());  // the form is ASCII
  Wipe(form.data(), form.size());
  return out;
}

DigestJob* StartNewDigest(HWND reply_to, std::u16string_view text) {
  std::uint8_t salt[kSaltBytes];
  DigestJob* job = nullptr;
  if (GenerateSalt(salt, sizeof salt))
    job = DigestJob::Start(reply_to, text, salt, sizeof salt, kIterations);
  Wipe(salt, sizeof salt);
  return job;
}

}  // namespace orvane::password
