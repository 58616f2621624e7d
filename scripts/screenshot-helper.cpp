// Small Win32 console program that scripts/screenshot.sh runs beside the server under Wine to
// find the console's windows and to open its menus and dialogs for a picture.
//   screenshot-helper main              waits for the main window; prints "x y width height"
//   screenshot-helper menu <letter>     opens the menu-bar popup with that mnemonic
//   screenshot-helper command <id>      posts a menu command to the main window
//   screenshot-helper select <row>      selects a row of the user list
//   screenshot-helper popup             waits for an open popup menu; prints its rectangle
//   screenshot-helper dialog            waits for a dialog of the server; prints its rectangle
//   screenshot-helper setup-search      in clientconf's dialog: Search, then the first server
//                                       found picked; prints the dialog's rectangle
//   screenshot-helper setup-close       ends clientconf's dialog (Cancel) and waits for its end
// Every wait gives up after 10 s with exit code 1.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "window_class.h"

namespace {

constexpr DWORD kWaitMs = 10000;

void PrintRect(HWND window) {
  RECT r{};
  GetWindowRect(window, &r);
  std::printf("%ld %ld %ld %ld\n", r.left, r.top, r.right - r.left, r.bottom - r.top);
  std::fflush(stdout);
}

HWND MainWindow() { return FindWindowW(ORVANE_SERVER_WINDOW_CLASS, nullptr); }

// Waits until find() gives a visible window, then a moment more so that it has painted.
template <typename Find>
HWND WaitFor(Find find) {
  for (DWORD waited = 0; waited < kWaitMs; waited += 50) {
    HWND window = find();
    if (window != nullptr && IsWindowVisible(window)) {
      Sleep(300);
      return window;
    }
    Sleep(50);
  }
  return nullptr;
}

struct ClassSearch {
  const wchar_t* class_name;
  DWORD process;
  HWND found;
};

BOOL CALLBACK MatchClass(HWND window, LPARAM param) {
  auto* search = reinterpret_cast<ClassSearch*>(param);
  wchar_t name[64] = {};
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == search->process && IsWindowVisible(window) &&
      GetClassNameW(window, name, 64) > 0 && std::wcscmp(name, search->class_name) == 0) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// A visible top-level window of the server's process with the given class.
HWND ServerWindowOfClass(const wchar_t* class_name) {
  HWND main = MainWindow();
  if (main == nullptr) return nullptr;
  ClassSearch search{class_name, 0, nullptr};
  GetWindowThreadProcessId(main, &search.process);
  EnumWindows(MatchClass, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

int Usage() {
  std::fprintf(stderr,
               "usage: screenshot-helper main | menu <letter> | command <id> | select <row> | "
               "popup | dialog | setup-search | setup-close\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const char* verb = argv[1];
  if (std::strcmp(verb, "main") == 0) {
    HWND main = WaitFor(MainWindow);
    if (main == nullptr) return 1;
    PrintRect(main);
    return 0;
  }
  if (std::strcmp(verb, "menu") == 0 && argc == 3) {
    HWND main = WaitFor(MainWindow);
    if (main == nullptr) return 1;
    SetForegroundWindow(main);
    // The keyboard path into the menu bar, as Alt+letter takes it.
    PostMessageW(main, WM_SYSCOMMAND, SC_KEYMENU, static_cast<unsigned char>(argv[2][0]));
    return 0;
  }
  if (std::strcmp(verb, "command") == 0 && argc == 3) {
    HWND main = WaitFor(MainWindow);
    if (main == nullptr) return 1;
    PostMessageW(main, WM_COMMAND, std::strtoul(argv[2], nullptr, 10), 0);
    return 0;
  }
  if (std::strcmp(verb, "select") == 0 && argc == 3) {
    HWND main = WaitFor(MainWindow);
    if (main == nullptr) return 1;
    // The user list is the first list box of the main window, the log monitor the second.
    HWND users = FindWindowExW(main, nullptr, L"LISTBOX", nullptr);
    if (users == nullptr) return 1;
    const LRESULT row = std::strtol(argv[2], nullptr, 10);
    return SendMessageW(users, LB_SETCURSEL, row, 0) == row ? 0 : 1;
  }
  if (std::strcmp(verb, "popup") == 0 || std::strcmp(verb, "dialog") == 0) {
    const wchar_t* class_name = verb[0] == 'p' ? L"#32768" : L"#32770";
    HWND window = WaitFor([class_name] { return ServerWindowOfClass(class_name); });
    if (window == nullptr) return 1;
    PrintRect(window);
    return 0;
  }
  if (std::strcmp(verb, "setup-search") == 0) {
    HWND setup = WaitFor([] { return FindWindowW(L"#32770", L"Client Setup"); });
    if (setup == nullptr) return 1;
    HWND search = GetDlgItem(setup, 1001), list = GetDlgItem(setup, 1002);
    PostMessageW(setup, WM_COMMAND, MAKEWPARAM(1001, BN_CLICKED), reinterpret_cast<LPARAM>(search));
    // The button is disabled while the search collects answers, about 2 s.
    Sleep(500);
    for (DWORD waited = 0; !IsWindowEnabled(search) && waited < kWaitMs; waited += 50) Sleep(50);
    if (SendMessageW(list, LB_SETCURSEL, 0, 0) == 0)
      SendMessageW(setup, WM_COMMAND, MAKEWPARAM(1002, LBN_SELCHANGE), reinterpret_cast<LPARAM>(list));
    Sleep(300);
    PrintRect(setup);
    return 0;
  }
  if (std::strcmp(verb, "setup-close") == 0) {
    HWND setup = FindWindowW(L"#32770", L"Client Setup");
    if (setup == nullptr) return 1;
    PostMessageW(setup, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    for (DWORD waited = 0; IsWindow(setup) && waited < kWaitMs; waited += 50) Sleep(50);
    return IsWindow(setup) ? 1 : 0;
  }
  return Usage();
}
