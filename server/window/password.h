// The administrator password that guards the server options and the password setting: its
// two dialogs over a PasswordKeeper. The window role's is stored per Windows user in
// HKEY_CURRENT_USER\Software\ORVANE\Security (default value, REG_SZ; the service's in
// HKEY_LOCAL_MACHINE) as a salted PBKDF2-HMAC-SHA256 digest; see password_format.h for the text
// form.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <string_view>

#include "operator_interface.h"

class PasswordTries;  // local_operator.h


// The verification before a guarded command: asks `keeper` whether a password is needed and,
// when one is, opens the verification dialog (113) owned by `owner`. Calls `done` with true
// when none is set or the operator typed it; with false when the operator cancelled, when the
// stored value cannot be read (after a box saying so) or when the owner has gone. The dialog
// waits for each answer disabled; `done` comes when the answer to the first question has come.
void BeginVerify(HWND owner, PasswordKeeper& keeper, std::function<void(bool)> done);

// Command 40020: the verification, then the password setting dialog (112), which sets a new
// password (or removes it when both fields are left empty) through `keeper`.
void BeginSetPassword(HWND owner, PasswordKeeper& keeper);

// The same on this Windows user's own value (HKEY_CURRENT_USER) when `keeper` is null, or on a
// keeper that answers the first question at once: the outcome when the dialogs have closed.
// With `tries`, wrong passwords are counted and the next check held back.
bool VerifyAdminPassword(HWND owner, PasswordKeeper* keeper = nullptr,
                         PasswordTries* tries = nullptr);
void SetAdminPassword(HWND owner, PasswordKeeper* keeper = nullptr,
                      PasswordTries* tries = nullptr);

// Dialog procedures of dialogs 113 and 112. Both end their dialog with 1, for OK and Cancel
// alike; the answer of a verification is the verified flag it leaves in its context.
INT_PTR CALLBACK VerifyPasswordDlgProc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK SetPasswordDlgProc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam);
