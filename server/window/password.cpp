// The administrator password's two dialogs. The window role checks and sets its own value
// (HKEY_CURRENT_USER) through AdminPassword, as the service does its value; a service's
// console asks the service.
//
// Every copy of a secret this code makes (the stored value as read, the typed texts, their
// UTF-8 bytes, computed digests) lives in a buffer that is allocated once and overwritten with
// zeros when the verification or the setting ends, whatever its outcome; the worker's copy
// when its job block is freed.
#include "password.h"

#include <cstdio>
#include <cwchar>
#include <string>

#include <windowsx.h>

#include <initializer_list>

#include "admin_password.h"
#include "digest_worker.h"
#include "password_format.h"
#include "password_store.h"
#include "resource.h"
#include "service_control.h"

namespace {

using orvane::password::Wipe;

std::u16string_view View(const wchar_t* chars, std::size_t len) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
  return {reinterpret_cast<const char16_t*>(chars), len};
}

constexpr UINT kBoxStyle = MB_OK | MB_ICONWARNING;

constexpr wchar_t kUnreadableText[] =
    L"The administrator password stored in the registry cannot be read, so this command "
    L"stays closed.\n\nReset it: delete the default value of the key "
    L"HKEY_CURRENT_USER\\Software\\ORVANE\\Security (or set it to a new password from a "
    L"working installation).";
constexpr wchar_t kCheckFailedText[] =
    L"The password could not be checked: the system's digest function failed.";
constexpr wchar_t kServiceCheckText[] = L"The service could not check the password: ";
constexpr wchar_t kServiceStoreText[] = L"The service could not store the password: ";
constexpr wchar_t kDigestFailedText[] =
    L"The password could not be set: the system's random or digest function failed. "
    L"Nothing was stored.";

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
  AdminPassword own{HKEY_CURRENT_USER};  // the Windows user's own value; busy while derived
  bool verified = false;
  ServicePasswordLink* service = nullptr;  // set: the service checks, nothing is held here
  PasswordTries* tries = nullptr;          // set: wrong ones counted and the next held back
  bool waiting = false;                    // a check held back on kTriesTimer
};

// The verification dialog's timer: the check held back after wrong passwords is made.
constexpr UINT_PTR kTriesTimer = 1;

// A local check's answer, counted when the dialog counts.
void CountCheck(VerifyContext& ctx, bool right) {
  if (ctx.tries == nullptr) return;
  if (right) {
    ctx.tries->wrong.Right();
  } else if (auto line = ctx.tries->wrong.Wrong(GetTickCount(), ctx.tries->Now())) {
    ctx.tries->WriteLine(*line);
  }
}

// A box with what the service answered, for an error other than a wrong password.
void ShowServiceError(HWND owner, const wchar_t* what, DWORD error, const wchar_t* caption) {
  const std::wstring text = what + orvane::SystemErrorText(error);
  MessageBoxW(owner, text.c_str(), caption, kBoxStyle);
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

// A local check's answer: counted when it judged the text, then the dialog ends or says why not.
void OnVerifyAnswer(HWND dlg, VerifyContext& ctx, DWORD answer) {
  if (answer == ERROR_SUCCESS || answer == ERROR_INVALID_PASSWORD)
    CountCheck(ctx, answer == ERROR_SUCCESS);
  if (answer == ERROR_SUCCESS) {
    EndVerified(dlg, ctx);
  } else if (answer == ERROR_INVALID_PASSWORD) {
    MessageBoxW(dlg, L"Incorrect password!", L"Verify Password", kBoxStyle);
  } else if (answer == ERROR_INVALID_DATA) {
    MessageBoxW(dlg, kUnreadableText, L"Verify Password", kBoxStyle);
  } else {
    MessageBoxW(dlg, kCheckFailedText, L"Verify Password", kBoxStyle);
  }
}

void OnVerifyOk(HWND dlg, VerifyContext& ctx) {
  FieldText typed(dlg, IDC_PASSWORD);
  if (typed.len == 0) {
    MessageBoxW(dlg, L" No empty password!", L"Input Error", kBoxStyle);
    return;
  }
  if (ctx.service != nullptr) {
    // The service derives the digest on its own worker; the dialog waits, disabled.
    SetBusy(dlg, true, {IDC_PASSWORD});
    const DWORD answer = ctx.service->CheckOnService(typed.view());
    SetBusy(dlg, false, {IDC_PASSWORD});
    if (answer == ERROR_SUCCESS) {
      EndVerified(dlg, ctx);
    } else if (answer == ERROR_INVALID_PASSWORD) {
      MessageBoxW(dlg, L"Incorrect password!", L"Verify Password", kBoxStyle);
    } else {
      ShowServiceError(dlg, kServiceCheckText, answer, L"Verify Password");
    }
    return;
  }
  // After wrong ones the check waits, the dialog disabled; the message loop goes on.
  if (const DWORD wait = ctx.tries ? ctx.tries->wrong.WaitBefore(GetTickCount()) : 0; wait > 0) {
    ctx.waiting = true;
    SetBusy(dlg, true, {IDC_PASSWORD});
    SetTimer(dlg, kTriesTimer, wait, nullptr);
    return;
  }
  const DWORD answer = ctx.own.Check(dlg, typed.view());
  if (answer == AdminPassword::kPending) {
    SetBusy(dlg, true, {IDC_PASSWORD});
    return;
  }
  OnVerifyAnswer(dlg, ctx, answer);
}

void OnVerifyDigestDone(HWND dlg, VerifyContext& ctx, WPARAM serial) {
  DWORD answer = 0;
  if (!ctx.own.Finish(serial, answer)) return;
  SetBusy(dlg, false, {IDC_PASSWORD});
  OnVerifyAnswer(dlg, ctx, answer);
}

void OnVerifyCommand(HWND dlg, int id, HWND /*control*/, UINT /*code*/) {
  VerifyContext* ctx = VerifyOf(dlg);
  // Busy (a digest, or a check held back): OK and Cancel wait.
  if (ctx == nullptr || ctx->own.busy() || ctx->waiting) return;
  if (id == IDOK) {
    OnVerifyOk(dlg, *ctx);
  } else if (id == IDCANCEL) {
    ctx->verified = false;
    EndDialog(dlg, 1);
  }
}

void OnVerifyTimer(HWND dlg, UINT id) {
  VerifyContext* ctx = VerifyOf(dlg);
  if (id != kTriesTimer || ctx == nullptr || !ctx->waiting) return;
  KillTimer(dlg, kTriesTimer);
  ctx->waiting = false;
  SetBusy(dlg, false, {IDC_PASSWORD});
  OnVerifyOk(dlg, *ctx);  // the typed text is still in its field
}

void OnVerifyDestroy(HWND dlg) {
  // Gone while a digest is derived (its owner destroyed): the worker frees the job itself.
  if (VerifyContext* ctx = VerifyOf(dlg)) ctx->own.Cancel();
}

// What one setting dialog works with.
struct SetContext {
  AdminPassword own{HKEY_CURRENT_USER};  // the Windows user's own value; busy while derived
  ServicePasswordLink* service = nullptr;  // set: the service stores the new password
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

// The new value stored (empty: the password is removed) or why not; a failure is reported
// and keeps the dialog open.
void OnSetAnswer(HWND dlg, DWORD answer) {
  if (answer == ERROR_NOT_ENOUGH_MEMORY || answer == ERROR_INTERNAL_ERROR) {
    MessageBoxW(dlg, kDigestFailedText, L"パスワードの設定", kBoxStyle);
    return;
  }
  if (answer != ERROR_SUCCESS) {
    // Saying "set" here would leave the operator trusting a password that is not there.
    wchar_t text[200];
    swprintf(text, std::size(text),
             L"The password could not be stored in the registry (error %ld). "
             L"The password in force has not changed.",
             static_cast<long>(answer));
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
  if (ctx.service != nullptr) {
    SetBusy(dlg, true, {IDC_PASSWORD, IDC_PASSWORD_CONFIRM});
    const DWORD answer = ctx.service->StoreOnService(first.view());
    SetBusy(dlg, false, {IDC_PASSWORD, IDC_PASSWORD_CONFIRM});
    if (answer != ERROR_SUCCESS) {
      ShowServiceError(dlg, kServiceStoreText, answer, L"パスワードの設定");
      return;
    }
    MessageBoxW(dlg, L"パスワードを設定しました。", L"パスワードの設定", kBoxStyle);
    EndDialog(dlg, 1);
    return;
  }
  const DWORD answer = ctx.own.Store(dlg, first.view());
  if (answer == AdminPassword::kPending) {
    SetBusy(dlg, true, {IDC_PASSWORD, IDC_PASSWORD_CONFIRM});
    return;
  }
  OnSetAnswer(dlg, answer);
}

void OnSetDigestDone(HWND dlg, SetContext& ctx, WPARAM serial) {
  DWORD answer = 0;
  if (!ctx.own.Finish(serial, answer)) return;
  SetBusy(dlg, false, {IDC_PASSWORD, IDC_PASSWORD_CONFIRM});
  OnSetAnswer(dlg, answer);
}

void OnSetCommand(HWND dlg, int id, HWND /*control*/, UINT /*code*/) {
  SetContext* ctx = SetOf(dlg);
  if (ctx == nullptr || ctx->own.busy()) return;  // busy: OK and Cancel wait
  if (id == IDOK) {
    OnSetOk(dlg, *ctx);
  } else if (id == IDCANCEL) {
    EndDialog(dlg, 1);
  }
}

void OnSetDestroy(HWND dlg) {
  if (SetContext* ctx = SetOf(dlg)) ctx->own.Cancel();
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
    case WM_TIMER:
      OnVerifyTimer(dlg, static_cast<UINT>(wParam));
      return TRUE;
    case WM_DESTROY:
      OnVerifyDestroy(dlg);
      return FALSE;
  }
  return FALSE;
}

// The console of the service: the service says whether a password is needed, then checks
// what is typed.
static bool VerifyOnService(HWND owner, ServicePasswordLink& service) {
  const DWORD needed = service.CheckOnService({});
  if (needed == ERROR_SUCCESS) return true;
  if (needed != ERROR_INVALID_PASSWORD) {
    ShowServiceError(owner, kServiceCheckText, needed, L"Verify Password");
    return false;
  }
  VerifyContext ctx;
  ctx.service = &service;
  const INT_PTR rc = DialogBoxParamW(ProgramInstance(), MAKEINTRESOURCEW(IDD_VERIFY_PASSWORD),
                                     owner, VerifyPasswordDlgProc, reinterpret_cast<LPARAM>(&ctx));
  return rc != -1 && ctx.verified;
}

bool VerifyAdminPassword(HWND owner, ServicePasswordLink* service, PasswordTries* tries) {
  if (service != nullptr) return VerifyOnService(owner, *service);
  VerifyContext ctx;
  ctx.tries = tries;
  switch (ctx.own.Check(owner, {})) {
    case ERROR_SUCCESS:
      return true;  // no password is set
    case ERROR_INVALID_PASSWORD:
      break;
    default:
      // Never open the guarded command on a value that cannot be checked.
      MessageBoxW(owner, kUnreadableText, L"Verify Password", kBoxStyle);
      return false;
  }
  const INT_PTR rc = DialogBoxParamW(ProgramInstance(), MAKEINTRESOURCEW(IDD_VERIFY_PASSWORD),
                                     owner, VerifyPasswordDlgProc, reinterpret_cast<LPARAM>(&ctx));
  return rc != -1 && ctx.verified;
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

void SetAdminPassword(HWND main_window, ServicePasswordLink* service, PasswordTries* tries) {
  if (!VerifyAdminPassword(main_window, service, tries)) return;
  SetContext ctx;
  ctx.service = service;
  DialogBoxParamW(ProgramInstance(), MAKEINTRESOURCEW(IDD_SET_PASSWORD), main_window,
                  SetPasswordDlgProc, reinterpret_cast<LPARAM>(&ctx));
}
