#include "dialogs.h"

#include <cstdio>
#include <string>
#include <vector>

#include <windowsx.h>

#include "client_table.h"
#include "list_adapters.h"
#include "resource.h"
#include "server_settings.h"
#include "settings.h"
#include "settings_rules.h"
#include "settings_table.h"
#include "win32_util.h"

namespace {

// Hour right-aligned in two characters, minute and second with two digits: " 9:05:07".
void FormatClockTime(wchar_t (&out)[16], int hour, int minute, int second) {
  swprintf(out, std::size(out), L"%2d:%02d:%02d", hour, minute, second);
}

// The access information and the about box close on OK (1) or Cancel (0), and do nothing else.
INT_PTR EndOnOkOrCancel(HWND dlg, WPARAM wparam) {
  if (LOWORD(wparam) != IDOK && LOWORD(wparam) != IDCANCEL) return FALSE;
  EndDialog(dlg, LOWORD(wparam) == IDOK ? 1 : 0);
  return TRUE;
}

void FillAccessInfo(HWND dlg, const orvane::ClientRecord& client) {
  auto name = [](const char* bytes, std::size_t size) {
    std::size_t len = 0;
    while (len < size && bytes[len] != '\0') ++len;
    return orvane::AnsiToWide(std::string(bytes, len));
  };
  SetDlgItemTextW(dlg, IDC_INFO_USER, name(client.user_name, sizeof client.user_name).c_str());
  SetDlgItemTextW(dlg, IDC_INFO_COMPUTER,
                  name(client.computer_name, sizeof client.computer_name).c_str());
  wchar_t text[16];
  FormatClockTime(text, client.login_time.hour, client.login_time.minute, client.login_time.second);
  SetDlgItemTextW(dlg, IDC_INFO_LOGIN_TIME, text);
  FormatClockTime(text, client.last_access_time.hour, client.last_access_time.minute,
                  client.last_access_time.second);
  SetDlgItemTextW(dlg, IDC_INFO_LAST_ACCESS, text);
  swprintf(text, std::size(text), L"%d", static_cast<int>(client.failure_count));
  SetDlgItemTextW(dlg, IDC_INFO_FAILURES, text);
}

}  // namespace

INT_PTR CALLBACK AccessInfoDlgProc(HWND dlg, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_INITDIALOG: {
      const auto* request = reinterpret_cast<const AccessInfoRequest*>(lparam);
      if (request->client != nullptr) FillAccessInfo(dlg, *request->client);
      return TRUE;
    }
    case WM_COMMAND:
      return EndOnOkOrCancel(dlg, wparam);
  }
  return FALSE;
}

namespace {

OptionsRequest* OptionsOf(HWND dlg) {
  return reinterpret_cast<OptionsRequest*>(GetWindowLongPtrW(dlg, DWLP_USER));
}

BOOL OnOptionsInit(HWND dlg, HWND /*focus*/, LPARAM lparam) {
  SetWindowLongPtrW(dlg, DWLP_USER, lparam);
  OptionsRequest* request = reinterpret_cast<OptionsRequest*>(lparam);
  request->dlg = dlg;
  const orvane::Settings* settings = request->settings;
  HWND ports = GetDlgItem(dlg, IDC_BOX_PORT);
  // In the order of their index, so that the selection is the BoxPort value.
  for (const char* name : orvane::kBoxPortNames)
    SendMessageW(ports, CB_ADDSTRING, 0,
                 reinterpret_cast<LPARAM>(orvane::AnsiToWide(name).c_str()));
  SendMessageW(ports, CB_SETCURSEL, settings->BoxPort, 0);
  SetDlgItemInt(dlg, IDC_LOG_HISTORY, settings->LogHistory, FALSE);
  return TRUE;
}

// While the write is out, OK and Cancel wait.
void SetOptionsBusy(OptionsRequest& request, bool busy) {
  request.busy = busy;
  EnableWindow(GetDlgItem(request.dlg, IDOK), !busy);
  EnableWindow(GetDlgItem(request.dlg, IDCANCEL), !busy);
}

void OnOptionsOk(HWND dlg, OptionsRequest& request) {
  BOOL is_number = FALSE;
  UINT lines = GetDlgItemInt(dlg, IDC_LOG_HISTORY, &is_number, FALSE);
  if (!is_number) lines = 0;  // empty, letters, a sign or too many digits
  if (!orvane::IsLogHistoryInRange(lines)) {
    // "History line range is between 1 to 5000", from the limits themselves.
    const std::wstring text = L"History line range is between " +
                              std::to_wstring(orvane::kMinLogHistory) + L" to " +
                              std::to_wstring(orvane::kMaxLogHistory);
    MessageBoxW(dlg, text.c_str(), L"Input Error", MB_OK | MB_ICONWARNING);
    return;
  }
  orvane::Settings chosen = *request.settings;
  chosen.LogHistory = lines;
  const LRESULT port = SendDlgItemMessageW(dlg, IDC_BOX_PORT, CB_GETCURSEL, 0, 0);
  if (port != CB_ERR) chosen.BoxPort = static_cast<std::uint32_t>(port);
  SetOptionsBusy(request, true);
  request.writer->WriteOptions(chosen, AnswerTo{&request});  // the answer may come at once
}

void OnOptionsCommand(HWND dlg, int id, HWND /*control*/, UINT /*code*/) {
  OptionsRequest* request = OptionsOf(dlg);
  // A control's notice before WM_INITDIALOG, or the write is out.
  if (request == nullptr || request->busy) return;
  if (id == IDOK) {
    OnOptionsOk(dlg, *request);
  } else if (id == IDCANCEL) {
    EndDialog(dlg, 1);
  }
}

void OnOptionsDestroy(HWND dlg) {
  if (OptionsRequest* request = OptionsOf(dlg)) request->writer->Forget(request);
}

}  // namespace

INT_PTR CALLBACK ServerOptionsDlgProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    HANDLE_MSG(dlg, WM_INITDIALOG, OnOptionsInit);
    case WM_COMMAND:
      HANDLE_WM_COMMAND(dlg, wParam, lParam, OnOptionsCommand);
      return TRUE;
    case WM_DESTROY:
      OnOptionsDestroy(dlg);
      return FALSE;
  }
  return FALSE;
}

void OptionsRequest::OnOperatorAnswer(const OperatorAnswer& answer) {
  SetOptionsBusy(*this, false);
  if (answer.error != ERROR_SUCCESS) {
    ShowSettingsWriteError(dlg, answer.error);
    return;
  }
  EndDialog(dlg, 1);
}

void ShowSettingsWriteError(HWND owner, DWORD error) {
  const std::wstring text = L"The settings could not be written to " + SettingsFilePath() +
                            L".\n\n" + orvane::SystemMessage(error) + L".";
  MessageBoxW(owner, text.c_str(), orvane::AnsiToWide(orvane::kSettingsFile).c_str(),
              MB_OK | MB_ICONERROR);
}

INT_PTR CALLBACK AboutDlgProc(HWND dlg, UINT msg, WPARAM wparam, LPARAM /*lparam*/) {
  switch (msg) {
    case WM_INITDIALOG: {
      orvane::CenterOnScreen(dlg);
      return TRUE;
    }
    case WM_COMMAND:
      return EndOnOkOrCancel(dlg, wparam);
  }
  return FALSE;
}
