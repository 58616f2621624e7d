// The administrator password: the registry value and the two dialogs (the digest itself is
// password_digest.h, derived on a worker thread by digest_worker.h).
//
// Every copy of a secret this code makes (the stored value as read, the typed texts, their
// UTF-8 bytes, computed digests) lives in a buffer that is allocated once and overwritten with
// zeros when the verification or the setting ends, whatever its outcome; the worker's copy
// when its job block is freed.
#include "password.h"

#include <cstdio>
#include <cwchar>
#include <optional>
#include <string>
#include <vector>

#include <windowsx.h>

#include <initializer_list>

#include "digest_worker.h"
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

// The digest form of a finished job's salt and digest.
std::wstring DigestFormOf(const DigestJob& job) {
  std::string form = orvane::password::FormatDigestForm(
      job.iterations(), job.salt(), job.salt_len(), job.digest(), orvane::password::kDigestBytes);
  std::wstring out(form.begin(), form.end());  // the form is ASCII
  Wipe(form.data(), form.size());
  return out;
}

// Starts the digest of a new value: a fresh random salt, the current iteration count. Null
// when the random source or the thread fails.
DigestJob* StartNewDigest(HWND dlg, std::u16string_view text) {
  std::uint8_t salt[orvane::password::kSaltBytes];
  DigestJob* job = nullptr;
  if (orvane::GenerateSalt(salt, sizeof salt))
    job = DigestJob::Start(dlg, text, salt, sizeof salt, orvane::password::kIterations);
  Wipe(salt, sizeof salt);
  return job;
}

// The dialog's job once an answer has come: taken out of the dialog's slot (the dialog is no
// longer busy), or null when the answer is not this job's.
DigestJob* TakeAnsweredJob(DigestJob*& slot, WPARAM serial) {
  if (slot == nullptr || !slot->Reports(serial)) return nullptr;
  DigestJob* job = slot;
  slot = nullptr;
  return job;
}

// The dialog goes while its digest is derived (its owner destroyed): it lets go, and the
// worker then frees the job itself.
void LetGoOfJob(DigestJob*& slot) {
  if (slot == nullptr) return;
  slot->Release();
  slot = nullptr;
}

// While a digest is derived the dialog stays up with its fields and buttons disabled; Enter,
// Esc and the close box are ignored until the answer has come.
void SetBusy(HWND dlg, bool busy, std::initializer_list<int> fields) {
  for (int id : fields) EnableWindow(GetDlgItem(dlg, id), !busy);
  EnableWindow(GetDlgItem(dlg, IDOK), !busy);
  EnableWindow(GetDlgItem(dlg, IDCANCEL), !busy);
  if (!busy)
    SendMessageW(dlg, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(dlg, *fields.begin())),
                 TRUE);
}

// What one verification dialog works with.
struct VerifyContext {
  std::u16string_view held;        // the stored value as read
  std::optional<DigestForm> form;  // set when the held copy has the digest form
  bool verified = false;
  DigestJob* job = nullptr;  // the digest being derived, if any
  bool upgrading = false;    // the job is the digest form that replaces a plain value
};

// A plain value from an older installation: the stored text exactly, letter case counting.
bool PlainMatches(std::u16string_view typed, std::u16string_view held) {
  if (typed.size() != held.size()) return false;
  return orvane::password::ConstantTimeEqual(reinterpret_cast<const std::uint8_t*>(typed.data()),
                                             reinterpret_cast<const std::uint8_t*>(held.data()),
                                             typed.size() * sizeof(char16_t));
}

HINSTANCE ProgramInstance() { return GetModuleHandleW(nullptr); }

VerifyContext* VerifyOf(HWND dlg) {
  return reinterpret_cast<VerifyContext*>(GetWindowLongPtrW(dlg, DWLP_USER));
}

void EndVerified(HWND dlg, VerifyContext& ctx) {
  ctx.verified = true;
  EndDialog(dlg, 1);
}

BOOL OnVerifyInit(HWND dlg, HWND /*focus*/, LPARAM lparam) {
  SetWindowLongPtrW(dlg, DWLP_USER, lparam);
  SendDlgItemMessageW(dlg, IDC_PASSWORD, EM_LIMITTEXT, orvane::password::kFieldChars, 0);
  VerifyOf(dlg)->verified = false;
  return TRUE;
}

void OnVerifyOk(HWND dlg, VerifyContext& ctx) {
  FieldText typed(dlg, IDC_PASSWORD);
  if (typed.len == 0) {
    MessageBoxW(dlg, L" No empty password!", L"Input Error", kBoxStyle);
    return;
  }
  if (ctx.form) {
    ctx.upgrading = false;
    ctx.job = DigestJob::Start(dlg, typed.view(), ctx.form->salt.data(), ctx.form->salt.size(),
                               ctx.form->iterations);
    if (ctx.job == nullptr) {
      MessageBoxW(dlg, kCheckFailedText, L"Verify Password", kBoxStyle);
      return;
    }
    SetBusy(dlg, true, {IDC_PASSWORD});
    return;
  }
  if (!PlainMatches(typed.view(), ctx.held)) {
    MessageBoxW(dlg, L"Incorrect password!", L"Verify Password", kBoxStyle);
    return;
  }
  // A value kept in the clear by an older installation: its digest form replaces it once
  // derived. Should that fail, the plain value stays and is offered again next time.
  ctx.upgrading = true;
  ctx.job = StartNewDigest(dlg, typed.view());
  if (ctx.job == nullptr) {
    EndVerified(dlg, ctx);
    return;
  }
  SetBusy(dlg, true, {IDC_PASSWORD});
}

void OnVerifyDigestDone(HWND dlg, VerifyContext& ctx, WPARAM serial) {
  DigestJob* job = TakeAnsweredJob(ctx.job, serial);
  if (job == nullptr) return;
  SetBusy(dlg, false, {IDC_PASSWORD});
  if (ctx.upgrading) {
    if (job->ok()) WriteStoredValue(DigestFormOf(*job));
    job->Release();
    EndVerified(dlg, ctx);
    return;
  }
  const bool ok = job->ok();
  const bool equal =
      ok && orvane::password::ConstantTimeEqual(job->digest(), ctx.form->digest.data(),
                                                orvane::password::kDigestBytes);
  job->Release();
  if (!ok) {
    MessageBoxW(dlg, kCheckFailedText, L"Verify Password", kBoxStyle);
  } else if (!equal) {
    MessageBoxW(dlg, L"Incorrect password!", L"Verify Password", kBoxStyle);
  } else {
    EndVerified(dlg, ctx);
  }
}

void OnVerifyCommand(HWND dlg, int id, HWND /*control*/, UINT /*code*/) {
  VerifyContext* ctx = VerifyOf(dlg);
  if (ctx == nullptr || ctx->job != nullptr) return;  // busy: OK and Cancel wait
  if (id == IDOK) {
    OnVerifyOk(dlg, *ctx);
  } else if (id == IDCANCEL) {
    ctx->verified = false;
    EndDialog(dlg, 1);
  }
}

void OnVerifyDestroy(HWND dlg) {
  if (VerifyContext* ctx = VerifyOf(dlg)) LetGoOfJob(ctx->job);
}

// What one setting dialog works with.
struct SetContext {
  DigestJob* job = nullptr;
};

SetContext* SetOf(HWND dlg) {
  return reinterpret_cast<SetContext*>(GetWindowLongPtrW(dlg, DWLP_USER));
}

BOOL OnSetInit(HWND dlg, HWND /*focus*/, LPARAM lparam) {
  SetWindowLongPtrW(dlg, DWLP_USER, lparam);
  SendDlgItemMessageW(dlg, IDC_PASSWORD, EM_LIMITTEXT, orvane::password::kFieldChars, 0);
  SendDlgItemMessageW(dlg, IDC_PASSWORD_CONFIRM, EM_LIMITTEXT, orvane::password::kFieldChars, 0);
  return TRUE;
}

// Writes the new value (empty: the password is removed) and says so; a failed write is
// reported and keeps the dialog open.
void StoreNewValue(HWND dlg, const std::wstring& value) {
  LONG rc = WriteStoredValue(value);
  if (rc != ERROR_SUCCESS) {
    // Saying "set" here would leave the operator trusting a password that is not there.
    wchar_t text[200];
    swprintf(text, std::size(text),
             L"The password could not be stored in the registry (error %ld). "
             L"The password in force has not changed.",
             static_cast<long>(rc));
    MessageBoxW(dlg, text, L"パスワードの設定", kBoxStyle);
    return;
  }
  MessageBoxW(dlg, L"パスワードを設定しました。", L"パスワードの設定", kBoxStyle);
  EndDialog(dlg, 1);
}

void OnSetOk(HWND dlg, SetContext& ctx) {
  FieldText first(dlg, IDC_PASSWORD);
  FieldText again(dlg, IDC_PASSWORD_CONFIRM);
  if (first.view() != again.view()) {
    MessageBoxW(dlg, L"Password not equal repassword!", L"Input Error", kBoxStyle);
    return;
  }
  if (first.len == 0) {
    StoreNewValue(dlg, std::wstring());
    return;
  }
  ctx.job = StartNewDigest(dlg, first.view());
  if (ctx.job == nullptr) {
    MessageBoxW(dlg, kDigestFailedText, L"パスワードの設定", kBoxStyle);
    return;
  }
  SetBusy(dlg, true, {IDC_PASSWORD, IDC_PASSWORD_CONFIRM});
}

void OnSetDigestDone(HWND dlg, SetContext& ctx, WPARAM serial) {
  DigestJob* job = TakeAnsweredJob(ctx.job, serial);
  if (job == nullptr) return;
  SetBusy(dlg, false, {IDC_PASSWORD, IDC_PASSWORD_CONFIRM});
  std::wstring value;
  const bool ok = job->ok();
  if (ok) value = DigestFormOf(*job);
  job->Release();
  if (!ok) {
    MessageBoxW(dlg, kDigestFailedText, L"パスワードの設定", kBoxStyle);
    return;
  }
  StoreNewValue(dlg, value);
}

void OnSetCommand(HWND dlg, int id, HWND /*control*/, UINT /*code*/) {
  SetContext* ctx = SetOf(dlg);
  if (ctx == nullptr || ctx->job != nullptr) return;  // busy: OK and Cancel wait
  if (id == IDOK) {
    OnSetOk(dlg, *ctx);
  } else if (id == IDCANCEL) {
    EndDialog(dlg, 1);
  }
}

void OnSetDestroy(HWND dlg) {
  if (SetContext* ctx = SetOf(dlg)) LetGoOfJob(ctx->job);
}

}  // namespace

INT_PTR CALLBACK VerifyPasswordDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    HANDLE_MSG(dlg, WM_INITDIALOG, OnVerifyInit);
    case WM_COMMAND:
      HANDLE_WM_COMMAND(dlg, wParam, lParam, OnVerifyCommand);
      return TRUE;
    case WM_DIGEST_DONE:
      if (VerifyOf(dlg) != nullptr) OnVerifyDigestDone(dlg, *VerifyOf(dlg), wParam);
      return TRUE;
    case WM_DESTROY:
      OnVerifyDestroy(dlg);
      return FALSE;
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
  bool verified = false;
  if (ctx.form && !orvane::password::IterationsAccepted(ctx.form->iterations)) {
    // Too cheap to trust, or so dear that one check would hold the console: unreadable.
    MessageBoxW(owner, kUnreadableText, L"Verify Password", kBoxStyle);
  } else {
    INT_PTR rc = DialogBoxParamW(ProgramInstance(), MAKEINTRESOURCEW(IDD_VERIFY_PASSWORD), owner,
                                 VerifyPasswordDlgProc, reinterpret_cast<LPARAM>(&ctx));
    verified = rc != -1 && ctx.verified;
  }
  if (ctx.form) WipeForm(*ctx.form);
  return verified;  // `stored` is wiped on return
}

INT_PTR CALLBACK SetPasswordDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    HANDLE_MSG(dlg, WM_INITDIALOG, OnSetInit);
    case WM_COMMAND:
      HANDLE_WM_COMMAND(dlg, wParam, lParam, OnSetCommand);
      return TRUE;
    case WM_DIGEST_DONE:
      if (SetOf(dlg) != nullptr) OnSetDigestDone(dlg, *SetOf(dlg), wParam);
      return TRUE;
    case WM_DESTROY:
      OnSetDestroy(dlg);
      return FALSE;
  }
  return FALSE;
}

void SetAdminPassword(HWND main_window) {
  if (!VerifyAdminPassword(main_window)) return;
  SetContext ctx;
  DialogBoxParamW(ProgramInstance(), MAKEINTRESOURCEW(IDD_SET_PASSWORD), main_window,
                  SetPasswordDlgProc, reinterpret_cast<LPARAM>(&ctx));
}
