#include "window_placement.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>

namespace {

LONG Clamp(std::int64_t v) {
  return static_cast<LONG>(std::clamp<std::int64_t>(v, INT32_MIN, INT32_MAX));
}

}  // namespace

void KeepWindowReachable(orvane::Settings& settings) {
  // The system places a window whose position it chooses where it can be seen.
  if (settings.Left == orvane::kDefaultPosition) return;

  // The title bar as the saved values place it, at least as wide as the smallest window
  // (also for a size the system chooses); 64-bit sums, since a stored value may be anything.
  const std::int64_t width =
      settings.Width == orvane::kDefaultPosition ? 0 : static_cast<std::int64_t>(settings.Width);
  const std::int64_t left = settings.Left, top = settings.Top;
  RECT bar{};
  bar.left = Clamp(left);
  bar.top = Clamp(top);
  bar.right = Clamp(left + std::max<std::int64_t>(width, GetSystemMetrics(SM_CXMIN)));
  bar.bottom = Clamp(top + GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYSIZEFRAME));
  if (bar.right > bar.left && bar.bottom > bar.top &&
      MonitorFromRect(&bar, MONITOR_DEFAULTTONULL) != nullptr)
    return;

  settings.Left = settings.Top = orvane::kDefaultPosition;
  settings.Width = settings.Height = orvane::kDefaultPosition;
}
