// The administrator password's registry value as tests set and read it, and a known stored
// form. Header-only.
#pragma once

#include <windows.h>

#include <string>

namespace testkit {

// HKEY_CURRENT_USER\<this>, default value: where the console keeps the password.
inline constexpr wchar_t kAdminPasswordKey[] = L"Software\\ORVANE\\Security";

// A PBKDF2-HMAC-SHA256 vector worked out elsewhere, at the fewest accepted iterations
// (100000): the published inputs "passwordPASSWORDpassword" /
// "saltSALTsaltSALTsaltSALTsaltSALTsalt", in the stored form.
inline const std::wstring kKnownPassword = L"passwordPASSWORDpassword";
inline const std::wstring kKnownDigestForm =
    L"$pbkdf2-sha256$100000$"
    L"73616c7453414c5473616c7453414c5473616c7453414c5473616c7453414c5473616c74$"
    L"af70dc8ce4ccc6d39e35080f4af755133b266f3a8da78983844e1caf1fb9f76d";

struct StoredPassword {
  bool exists = false;
  DWORD type = 0;
  std::wstring text;  // for REG_SZ
};

// HKEY_CURRENT_USER's value is the window role's, HKEY_LOCAL_MACHINE's the service's.
inline StoredPassword ReadStoredPassword(HKEY root = HKEY_CURRENT_USER) {
  StoredPassword v;
  HKEY key;
  if (RegOpenKeyExW(root, kAdminPasswordKey, 0, KEY_QUERY_VALUE, &key) !=
      ERROR_SUCCESS)
    return v;
  wchar_t buf[512] = {};
  DWORD size = sizeof buf - sizeof(wchar_t);
  if (RegQueryValueExW(key, nullptr, nullptr, &v.type, reinterpret_cast<BYTE*>(buf), &size) ==
      ERROR_SUCCESS) {
    v.exists = true;
    if (v.type == REG_SZ) v.text = buf;
  }
  RegCloseKey(key);
  return v;
}

// Writes the value raw; false when the key cannot be created or the value not written.
inline bool WriteStoredPasswordRaw(DWORD type, const void* data, DWORD size,
                                   HKEY root = HKEY_CURRENT_USER) {
  HKEY key;
  if (RegCreateKeyExW(root, kAdminPasswordKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                      &key, nullptr) != ERROR_SUCCESS)
    return false;
  const LONG rc = RegSetValueExW(key, nullptr, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

inline bool WriteStoredPassword(const std::wstring& text, HKEY root = HKEY_CURRENT_USER) {
  return WriteStoredPasswordRaw(REG_SZ, text.c_str(),
                                static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)), root);
}

}  // namespace testkit
