// The administrator password that guards the server options and the password setting.
// Stored per Windows user in HKEY_CURRENT_USER\Software\ORVANE\Security (default value,
// REG_SZ) as a salted PBKDF2-HMAC-SHA256 digest; see password_format.h for the text form.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "core_interfaces.h"
#include "wrong_passwords.h"

// The service's password, for the window that is its console: the service keeps the value
// (in HKEY_LOCAL_MACHINE) and checks it; the user's own HKEY_CURRENT_USER value plays no
// part. Each call sends the text over the console pipe and waits for the answer as a modal
// box waits (the console paints and reads meanwhile): 0, ERROR_INVALID_PASSWORD for a wrong
// one, or another system error code.
class ServicePasswordLink {
 public:
  virtual ~ServicePasswordLink() = default;
  // An empty text asks whether a password is needed at all (0: none is set).
  virtual DWORD CheckOnService(std::u16string_view typed) = 0;
  // After a passed check: the new password, empty to remove it.
  virtual DWORD StoreOnService(std::u16string_view typed) = 0;
};

// The wrong passwords typed in a role's dialogs: counted across dialogs, each check after
// them held back as WrongPasswords says (on a timer of the dialog, which stays disabled),
// and the line of every tenth written to the role's log.
class PasswordTries {
 public:
  virtual ~PasswordTries() = default;
  virtual void WriteLine(const std::string& line) = 0;
  virtual orvane::SystemTime Now() = 0;
  orvane::WrongPasswords wrong;
};

// True when no password is set (key or value absent, or an empty string) or when the operator
// typed it in the verification dialog (113) owned by `owner`; false when the operator
// cancelled, and false, after a message, when the stored value cannot be read as a string.
// With `service`, the service checks the typed text instead.
// With `tries`, the local checks are counted and held back after wrong ones (the service
// does the same for its own checks).
bool VerifyAdminPassword(HWND owner, ServicePasswordLink* service = nullptr,
                         PasswordTries* tries = nullptr);

// Command 40020: asks for the current password, then sets a new one (or removes it when both
// fields are left empty) through the password setting dialog (112).
void SetAdminPassword(HWND main_window, ServicePasswordLink* service = nullptr,
                      PasswordTries* tries = nullptr);

// Dialog procedures of dialogs 113 and 112. Both end their dialog with 1, for OK and Cancel
// alike; the answer of a verification is the verified flag it leaves in its context.
INT_PTR CALLBACK VerifyPasswordDlgProc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK SetPasswordDlgProc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam);
