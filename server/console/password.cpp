// The administrator password: the registry value and the two dialogs (the digest itself is
// password_digest.h).
//
// Every copy of a secret this code makes (the stored value as read, the typed texts, their
// UTF-8 bytes, computed digests) lives in a buffer that is allocated once and overwritten with
// zeros when the verification or the setting ends, whatever its outcome.
#include "password.h"

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include "password_digest.h"
#include "password_format.h"
#include "resource.h"

namespace {

using orvane::password::DigestForm;

constexpr wchar_t kKeyPath[] = L"Software\\ORVANE\\Security";
constexpr UINT kBoxStyle = MB_OK | MB_ICONWARNING;

constexpr wchar_t kUnreadableText[] =
    L"The administrator password stored in the registry cannot be read, so this command "
    L"stays closed.\n\nReset it: delete the default value of the key "
    L"HKEY_CURRENT_USER\\Software\\ORVANE\\Security (or set it to a new password from a "
    L"working installation).";
constexpr wchar_t kCheckFailedText[] =
    L"The password could not be checked: the system's digest function failed.";
constexpr wchar_t kDigestFailedText[] =
    L"The password could not be set: the system's random or digest function failed. "
    L"Nothing was stored.";

void Wipe(void* p, std::size_t bytes) {
  if (p != nullptr && bytes != 0) SecureZeroMemory(p, bytes);
}

std::u16string_view View(const wchar_t* chars, std::size_t len) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
  return {reinterpret_cast<const char16_t*>(chars), len};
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
  std::u16string_view view() const { return View(chars.data(), len); }
};

// The counted part of a password field (its first 31 characters), read straight into a
// fixed buffer that is wiped when it goes out of scope.
struct FieldText {
  wchar_t chars[orvane::password::kPasswordChars + 1] = {};
  std::size_t len = 0;
  FieldText(HWND dlg, int id) {
    int got = GetDlgItemTextW(dlg, id, chars, static_cast<int>(std::size(chars)));
    len = got > 0 ? static_cast<std::size_t>(got) : 0;
  }
  FieldText(const FieldText&) = delete;
  FieldText& operator=(const FieldText&) = delete;
  ~FieldText() { Wipe(chars, sizeof chars); }
  std::u16string_view view() const { return View(chars, len); }
};

void WipeForm(DigestForm& form) {
  Wipe(form.salt.data(), form.salt.size());
  Wipe(form.digest.data(), form.digest.size());
}

enum class ReadResult { kAbsent, kString, kUnreadable };

// Reads the default value of the key in full. Only a missing key or a missing value is
// "absent"; any other failure, and any type but REG_SZ, is "unreadable".
ReadResult ReadStoredValue(StoredValue& out) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, KEY_QUERY_VALUE, &key);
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

// Creates the key when needed and writes the default value; the registry's error code.
LONG WriteStoredValue(const std::wstring& value) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  return rc;
}

// A new digest form of the text with a fresh random salt; false when the system's random or digest
// function fails.
bool MakeDigestForm(std::u16string_view text, std::wstring& out) {
  std::uint8_t salt[orvane::password::kSaltBytes];
  std::uint8_t digest[orvane::password::kDigestBytes];
  bool ok = orvane::GenerateSalt(salt, sizeof salt) &&
            orvane::DerivePasswordDigest(text, salt, sizeof salt, orvane::password::kIterations,
                                         digest, sizeof digest);
  if (ok) {
    std::string form = orvane::password::FormatDigestForm(orvane::password::kIterations, salt,
                                                          sizeof salt, digest, sizeof digest);
    out.assign(form.begin(), form.end());  // the form is ASCII
  }
  Wipe(salt, sizeof salt);
  Wipe(digest, sizeof digest);
  return ok;
}

// What one verification dialog works with.
struct VerifyContext {
  std::u16string_view held;        // the stored value as read
  std::optional<DigestForm> form;  // set when the held copy has the digest form
  bool verified = false;
};

enum class Match { kYes, kNo, kError };

Match CheckTyped(std::u16string_view typed, const VerifyContext& ctx) {
  if (ctx.form) {
    std::uint8_t computed[orvane::password::kDigestBytes];
    if (!orvane::DerivePasswordDigest(typed, ctx.form->salt.data(), ctx.form->salt.size(),
                                      ctx.form->iterations, computed, sizeof computed)) {
      return Match::kError;
    }
    bool equal =
        orvane::password::ConstantTimeEqual(computed, ctx.form->digest.data(), sizeof computed);
    Wipe(computed, sizeof computed);
    return equal ? Match::kYes : Match::kNo;
  }
  // Plain form from an older installation: the stored text exactly, letter case counting.
  if (typed.size() != ctx.held.size()) return Match::kNo;
  return orvane::password::ConstantTimeEqual(reinterpret_cast<const std::uint8_t*>(typed.data()),
                                             reinterpret_cast<const std::uint8_t*>(ctx.held.data()),
                                             typed.size() * sizeof(char16_t))
             ? Match::kYes
             : Match::kNo;
}

HINSTANCE ProgramInstance() { return GetModuleHandleW(nullptr); }

}  // namespace

INT_PTR CALLBACK VerifyPasswordDlgProc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* ctx = reinterpret_cast<VerifyContext*>(GetWindowLongPtrW(dlg, DWLP_USER));
  switch (msg) {
    case WM_INITDIALOG:
      SetWindowLongPtrW(dlg, DWLP_USER, lparam);
      ctx = reinterpret_cast<VerifyContext*>(lparam);
      SendDlgItemMessageW(dlg, IDC_PASSWORD, EM_LIMITTEXT, orvane::password::kFieldChars, 0);
      ctx->verified = false;
      return TRUE;
    case WM_COMMAND:
      if (ctx == nullptr) break;
      if (LOWORD(wparam) == IDOK) {
        FieldText typed(dlg, IDC_PASSWORD);
        if (typed.len == 0) {
          MessageBoxW(dlg, L" No empty password!", L"Input Error", kBoxStyle);
          return TRUE;
        }
        Match match = CheckTyped(typed.view(), *ctx);
        if (match == Match::kError) {
          MessageBoxW(dlg, kCheckFailedText, L"Verify Password", kBoxStyle);
          return TRUE;
        }
        if (match == Match::kNo) {
          MessageBoxW(dlg, L"Incorrect password!", L"Verify Password", kBoxStyle);
          return TRUE;
        }
        if (!ctx->form) {
          // A value kept in the clear by an older installation: store its digest form instead.
          // Should that fail, the plain value stays and is offered again next time.
          std::wstring upgraded;
          if (MakeDigestForm(typed.view(), upgraded)) WriteStoredValue(upgraded);
        }
        ctx->verified = true;
        EndDialog(dlg, 1);
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        ctx->verified = false;
        EndDialog(dlg, 1);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

bool VerifyAdminPassword(HWND owner) {
  StoredValue stored;
  switch (ReadStoredValue(stored)) {
    case ReadResult::kAbsent:
      return true;
    case ReadResult::kUnreadable:
      // Never open the guarded command on a value that cannot be checked.
      MessageBoxW(owner, kUnreadableText, L"Verify Password", kBoxStyle);
      return false;
    case ReadResult::kString:
      break;
  }
  if (stored.len == 0) return true;

  VerifyContext ctx;
  ctx.held = stored.view();
  ctx.form = orvane::password::ParseDigestForm(ctx.held);
  INT_PTR rc = DialogBoxParamW(ProgramInstance(), MAKEINTRESOURCEW(IDD_VERIFY_PASSWORD), owner,
                               VerifyPasswordDlgProc, reinterpret_cast<LPARAM>(&ctx));
  bool verified = rc != -1 && ctx.verified;
  if (ctx.form) WipeForm(*ctx.form);
  return verified;  // `stored` is wiped on return
}

INT_PTR CALLBACK SetPasswordDlgProc(HWND dlg, UINT msg, WPARAM wparam, LPARAM /*lparam*/) {
  switch (msg) {
    case WM_INITDIALOG:
      SendDlgItemMessageW(dlg, IDC_PASSWORD, EM_LIMITTEXT, orvane::password::kFieldChars, 0);
      SendDlgItemMessageW(dlg, IDC_PASSWORD_CONFIRM, EM_LIMITTEXT, orvane::password::kFieldChars,
                          0);
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wparam) == IDOK) {
        FieldText first(dlg, IDC_PASSWORD);
        FieldText again(dlg, IDC_PASSWORD_CONFIRM);
        if (first.view() != again.view()) {
          MessageBoxW(dlg, L"Password not equal repassword!", L"Input Error", kBoxStyle);
          return TRUE;
        }
        std::wstring value;  // empty: the password is removed
        if (first.len != 0 && !MakeDigestForm(first.view(), value)) {
          MessageBoxW(dlg, kDigestFailedText, L"パスワードの設定", kBoxStyle);
          return TRUE;
        }
        LONG rc = WriteStoredValue(value);
        if (rc != ERROR_SUCCESS) {
          // Saying "set" here would leave the operator trusting a password that is not there.
          wchar_t text[200];
          swprintf(text, std::size(text),
                   L"The password could not be stored in the registry (error %ld). "
                   L"The password in force has not changed.",
                   static_cast<long>(rc));
          MessageBoxW(dlg, text, L"パスワードの設定", kBoxStyle);
          return TRUE;
        }
        MessageBoxW(dlg, L"パスワードを設定しました。", L"パスワードの設定", kBoxStyle);
        EndDialog(dlg, 1);
        return TRUE;
      }
      if (LOWORD(wparam) == IDCANCEL) {
        EndDialog(dlg, 1);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

void SetAdminPassword(HWND main_window) {
  if (!VerifyAdminPassword(main_window)) return;
  DialogBoxParamW(ProgramInstance(), MAKEINTRESOURCEW(IDD_SET_PASSWORD), main_window,
                  SetPasswordDlgProc, 0);
}
