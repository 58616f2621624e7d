#include "win32_util.h"

namespace orvane {

std::wstring AnsiToWide(const std::string& text) {
  if (text.empty()) return {};
  // The first call only measures. As the length is given explicitly, no closing NUL is counted or
  // written.
  const int n =
      MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

void CenterOnScreen(HWND window) {
  RECT rc{};
  GetWindowRect(window, &rc);
  // A 400 by 300 window on a 1920 by 1080 screen goes to x 760, y 390.
  const int x = (GetSystemMetrics(SM_CXSCREEN) - (rc.right - rc.left)) / 2;
  const int y = (GetSystemMetrics(SM_CYSCREEN) - (rc.bottom - rc.top)) / 2;
  SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
}

TEXTMETRICW WindowTextMetrics(HWND window) {
  TEXTMETRICW tm{};
  HDC dc = GetDC(window);
  GetTextMetricsW(dc, &tm);
  ReleaseDC(window, dc);
  return tm;
}

}  // namespace orvane
