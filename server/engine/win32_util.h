// Small Win32 helpers the server uses in more than one place.
#pragma once

#include <windows.h>

#include <string>

namespace orvane {

// ANSI bytes (CP_ACP, the code page names arrive in from the clients) as UTF-16.
std::wstring AnsiToWide(const std::string& text);

// The text in the given code page (CP_ACP, CP_UTF8); empty when it cannot be converted.
std::string WideToMultiByte(const std::wstring& text, UINT code_page);

// The system's text for an error number, in English, without its closing full stop and line
// end; "system error" when the system has none.
std::wstring SystemMessage(DWORD code);

// Moves a top-level window (a dialog in WM_INITDIALOG) to the middle of the primary screen.
void CenterOnScreen(HWND window);

// The text metrics of a window's default font (its class's device context).
TEXTMETRICW WindowTextMetrics(HWND window);

// A message-only window of `class_name` (registered on first use) with `proc`: `param` is its
// user data (GWLP_USERDATA) once it is made, read back with WindowParam (null in the messages
// of its creation). Null, with the system's error, when it cannot be made.
HWND CreateMessageWindow(const wchar_t* class_name, WNDPROC proc, void* param);
template <class T>
T* WindowParam(HWND window) {
  return reinterpret_cast<T*>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

}  // namespace orvane
