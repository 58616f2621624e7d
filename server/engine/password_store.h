// Where the administrator password is kept and how a stored value is read, written and
// derived, for the window role's dialogs and for the service role alike. The value is the
// default value (REG_SZ) of Software\ORVANE\Security: under HKEY_CURRENT_USER for the window
// role, under HKEY_LOCAL_MACHINE for the service, whose key is readable and writable by the
// local Administrators and the local system account only.
#pragma once

#include <windows.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class DigestJob;

namespace orvane::password {

constexpr wchar_t kPasswordKeyPath[] = L"Software\\ORVANE\\Security";

// Overwrites a buffer that held a secret.
inline void Wipe(void* p, std::size_t bytes) {
  if (p != nullptr && bytes != 0) SecureZeroMemory(p, bytes);
}

// The registry value as read for one verification. Allocated once, never grown, wiped when
// it goes out of scope.
struct StoredValue {
  std::vector<wchar_t> chars;
  std::size_t len = 0;
  StoredValue() = default;
  StoredValue(const StoredValue&) = delete;
  StoredValue& operator=(const StoredValue&) = delete;
  ~StoredValue() { Wipe(chars.data(), chars.size() * sizeof(wchar_t)); }
  std::u16string_view view() const;
};

enum class ReadResult { kAbsent, kString, kUnreadable };

// Reads the default value of the key under `root` in full. Only a missing key or a missing
// value is "absent"; any other failure, and any type but REG_SZ, is "unreadable".
ReadResult ReadStoredValue(HKEY root, StoredValue& out);

// Creates the key when needed (under HKEY_LOCAL_MACHINE with the Administrators-and-system
// security of ProtectMachineKey) and writes the default value; the registry's error code.
LONG WriteStoredValue(HKEY root, const std::wstring& value);

// Creates HKEY_LOCAL_MACHINE's key if it is missing and gives it the security that keeps it
// to the local Administrators and the local system account (nothing inherited); the
// system's error code.
LONG ProtectMachineKey();

// At /install: protects the machine key and, when the service has no password yet, carries
// over the installing administrator's own (HKEY_CURRENT_USER), so that installing the service
// never opens the guarded commands; the system's error code.
LONG AdoptPasswordForService();

// A plain value from an older installation: the stored text exactly, letter case counting.
bool PlainMatches(std::u16string_view typed, std::u16string_view held);

// The digest form of a finished job's salt and digest.
std::wstring DigestFormOf(const DigestJob& job);

// Starts the digest of a new value: a fresh random salt, the current iteration count; the
// worker answers `reply_to`. Null when the random source or the thread fails.
DigestJob* StartNewDigest(HWND reply_to, std::u16string_view text);

}  // namespace orvane::password
