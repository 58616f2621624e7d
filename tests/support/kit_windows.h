// Windows of the programs under test, found and driven from a test program: waiting, texts,
// classes, buttons, list boxes and rectangles. Works across threads and processes.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

using namespace std::chrono_literals;

// Polls pred until it holds or the timeout passes; answers whether it held.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 10s,
                      std::chrono::milliseconds step = 20ms) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

// A window's own text (a caption, a static's text), as the window manager keeps it.
inline std::wstring WindowText(HWND w) {
  int n = GetWindowTextLengthW(w);
  std::wstring s(static_cast<std::size_t>(n > 0 ? n : 0) + 1, L'\0');
  n = GetWindowTextW(w, s.data(), static_cast<int>(s.size()));
  s.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return s;
}

// A control's text as the control itself answers it: needed for edit fields of another
// process, and bounded in time for windows of this process whose thread is busy.
inline std::wstring ControlText(HWND w) {
  wchar_t buf[1024] = {};
  DWORD_PTR got = 0;
  SendMessageTimeoutW(w, WM_GETTEXT, std::size(buf), reinterpret_cast<LPARAM>(buf), SMTO_NORMAL,
                      30000, &got);
  return buf;
}

inline std::wstring ItemText(HWND dialog, int id) { return ControlText(GetDlgItem(dialog, id)); }

inline void SetItemText(HWND dialog, int id, const std::wstring& text) {
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(GetDlgItem(dialog, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                      SMTO_NORMAL, 30000, &ignored);
}

inline std::wstring ClassName(HWND w) {
  wchar_t buf[256] = {};
  GetClassNameW(w, buf, 256);
  return buf;
}

// The top-level visible-or-not window of a class that belongs to a process (0: any process).
inline HWND FindProcessWindow(DWORD pid, const wchar_t* class_name,
                              const wchar_t* title = nullptr) {
  struct Search {
    DWORD pid;
    const wchar_t* cls;
    const wchar_t* title;
    HWND found;
  } s{pid, class_name, title, nullptr};
  EnumWindows(
      [](HWND w, LPARAM p) WINAPI -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if (s->pid && owner != s->pid) return TRUE;
        if (s->cls && ClassName(w) != s->cls) return TRUE;
        if (s->title && WindowText(w) != s->title) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

inline bool HasButton(HWND dialog, int id) { return GetDlgItem(dialog, id) != nullptr; }

// Presses a button (IDOK, IDCANCEL, IDYES...) of a dialog or message box and returns once the
// dialog has handled it.
inline void PressButton(HWND dialog, int id) {
  HWND b = GetDlgItem(dialog, id);
  if (b) SendMessageW(b, BM_CLICK, 0, 0);
}

// Presses a button without waiting for what it opens (a message box would block a send).
inline void PostPress(HWND dialog, int id) {
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

// Rows of a list box in another process. The list may change between LB_GETTEXTLEN and
// LB_GETTEXT (the log monitor drops its oldest line as one arrives), and LB_GETTEXT copies
// whatever row i holds by then: the buffer is far longer than any row the server writes, so a
// longer row that moved in cannot run past it.
inline std::vector<std::wstring> ListBoxRows(HWND list) {
  constexpr std::size_t kRoom = 8192;
  std::vector<std::wstring> rows;
  std::wstring buffer;
  int n = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  for (int i = 0; i < n; ++i) {
    int len = static_cast<int>(SendMessageW(list, LB_GETTEXTLEN, i, 0));
    if (len < 0) break;  // the row went meanwhile
    const std::size_t need = static_cast<std::size_t>(len) + 1;
    buffer.assign(need < kRoom ? kRoom : need, L'\0');
    SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(buffer.data()));
    rows.emplace_back(buffer.c_str());
  }
  return rows;
}

// A window's rectangle in its parent's client coordinates.
inline RECT ChildRect(HWND child) {
  RECT r{};
  GetWindowRect(child, &r);
  MapWindowPoints(HWND_DESKTOP, GetParent(child), reinterpret_cast<POINT*>(&r), 2);
  return r;
}

inline RECT ClientRect(HWND w) {
  RECT r{};
  GetClientRect(w, &r);
  return r;
}

}  // namespace testkit
