// Drives dialogs and message boxes the way an operator does: find them by caption, read and
// set their controls, press their buttons. Works across threads and processes.
#pragma once

#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace gui {

inline std::wstring Text(HWND wnd) {
  wchar_t buf[1024] = {};
  DWORD_PTR got = 0;
  SendMessageTimeoutW(wnd, WM_GETTEXT, std::size(buf), reinterpret_cast<LPARAM>(buf), SMTO_NORMAL,
                      30000, &got);
  return buf;
}

inline std::wstring ItemText(HWND dlg, int id) { return Text(GetDlgItem(dlg, id)); }

inline void SetItemText(HWND dlg, int id, const std::wstring& text) {
  DWORD_PTR ignored = 0;
  SendMessageTimeoutW(GetDlgItem(dlg, id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()),
                      SMTO_NORMAL, 30000, &ignored);
}

// Presses a button without waiting for what it opens (a message box would block a send).
inline void Press(HWND dlg, int id) {
  PostMessageW(dlg, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(dlg, id)));
}

struct Found {
  const wchar_t* caption;
  HWND owner;     // nullptr: any owner
  HWND not_this;  // a window of the same caption to skip (a dialog and its own message box)
  HWND result;
};

inline BOOL CALLBACK FindProc(HWND wnd, LPARAM lp) {
  auto* f = reinterpret_cast<Found*>(lp);
  wchar_t cls[64] = {};
  GetClassNameW(wnd, cls, 64);
  if (std::wstring(cls) != L"#32770" || !IsWindowVisible(wnd) || wnd == f->not_this) return TRUE;
  wchar_t title[256] = {};
  GetWindowTextW(wnd, title, 256);
  if (std::wstring(title) != f->caption) return TRUE;
  if (f->owner != nullptr && GetWindow(wnd, GW_OWNER) != f->owner) return TRUE;
  f->result = wnd;
  return FALSE;
}

// A visible dialog or message box with this caption, waited for up to `timeout_ms`.
inline HWND WaitDialog(const wchar_t* caption, HWND owner = nullptr, HWND not_this = nullptr,
                       int timeout_ms = 60000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    Found f{caption, owner, not_this, nullptr};
    EnumWindows(FindProc, reinterpret_cast<LPARAM>(&f));
    if (f.result != nullptr) return f.result;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return nullptr;
}

// True when no such window shows up within `ms` (for "nothing opens").
inline bool StaysAbsent(const wchar_t* caption, int ms = 1500) {
  return WaitDialog(caption, nullptr, nullptr, ms) == nullptr;
}

inline bool WaitGone(HWND wnd, int timeout_ms = 60000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (IsWindow(wnd) && IsWindowVisible(wnd)) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

inline BOOL CALLBACK StaticTextProc(HWND wnd, LPARAM lp) {
  wchar_t cls[32] = {};
  GetClassNameW(wnd, cls, 32);
  if (std::wstring(cls) == L"Static") {
    std::wstring t = Text(wnd);
    if (!t.empty()) {
      *reinterpret_cast<std::wstring*>(lp) = t;
      return FALSE;
    }
  }
  return TRUE;
}

// The text of a message box: its Static child that has text.
inline std::wstring BoxText(HWND box) {
  std::wstring text;
  EnumChildWindows(box, StaticTextProc, reinterpret_cast<LPARAM>(&text));
  return text;
}

// Waits for a message box of this caption owned by `owner`, returns its text and closes it
// with `button`. Empty text when no such box appeared.
inline std::wstring AnswerBox(const wchar_t* caption, HWND owner, int button = IDOK,
                              HWND not_this = nullptr) {
  HWND box = WaitDialog(caption, owner, not_this);
  if (box == nullptr) return L"";
  std::wstring text = BoxText(box);
  Press(box, button);
  WaitGone(box);
  return text;
}

}  // namespace gui
