// Drives clientconf.exe for the network tests (tests/network/clientconf_network_tests.py),
// which run it inside network namespaces they build, and prints what the dialog showed:
//   clientconf_driver.exe clientconf.exe search      Search; the result text and list rows,
//                                                    then the field after picking the first row
//   clientconf_driver.exe clientconf.exe ok TEXT     OK with TEXT; the confirmation box's text,
//                                                    caption and icon, the status line behind
//                                                    it, how long it took, and the longest the
//                                                    dialog took to answer a message meanwhile
// A last argument "cancel" presses Cancel half a second after Search or OK.
// Output lines are "key: value", UTF-8. The exit code is 0 when the dialog did its part.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "kit_boxes.h"
#include "kit_text.h"
#include "kit_windows.h"

using namespace testkit;

namespace {

constexpr int kEntry = 1000, kSearch = 1001, kList = 1002, kStatus = 1003;

void Print(const char* key, const std::wstring& value) {
  std::wstring flat = value;
  std::replace(flat.begin(), flat.end(), L'\n', L'|');
  std::printf("%s: %s\n", key, Narrow(flat).c_str());
  std::fflush(stdout);
}

// The longest a message to the dialog waited for an answer while `done` did not hold, polling
// every 50 ms for at most `limit_ms`.
DWORD LongestAnswerWhile(HWND dialog, const std::function<bool()>& done, DWORD limit_ms) {
  DWORD longest = 0;
  const DWORD start = GetTickCount();
  while (!done() && GetTickCount() - start < limit_ms) {
    const DWORD sent = GetTickCount();
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
    longest = std::max(longest, GetTickCount() - sent);
    Sleep(50);
  }
  return longest;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  const std::wstring program = argv[1], what = argv[2];
  const bool cancel = std::wstring(argv[argc - 1]) == L"cancel";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  std::wstring command = L"\"" + program + L"\"";
  if (!CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process))
    return 3;
  const DWORD pid = process.dwProcessId;
  HWND dialog = nullptr;
  WaitUntil([&] { return (dialog = FindDialog({L"Client Setup", pid})) != nullptr; }, 30s);
  int rc = 4;
  if (dialog == nullptr) {
    std::printf("error: no dialog\n");
  } else if (what == L"search") {
    const DWORD start = GetTickCount();
    PostPress(dialog, kSearch);
    HWND search = GetDlgItem(dialog, kSearch);
    // The button is disabled while the search collects answers.
    WaitUntil([&] { return !IsWindowEnabled(search); }, 5s, 5ms);
    if (cancel) {
      Sleep(500);
      PostPress(dialog, IDCANCEL);
    }
    const DWORD longest = LongestAnswerWhile(
        dialog, [&] { return IsWindowEnabled(search) != FALSE; }, 15000);
    std::printf("search_ms: %lu\nlongest_answer_ms: %lu\n", GetTickCount() - start, longest);
    // A Cancel during the search ends the wait, not the dialog.
    Print("dialog_open", IsWindow(dialog) && IsWindowVisible(dialog) ? L"1" : L"0");
    Print("status", ItemText(dialog, kStatus));
    HWND list = GetDlgItem(dialog, kList);
    for (const std::wstring& row : ListBoxRows(list)) Print("row", row);
    if (SendMessageW(list, LB_GETCOUNT, 0, 0) > 0) {
      // A click on the first row, as the list tells the dialog of it.
      SendMessageW(list, LB_SETCURSEL, 0, 0);
      SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(kList, LBN_SELCHANGE),
                   reinterpret_cast<LPARAM>(list));
      Print("field", ItemText(dialog, kEntry));
      Print("ok_enabled", IsWindowEnabled(GetDlgItem(dialog, IDOK)) ? L"1" : L"0");
    }
    PostPress(dialog, IDCANCEL);
    rc = 0;
  } else if (what == L"ok" && argc >= 4) {
    SetItemText(dialog, kEntry, argv[3]);
    const DWORD start = GetTickCount();
    PostPress(dialog, IDOK);
    if (cancel) {
      Sleep(500);
      PostPress(dialog, IDCANCEL);
    }
    // The confirmation, whatever its caption ("OK" only when the server answered).
    HWND box = nullptr;
    const DWORD longest = LongestAnswerWhile(
        dialog,
        [&] {
          const std::vector<HWND> boxes = MessageBoxes(pid);
          box = boxes.empty() ? nullptr : boxes.front();
          return box != nullptr;
        },
        15000);
    std::printf("box_ms: %lu\nlongest_answer_ms: %lu\n", GetTickCount() - start, longest);
    if (box != nullptr) {
      const BoxRecord seen = ReadBox(box);
      Print("box", seen.text);
      Print("caption", seen.caption);
      Print("icon", seen.icon ? L"1" : L"0");
      // What the dialog's status line says behind the box.
      Print("status", ItemText(dialog, kStatus));
      CloseBox(box);
      rc = 0;
    } else {
      std::printf("error: no confirmation\n");
    }
  }
  if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 99);
    std::printf("error: clientconf did not end\n");
    rc = 5;
  }
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return rc;
}
