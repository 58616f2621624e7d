// clientconf.exe: one modal dialog in which the user enters the host name or IP address of the
// server's computer. The setting goes into ORVANETCPIP.INI in the Windows directory, where
// orvanetcpip.dll reads it; the file is never read here, so the dialog always starts empty.
// "Search" lists the servers of the LAN, and OK checks that a server answers at the address
// stored (lan_dialog.h).
#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "client_config.h"
#include "lan_dialog.h"
#include "resource.h"

namespace {

using orvane::client_config::kFileName;
using orvane::client_config::kHostKey;
using orvane::client_config::kHostSection;
using orvane::client_config::kIpKey;
using orvane::client_config::kIpSection;
// An "IP" longer than the library reads back whole is stored in plain dotted form.
using orvane::client_config::kMaxIpLength;
// The entry field holds as much as the library reads of "Host".
constexpr int kTextBufferSize = static_cast<int>(orvane::client_config::kHostBufferSize);

// Whether the dialog started Windows Sockets, and so has to end their use once.
bool g_winsock_started = false;

void StoreIp(const char* ip) {
  WritePrivateProfileStringA(kIpSection, kIpKey, ip, kFileName);
  WritePrivateProfileStringA(kHostSection, nullptr, nullptr, kFileName);
}

// Writes the setting for `text`, leaving one of the two sections in the file. The results of
// the writes are not tested: a failure to write cannot be helped here.
void StoreServerAddress(const char* text) {
  // 1. A dotted address. The all-ones address equals inet_addr's failure value and so goes on
  //    to the name lookup.
  unsigned long address = inet_addr(text);
  if (address != INADDR_NONE) {
    if (std::strlen(text) <= kMaxIpLength) {
      StoreIp(text);
    } else {
      // Accepted but too long for the library to read back whole (leading zeros, say): store
      // the address it stands for in plain dotted notation.
      in_addr in;
      in.s_addr = address;
      StoreIp(inet_ntoa(in));
    }
    return;
  }
  // 2. A name that resolves now: only its address is kept.
  const hostent* entry = g_winsock_started ? gethostbyname(text) : nullptr;
  if (entry != nullptr && entry->h_addrtype == AF_INET && entry->h_length == 4 &&
      entry->h_addr_list[0] != nullptr) {
    in_addr in;
    std::memcpy(&in, entry->h_addr_list[0], sizeof in);
    StoreIp(inet_ntoa(in));
    return;
  }
  // 3. A name that does not resolve now: the library resolves it at its next call.
  WritePrivateProfileStringA(kHostSection, kHostKey, text, kFileName);
  WritePrivateProfileStringA(kIpSection, nullptr, nullptr, kFileName);
}

void EndWinsock() {
  if (g_winsock_started) {
    WSACleanup();
    g_winsock_started = false;
  }
}

BOOL OnInitDialog(HWND dialog) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(1, 1), &data) != 0) {
    MessageBoxW(GetFocus(), L"WSAStartup() failed", L"Error", MB_OK);
    // The dialog stays usable where the template puts it, and the system sets no focus.
    return FALSE;
  }
  g_winsock_started = true;

  RECT r;
  GetWindowRect(dialog, &r);
  int width = r.right - r.left;
  int height = r.bottom - r.top;
  int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  MoveWindow(dialog, left, top, width, height, FALSE);
  return TRUE;  // the focus goes to the first tab stop, the entry field
}

// The end of OK, once the stored address has been checked: the confirmation, whose second line
// says how the check went, and the dialog's end.
void FinishOk(HWND dialog, const std::wstring& second_line) {
  EndLanTools();
  EndWinsock();
  const std::wstring text = L"Client Setup OK!\n" + second_line;
  MessageBoxW(dialog, text.c_str(), L"OK", MB_OK);
  EndDialog(dialog, 0);
}

void OnOk(HWND dialog) {
  if (AddressCheckRunning()) return;  // a command posted while the check runs
  char text[kTextBufferSize];
  // The OK button is disabled while the field is empty; a command that comes all the same
  // (posted by another program) must not store an empty setting.
  if (GetDlgItemTextA(dialog, IDC_SERVER_NAME, text, sizeof text) == 0) return;
  StoreServerAddress(text);
  // The stored value stays whatever the check finds: the server may just be off today.
  if (!g_winsock_started) {
    FinishOk(dialog, L"Not checked: Windows Sockets did not start.");
    return;
  }
  BeginAddressCheck(dialog, text, FinishOk);
}

void OnCancel(HWND dialog) {
  if (CancelLanWait(dialog)) return;  // Cancel first ends a search or a check
  EndLanTools();
  EndWinsock();
  EndDialog(dialog, 0);
}

void OnEntryChange(HWND dialog) {
  char text[kTextBufferSize];
  BOOL any = GetDlgItemTextA(dialog, IDC_SERVER_NAME, text, sizeof text) > 0;
  EnableWindow(GetDlgItem(dialog, IDOK), any && !AddressCheckRunning());
}

void OnDialogCommand(HWND dialog, int id, UINT code) {
  switch (id) {
    case IDC_SERVER_NAME:
      if (code == EN_CHANGE) OnEntryChange(dialog);
      break;
    case IDOK:
      OnOk(dialog);
      break;
    case IDCANCEL:
      OnCancel(dialog);
      break;
    case IDC_SEARCH:
      if (code == BN_CLICKED) OnSearchButton(dialog);
      break;
    case IDC_SERVER_LIST:
      if (code == LBN_SELCHANGE || code == LBN_DBLCLK) OnServerPicked(dialog);
      break;
  }
}

bool IsDialogCommand(int id) {
  return id == IDC_SERVER_NAME || id == IDOK || id == IDCANCEL || id == IDC_SEARCH ||
         id == IDC_SERVER_LIST;
}

INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(dialog);
    case WM_COMMAND:
      if (!IsDialogCommand(LOWORD(wparam))) return FALSE;
      OnDialogCommand(dialog, LOWORD(wparam), HIWORD(wparam));
      return TRUE;
    case WM_TIMER:
      OnLanTimer(dialog, wparam);
      return TRUE;
    case WM_SEARCH_SOCKET:
      OnSearchSocket(dialog, wparam);
      return TRUE;
    case WM_CHECK_LOOKUP:
      OnCheckLookup(dialog, wparam, lparam);
      return TRUE;
    case WM_CHECK_SOCKET:
      OnCheckSocket(dialog, wparam, lparam);
      return TRUE;
  }
  return FALSE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_CLIENT_SETUP), nullptr, SetupDialogProc, 0);
  return 0;
}
