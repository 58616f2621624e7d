// clientconf.exe: one modal dialog in which the user enters the host name or IP address of the
// server's computer. The setting goes into ORVANETCPIP.INI in the Windows directory, where
// orvanetcpip.dll reads it; the file is never read here, so the dialog always starts empty.
#include <winsock2.h>
#include <windows.h>

#include <cstring>

#include "client_config.h"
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

void OnOk(HWND dialog) {
  char text[kTextBufferSize];
  // The OK button is disabled while the field is empty; a command that comes all the same
  // (posted by another program) must not store an empty setting.
  if (GetDlgItemTextA(dialog, IDC_SERVER_NAME, text, sizeof text) == 0) return;
  StoreServerAddress(text);
  EndWinsock();
  MessageBoxW(dialog, L"Client Setup OK!", L"OK", MB_OK);
  EndDialog(dialog, 0);
}

INT_PTR CALLBACK SetupDialogProc(HWND dialog, UINT message, WPARAM wparam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(dialog);
    case WM_COMMAND:
      switch (LOWORD(wparam)) {
        case IDC_SERVER_NAME:
          if (HIWORD(wparam) == EN_CHANGE) {
            char text[kTextBufferSize];
            BOOL any = GetDlgItemTextA(dialog, IDC_SERVER_NAME, text, sizeof text) > 0;
            EnableWindow(GetDlgItem(dialog, IDOK), any);
          }
          return TRUE;
        case IDOK:
          OnOk(dialog);
          return TRUE;
        case IDCANCEL:
          EndWinsock();
          EndDialog(dialog, 0);
          return TRUE;
      }
      return FALSE;
  }
  return FALSE;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_CLIENT_SETUP), nullptr, SetupDialogProc, 0);
  return 0;
}
