// Held redraw of the list panes. Under a themed Wine every list box insert or delete redraws
// the list's scroll bars at once, milliseconds each, which bounds logins and logouts to a few
// dozen a second. The panes' contents change as always; only their drawing is put off: the
// first change after a repaint turns the pane's redraw off, and the pane is repainted once
// when the repaint is due (kRepaintDelayMs after that first change) or when the operator is
// about to read or use the panes.
#pragma once

#include <windows.h>

#include "list_adapters.h"

class HeldRedraw : public ListChangeObserver {
 public:
  // How long a pane may lag behind its contents; panes repaint at most about this often.
  static constexpr DWORD kRepaintDelayMs = 250;

  // The window timer that brings the repaint when no socket event does, armed for the due
  // moment when a hold begins.
  void UseTimer(HWND window, UINT_PTR timer_id) {
    timer_window_ = window;
    timer_id_ = timer_id;
  }

  // Before a pane changes: the first change after a repaint turns its redraw off.
  void BeforeChange(HWND pane) override;

  // Repaints the held panes when the repaint is due; called after every socket event, since a
  // steady stream of them starves WM_TIMER.
  void FlushIfDue(DWORD now);

  // The timer's message: the repaint is due. It repaints without looking at the clock, so that
  // a timer and a tick count of coarser resolution cannot put it off by another period.
  void OnRepaintTimer() { Flush(); }

  // Repaints the held panes at once: before anything that reads or uses them.
  void Flush();

  // Forgets the panes without repainting (the window is going).
  void Stop();

 private:
  static constexpr int kMaxPanes = 2;
  HWND held_[kMaxPanes] = {};
  int held_count_ = 0;
  DWORD held_since_ = 0;  // tick count of the first change after the last repaint
  HWND timer_window_ = nullptr;
  UINT_PTR timer_id_ = 0;
};
