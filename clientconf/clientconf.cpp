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
#include "client_rules.h"
#include "lan_dialog.h"
#include "resource.h"

namespace {

using orvane::client_config::kFileName;
using orvane::client_config::kHostKey;
using orvane::client_config::kHostSection;
using orvane::client_config::kIpKey;
using orvane::client_config::kIpSection;
// The entry field holds as much as the library reads of "Host".
constexpr int kTextBufferSize = static_cast<int>(orvane::client_config::kHostBufferSize);

// The confirmation's caption when no server answered at the stored address.
constexpr wchar_t kUncheckedCaption[] = L"Client Setup: server not confirmed";

// Whether the dialog started Windows Sockets, and so has to end their use once.
bool g_winsock_started = false;

// One change of ORVANETCPIP.INI, stored whole or not at all. The writes go to a copy of the
// file made beside it, which then replaces the file in one move: the library, which reads the
// file before every call, never sees half a setting, and a write that fails (a read-only
// folder or file, a user without the right to write there, a file held open) leaves the file
// as it was. The copy is removed unless it has replaced the file (by Commit, else on the way out).
class ConfigUpdate {
 public:
  ConfigUpdate() {
    std::memcpy(path_, kFileName, sizeof kFileName);  // named bare until its folder is known
    char folder[MAX_PATH];
    const UINT length = GetWindowsDirectoryA(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
      Fail();
      return;
    }
    wsprintfA(path_, "%s%s%s", folder, folder[length - 1] == '\\' ? "" : "\\", kFileName);
    // GetTempFileName makes the copy's file; a missing original leaves it empty.
    if (GetTempFileNameA(folder, "ovc", 0, copy_) == 0) {
      Fail();
      return;
    }
    have_copy_ = true;
    if (!CopyFileA(path_, copy_, FALSE) && GetLastError() != ERROR_FILE_NOT_FOUND) {
      Fail();
      return;
    }
    // The copy takes the original's attributes, a read-only one too, under which it could be
    // neither written nor removed; the original's stays and refuses the replacing move.
    if (!SetFileAttributesA(copy_, FILE_ATTRIBUTE_NORMAL)) Fail();
  }
  ~ConfigUpdate() {
    if (have_copy_) DeleteFileA(copy_);
  }
  ConfigUpdate(const ConfigUpdate&) = delete;
  ConfigUpdate& operator=(const ConfigUpdate&) = delete;

  // Sets `key` of `section` to `value`, or removes the section when both are nullptr. After a
  // failure every further step is skipped.
  void Write(const char* section, const char* key, const char* value) {
    if (error_ == 0 && !WritePrivateProfileStringA(section, key, value, copy_)) Fail();
  }
  // Puts the copy in the file's place, or removes it after a failure. True when the whole
  // change is stored.
  bool Commit() {
    if (error_ == 0 &&
        !MoveFileExA(copy_, path_, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      Fail();
    if (error_ != 0 && have_copy_) DeleteFileA(copy_);
    have_copy_ = false;
    return error_ == 0;
  }
  // The file's full path (its bare name when not even the Windows directory was found) and
  // the system's error number of the first step that failed.
  const char* Path() const { return path_; }
  DWORD Error() const { return error_; }

 private:
  // Keeps the error of the first failure; a failure that sets none still counts as one.
  void Fail() {
    const DWORD error = GetLastError();
    if (error_ == 0) error_ = error != 0 ? error : ERROR_GEN_FAILURE;
  }

  char path_[MAX_PATH + sizeof kFileName + 1];
  char copy_[MAX_PATH] = "";
  bool have_copy_ = false;
  DWORD error_ = 0;
};

void StoreIp(ConfigUpdate& update, const char* ip) {
  update.Write(kIpSection, kIpKey, ip);
  update.Write(kHostSection, nullptr, nullptr);
}

// Writes the setting for `text` into `update`, leaving one of the two sections in the file.
void StoreServerAddress(ConfigUpdate& update, const char* text) {
  // 1. A dotted address. The all-ones address equals inet_addr's failure value and so goes on
  //    to the name lookup.
  unsigned long address = inet_addr(text);
  if (address != INADDR_NONE) {
    if (orvane::IsStoredIpForm(text)) {
      StoreIp(update, text);
    } else {
      // Accepted but not in the form the library takes (longer than it reads, or in
      // hexadecimal): store the address it stands for in plain dotted notation.
      in_addr in;
      in.s_addr = address;
      StoreIp(update, inet_ntoa(in));
    }
    return;
  }
  // 2. A name that resolves now: only its address is kept.
  const hostent* entry = g_winsock_started ? gethostbyname(text) : nullptr;
  if (entry != nullptr && entry->h_addrtype == AF_INET && entry->h_length == 4 &&
      entry->h_addr_list[0] != nullptr) {
    in_addr in;
    std::memcpy(&in, entry->h_addr_list[0], sizeof in);
    StoreIp(update, inet_ntoa(in));
    return;
  }
  // 3. A name that does not resolve now: the library resolves it at its next call.
  update.Write(kHostSection, kHostKey, text);
  update.Write(kIpSection, nullptr, nullptr);
}

// The box of a change that could not be stored: the file and the system's words for why.
void ShowWriteFailure(HWND dialog, const ConfigUpdate& update) {
  wchar_t reason[512];
  if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                     update.Error(), 0, reason, ARRAYSIZE(reason), nullptr) == 0)
    wsprintfW(reason, L"Error %lu", update.Error());
  wchar_t text[MAX_PATH + ARRAYSIZE(reason) + 64];
  wsprintfW(text, L"The setting could not be stored in %hs.\n\n%s", update.Path(), reason);
  MessageBoxW(dialog, text, L"Error", MB_OK | MB_ICONERROR);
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
// says how the check went, and the dialog's end. The setting is stored either way, so the
// first line stays; a server that did not answer (or was not asked) turns the box into a
// warning, which a glance at a plain "OK" would miss.
void FinishOk(HWND dialog, bool answered, const std::wstring& second_line) {
  EndLanTools();
  EndWinsock();
  const std::wstring text = L"Client Setup OK!\n" + second_line;
  MessageBoxW(dialog, text.c_str(), answered ? L"OK" : kUncheckedCaption,
              answered ? MB_OK : MB_OK | MB_ICONWARNING);
  EndDialog(dialog, 0);
}

void OnOk(HWND dialog) {
  if (AddressCheckRunning()) return;  // a command posted while the check runs
  char text[kTextBufferSize];
  // The OK button is disabled while the field is empty; a command that comes all the same
  // (posted by another program) must not store an empty setting.
  if (GetDlgItemTextA(dialog, IDC_SERVER_NAME, text, sizeof text) == 0) return;
  ConfigUpdate update;
  StoreServerAddress(update, text);
  // A setting that could not be stored: the dialog stays, so that the user can try again.
  if (!update.Commit()) {
    ShowWriteFailure(dialog, update);
    return;
  }
  // The stored value stays whatever the check finds: the server may just be off today.
  if (!g_winsock_started) {
    FinishOk(dialog, false, L"Not checked: Windows Sockets did not start.");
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
