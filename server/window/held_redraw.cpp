#include "held_redraw.h"

namespace {

// How a pane's two scroll bars look: range, page and position, or disabled. With
// LBS_DISABLENOSCROLL a bar whose page covers its range is drawn disabled, the same however
// many rows there are (a short user list).
struct ScrollBars {
  SCROLLINFO bar[2];
  bool operator==(const ScrollBars& o) const {
    for (int i = 0; i < 2; ++i)
      if (bar[i].nMin != o.bar[i].nMin || bar[i].nMax != o.bar[i].nMax ||
          bar[i].nPage != o.bar[i].nPage || bar[i].nPos != o.bar[i].nPos)
        return false;
    return true;
  }
};

ScrollBars ReadScrollBars(HWND pane) {
  ScrollBars s{};
  const int bars[2] = {SB_VERT, SB_HORZ};
  for (int i = 0; i < 2; ++i) {
    SCROLLINFO& bar = s.bar[i];
    bar.cbSize = sizeof bar;
    bar.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
    const bool disabled =
        !GetScrollInfo(pane, bars[i], &bar) ||
        static_cast<long long>(bar.nMax) - bar.nMin < static_cast<long long>(bar.nPage);
    if (disabled) bar = SCROLLINFO{};
  }
  return s;
}

// Turns a held pane's redraw on and repaints it once. Turning it on makes the list box set its
// scroll bars, and each is drawn at once, whether or not it changed (under a themed Wine that
// is most of a repaint's cost). With the pane marked not visible for that moment, as the
// platform's own WM_SETREDRAW FALSE marks a window, the bars are not drawn, but the frame is
// left owing a repaint. When the bars look as they did before the hold, that repaint is dropped
// (the frame on the screen is still right) and only the list is painted; otherwise the frame is
// painted with it. Whatever the pane owed before (a frame uncovered, or moved by a layout, while
// socket events kept its paint waiting) is painted first, so that dropping the frame's repaint
// drops nothing else. Held panes are shown ones (a layout repaints them before it shows or hides
// any), so the pane ends up marked visible.
void RepaintPane(HWND pane) {
  RedrawWindow(pane, nullptr, nullptr, RDW_UPDATENOW | RDW_NOCHILDREN);
  const ScrollBars before = ReadScrollBars(pane);
  const LONG style = GetWindowLongW(pane, GWL_STYLE) | WS_VISIBLE;
  SetWindowLongW(pane, GWL_STYLE, style & ~WS_VISIBLE);
  SendMessageW(pane, WM_SETREDRAW, TRUE, 0);
  SetWindowLongW(pane, GWL_STYLE, style);
  UINT frame = RDW_FRAME;
  if (ReadScrollBars(pane) == before) {
    RedrawWindow(pane, nullptr, nullptr, RDW_VALIDATE | RDW_NOFRAME | RDW_NOCHILDREN);
    frame = 0;
  }
  RedrawWindow(pane, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | frame | RDW_UPDATENOW);
}

}  // namespace

void HeldRedraw::BeforeChange(HWND pane) {
  for (int i = 0; i < held_count_; ++i)
    if (held_[i] == pane) return;
  // A hidden pane draws nothing, and turning the redraw back on would show it on Windows.
  if (held_count_ == kMaxPanes || !IsWindowVisible(pane)) return;
  SendMessageW(pane, WM_SETREDRAW, FALSE, 0);
  if (held_count_ == 0) {
    held_since_ = GetTickCount();
    if (timer_window_ != nullptr) SetTimer(timer_window_, timer_id_, kRepaintDelayMs, nullptr);
  }
  held_[held_count_++] = pane;
}

void HeldRedraw::FlushIfDue(DWORD now) {
  // Unsigned difference: right across the tick count's wrap after 49.7 days.
  if (held_count_ > 0 && now - held_since_ >= kRepaintDelayMs) Flush();
}

void HeldRedraw::Flush() {
  if (held_count_ == 0) return;
  if (timer_window_ != nullptr) KillTimer(timer_window_, timer_id_);
  for (int i = 0; i < held_count_; ++i) {
    RepaintPane(held_[i]);
    held_[i] = nullptr;
  }
  held_count_ = 0;
}

void HeldRedraw::Stop() {
  if (timer_window_ != nullptr) KillTimer(timer_window_, timer_id_);
  held_count_ = 0;
  timer_window_ = nullptr;
}
