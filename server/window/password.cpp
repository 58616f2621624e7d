// The administrator password's two dialogs, over a PasswordKeeper: the window's own value
// (LocalPasswordKeeper) or, in the service's console, the service's.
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

#include "local_operator.h"
#include "password_format.h"
#include "resource.h"
#include "password_store.h"
#include "service_control.h"

namespace {

using orvane::password::Wipe;

std::u16string_view View(const wchar_t* chars, std::size_t len) {
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
  return {reinterpret_cast<const char16_t*>(chars), len};
}

constexpr UINT kBoxStyle = MB_OK | MB_ICONWARNING;

constexpr wchar_t kCheckFailedText[] =
    L"The password could not be checked: the system's digest function failed.";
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

// Why a check could not say yes or no, over `owner`.
void ShowCheckError(HWND owner, const PasswordKeeper& keeper, DWORD error) {
  std::wstring text;
  if (error == ERROR_INVALID_DATA) {
    text = std::wstring(L"The administrator password stored in the registry cannot be read, so "
                        L"this command stays closed.\n\nReset it: delete the default value of "
                        L"the key ") +
           keeper.KeyName() + L" (or set it to a new password from a working installation).";
  } else if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_INTERNAL_ERROR) {
    text = kCheckFailedText;
  } else {
    text = L"The password could not be checked: " + orvane::SystemErrorText(error);
  }
  MessageBoxW(owner, text.c_str(), L"Verify Password", kBoxStyle);
}

HINSTANCE ProgramInstance() { return GetModuleHandleW(nullptr); }

// What a password dialog works with: its keeper, whose answers come to it, and whether one
// is out (its fields and buttons wait meanwhile). Its DWLP_USER holds it from WM_INITDIALOG.
struct PasswordDialog : OperatorAnswers {
  PasswordKeeper* keeper = nullptr;
  HWND dlg = nullptr;
  bool busy = false;
  LPARAM param() { return reinterpret_cast<LPARAM>(this); }
};

PasswordDialog* DialogOf(HWND dlg) {
  return reinterpret_cast<PasswordDialog*>(GetWindowLongPtrW(dlg, DWLP_USER));
}

void KeepDialog(HWND dlg, LPARAM param) {
  SetWindowLongPtrW(dlg, DWLP_USER, param);
  DialogOf(dlg)->dlg = dlg;
}

// Gone while a command is out (its owner destroyed): its answer finds nobody.
void OnPasswordDialogDestroy(HWND dlg) {
  if (PasswordDialog* ctx = DialogOf(dlg)) ctx->keeper->Forget(ctx);
}

// What one verification dialog works with.
struct VerifyContext : PasswordDialog {
  bool verified = false;
  void OnOperatorAnswer(const OperatorAnswer& answer) override;
};

VerifyContext* VerifyOf(HWND dlg) { return static_cast<VerifyContext*>(DialogOf(dlg)); }

BOOL OnVerifyInit(HWND dlg, HWND /*focus*/, LPARAM lparam) {
  KeepDialog(dlg, lparam);
  SendDlgItemMessageW(dlg, IDC_PASSWORD, EM_LIMITTEXT, orvane::password::kFieldChars, 0);
  VerifyOf(dlg)->verified = false;
  return TRUE;
}

// A typed check's answer: the dialog ends or says why not.
void VerifyContext::OnOperatorAnswer(const OperatorAnswer& answer) {
  busy = false;
  SetBusy(dlg, false, {IDC_PASSWORD});
  if (answer.error == ERROR_SUCCESS) {
    verified = true;
    EndDialog(dlg, 1);
  } else if (answer.error == ERROR_INVALID_PASSWORD) {
    MessageBoxW(dlg, L"Incorrect password!", L"Verify Password", kBoxStyle);
  } else {
    ShowCheckError(dlg, *keeper, answer.error);
  }
}

void OnVerifyOk(HWND dlg, VerifyContext& ctx) {
  FieldText typed(dlg, IDC_PASSWORD);
  if (typed.len == 0) {
    MessageBoxW(dlg, L" No empty password!", L"Input Error", kBoxStyle);
    return;
  }
  // The digest is derived on a worker, after wrong ones only once a wait is over: the dialog
  // waits disabled, the thread goes on with its messages. The answer may come at once.
  ctx.busy = true;
  SetBusy(dlg, true, {IDC_PASSWORD});
  ctx.keeper->CheckPassword(typed.view(), AnswerTo{&ctx});
}

void OnVerifyCommand(HWND dlg, int id, HWND /*control*/, UINT /*code*/) {
  VerifyContext* ctx = VerifyOf(dlg);
  if (ctx == nullptr || ctx->busy) return;  // busy: OK and Cancel wait
  if (id == IDOK) {
    OnVerifyOk(dlg, *ctx);
  } else if (id == IDCANCEL) {
    ctx->verified = false;
    EndDialog(dlg, 1);
  }
}


// What one setting dialog works with.
struct SetContext : PasswordDialog {
  void OnOperatorAnswer(const OperatorAnswer& answer) override;
};

SetContext* SetOf(HWND dlg) { return static_cast<SetContext*>(DialogOf(dlg)); }

BOOL OnSetInit(HWND dlg, HWND /*focus*/, LPARAM lparam) {
  KeepDialog(dlg, lparam);
  SendDlgItemMessageW(dlg, IDC_PASSWORD, EM_LIMITTEXT, orvane::password::kFieldChars, 0);
  SendDlgItemMessageW(dlg, IDC_PASSWORD_CONFIRM, EM_LIMITTEXT, orvane::password::kFieldChars, 0);
  return TRUE;
}

// The new value stored (empty: the password is removed) or why not; a failure is reported
// and keeps the dialog open.
void SetContext::OnOperatorAnswer(const OperatorAnswer& answer) {
  busy = false;
  SetBusy(dlg, false, {IDC_PASSWORD, IDC_PASSWORD_CONFIRM});
  if (answer.error == ERROR_NOT_ENOUGH_MEMORY || answer.error == ERROR_INTERNAL_ERROR) {
    MessageBoxW(dlg, kDigestFailedText, L"パスワードの設定", kBoxStyle);
    return;
  }
  if (answer.error != ERROR_SUCCESS) {
    // Saying "set" here would leave the operator trusting a password that is not there.
    const std::wstring text = L"The password could not be stored in the registry (" +
                              std::wstring(keeper->KeyName()) + L", error " +
                              std::to_wstring(answer.error) + L": " +
                              orvane::SystemErrorText(answer.error) +
                              L"). The password in force has not changed.";
    MessageBoxW(dlg, text.c_str(), L"パスワードの設定", kBoxStyle);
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
  ctx.busy = true;
  SetBusy(dlg, true, {IDC_PASSWORD, IDC_PASSWORD_CONFIRM});
  ctx.keeper->SetPassword(first.view(), AnswerTo{&ctx});
}

void OnSetCommand(HWND dlg, int id, HWND /*control*/, UINT /*code*/) {
  SetContext* ctx = SetOf(dlg);
  if (ctx == nullptr || ctx->busy) return;  // busy: OK and Cancel wait
  if (id == IDOK) {
    OnSetOk(dlg, *ctx);
  } else if (id == IDCANCEL) {
    EndDialog(dlg, 1);
  }
}


// The answer to the verification's first question, whether a password is needed: true when
// none is, or when the operator then typed it in the dialog.
bool AfterFirstQuestion(HWND owner, PasswordKeeper& keeper, DWORD error) {
  // The window went, or the console closed, before the answer: nothing to open.
  if (!IsWindow(owner) || error == ERROR_CANCELLED) return false;
  if (error == ERROR_SUCCESS) return true;  // no password is set
  if (error != ERROR_INVALID_PASSWORD) {
    // Never open the guarded command on a value that cannot be checked.
    ShowCheckError(owner, keeper, error);
    return false;
  }
  VerifyContext ctx;
  ctx.keeper = &keeper;
  const INT_PTR rc = DialogBoxParamW(ProgramInstance(), MAKEINTRESOURCEW(IDD_VERIFY_PASSWORD),
                                     owner, VerifyPasswordDlgProc, ctx.param());
  return rc != -1 && ctx.verified;
}

void RunSetDialog(HWND owner, PasswordKeeper& keeper) {
  SetContext ctx;
  ctx.keeper = &keeper;
  DialogBoxParamW(ProgramInstance(), MAKEINTRESOURCEW(IDD_SET_PASSWORD), owner,
                  SetPasswordDlgProc, ctx.param());
}

}  // namespace

INT_PTR CALLBACK VerifyPasswordDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    HANDLE_MSG(dlg, WM_INITDIALOG, OnVerifyInit);
    case WM_COMMAND:
      HANDLE_WM_COMMAND(dlg, wParam, lParam, OnVerifyCommand);
      return TRUE;
    case WM_DESTROY:
      OnPasswordDialogDestroy(dlg);
      return FALSE;
  }
  return FALSE;
}

INT_PTR CALLBACK SetPasswordDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    HANDLE_MSG(dlg, WM_INITDIALOG, OnSetInit);
    case WM_COMMAND:
      HANDLE_WM_COMMAND(dlg, wParam, lParam, OnSetCommand);
      return TRUE;
    case WM_DESTROY:
      OnPasswordDialogDestroy(dlg);
      return FALSE;
  }
  return FALSE;
}

void BeginVerify(HWND owner, PasswordKeeper& keeper, std::function<void(bool)> done) {
  keeper.CheckPassword({}, CallBack([owner, &keeper, done](const OperatorAnswer& answer) {
                        done(AfterFirstQuestion(owner, keeper, answer.error));
                      }));
}

void BeginSetPassword(HWND owner, PasswordKeeper& keeper) {
  BeginVerify(owner, keeper, [owner, &keeper](bool verified) {
    if (verified) RunSetDialog(owner, keeper);
  });
}

bool VerifyAdminPassword(HWND owner, PasswordKeeper* keeper, PasswordTries* tries) {
  LocalPasswordKeeper own(HKEY_CURRENT_USER, tries);
  bool verified = false;
  BeginVerify(owner, keeper != nullptr ? *keeper : own, [&](bool ok) { verified = ok; });
  return verified;
}

void SetAdminPassword(HWND owner, PasswordKeeper* keeper, PasswordTries* tries) {
  LocalPasswordKeeper own(HKEY_CURRENT_USER, tries);
  BeginSetPassword(owner, keeper != nullptr ? *keeper : own);
}
