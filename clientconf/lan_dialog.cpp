#include "lan_dialog.h"

#include <winsock2.h>

#include <cstdio>
#include <optional>

#include "address_check.h"
#include "resource.h"
#include "server_search.h"

namespace {

ServerSearch g_search;
AddressCheck g_check;
// Doubles as the flag that a check is running, so BeginAddressCheck needs a non-null callback.
CheckDone g_check_done = nullptr;

void SetStatus(HWND dialog, const wchar_t* text) { SetDlgItemTextW(dialog, IDC_STATUS, text); }

std::string Dotted(std::uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xFF,
                (address >> 8) & 0xFF, address & 0xFF);
  return text;
}

// While the check runs nothing else may start or change the text being checked.
void EnableInput(HWND dialog, bool enable) {
  for (int id : {IDC_SERVER_NAME, IDOK, IDC_SEARCH, IDC_SERVER_LIST})
    EnableWindow(GetDlgItem(dialog, id), enable);
}

void ShowFound(HWND dialog) {
  HWND list = GetDlgItem(dialog, IDC_SERVER_LIST);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  const std::vector<FoundServer>& found = g_search.Found();
  for (std::size_t i = 0; i < found.size(); ++i) {
    std::string row = found[i].name + "  " + Dotted(found[i].address);
    if (!found[i].takes_logins) row += "  (takes no logins now)";
    const LRESULT at = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(row.c_str()));
    // The row carries its index in Found(), so a pick does not depend on the row's position; a
    // negative result means that no row was added.
    if (at >= 0) SendMessageW(list, LB_SETITEMDATA, at, static_cast<LPARAM>(i));
  }
  if (found.empty()) {
    SetStatus(dialog,
              L"No server answered. Check that the server runs and that its firewall rule "
              L"admits UDP port 7109.");
  } else {
    wchar_t text[128];
    wsprintfW(text, L"%d server(s) answered. Pick one to put its address into the field.",
              static_cast<int>(found.size()));
    SetStatus(dialog, text);
  }
}

void EndSearch(HWND dialog) {
  KillTimer(dialog, kSearchTimer);
  g_search.Stop();
  EnableWindow(GetDlgItem(dialog, IDC_SEARCH), TRUE);
}

// The status line says how the check went before the confirmation opens over the dialog.
void EndCheck(HWND dialog, bool answered, const std::wstring& line) {
  KillTimer(dialog, kCheckTimer);
  g_check.Cancel();
  SetStatus(dialog, line.c_str());
  const CheckDone done = g_check_done;
  g_check_done = nullptr;
  if (done) done(dialog, answered, line);
}

void CheckResult(HWND dialog, const std::optional<CheckOutcome>& outcome) {
  if (outcome) EndCheck(dialog, outcome->answered, CheckOutcomeLine(*outcome));
}

}  // namespace

void OnSearchButton(HWND dialog) {
  if (g_search.Running() || g_check_done) return;
  SendDlgItemMessageW(dialog, IDC_SERVER_LIST, LB_RESETCONTENT, 0, 0);
  if (!g_search.Start(dialog, WM_SEARCH_SOCKET)) {
    wchar_t text[128];
    wsprintfW(text, L"The search could not be sent (%d).", WSAGetLastError());
    SetStatus(dialog, text);
    return;
  }
  EnableWindow(GetDlgItem(dialog, IDC_SEARCH), FALSE);
  SetStatus(dialog, L"Searching for servers...");
  SetTimer(dialog, kSearchTimer, kSearchMs, nullptr);
}

void OnSearchSocket(HWND /*dialog*/, WPARAM wparam) {
  g_search.OnReadable(static_cast<SOCKET>(wparam));
}

void OnServerPicked(HWND dialog) {
  HWND list = GetDlgItem(dialog, IDC_SERVER_LIST);
  const LRESULT row = SendMessageW(list, LB_GETCURSEL, 0, 0);
  if (row < 0) return;
  const auto i = static_cast<std::size_t>(SendMessageW(list, LB_GETITEMDATA, row, 0));
  // Also refuses a failed LB_GETITEMDATA: LB_ERR (-1) becomes a huge index.
  if (i >= g_search.Found().size()) return;
  // The field's change notification enables OK.
  SetDlgItemTextA(dialog, IDC_SERVER_NAME, Dotted(g_search.Found()[i].address).c_str());
}

void BeginAddressCheck(HWND dialog, const char* text, CheckDone done) {
  // Must precede EnableInput, because EndSearch enables the Search button again.
  if (g_search.Running()) EndSearch(dialog);
  g_check_done = done;
  EnableInput(dialog, false);
  SetStatus(dialog, L"Checking that the server answers...");
  SetTimer(dialog, kCheckTimer, kAddressCheckMs, nullptr);
  // Start may give an outcome at once, so the callback and the timer are set before it.
  CheckResult(dialog, g_check.Start(dialog, WM_CHECK_LOOKUP, WM_CHECK_SOCKET, text));
}

bool AddressCheckRunning() { return g_check_done != nullptr; }

void OnCheckLookup(HWND dialog, WPARAM wparam, LPARAM lparam) {
  CheckResult(dialog, g_check.OnLookup(wparam, lparam));
}

void OnCheckSocket(HWND dialog, WPARAM wparam, LPARAM lparam) {
  CheckResult(dialog, g_check.OnSocket(wparam, lparam));
}

void OnLanTimer(HWND dialog, UINT_PTR id) {
  if (id == kSearchTimer && g_search.Running()) {
    EndSearch(dialog);
    ShowFound(dialog);
  }
  if (id == kCheckTimer && g_check_done)
    EndCheck(dialog, false, CheckOutcomeLine({false, WSAETIMEDOUT}));
}

bool CancelLanWait(HWND dialog) {
  if (g_check_done) {
    EndCheck(dialog, false, L"The check was cancelled.");
    return true;
  }
  if (g_search.Running()) {
    EndSearch(dialog);
    ShowFound(dialog);
    return true;
  }
  return false;
}

void EndLanTools() {
  g_search.Stop();
  g_check.Cancel();
}
