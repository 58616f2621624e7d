// Message boxes and dialogs of the programs under test: found by caption, read (caption, text,
// owner, buttons, icon), answered with a chosen button, or closed by a watcher thread that
// records every box of a process so that calls which show one can return and be checked.
#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kit_windows.h"
#include "win32_thread.h"

namespace testkit {

struct BoxRecord {
  std::wstring caption;
  std::wstring text;
  HWND owner = nullptr;
  int buttons = 0;    // visible push buttons
  bool icon = false;  // a visible icon control
  long probe = 0;     // what the watcher's probe returned when the box was seen
};

// A visible dialog window; a message box has no edit control, which sets it apart from the
// programs' own dialogs.
inline bool IsMessageBox(HWND w) {
  return IsWindowVisible(w) && ClassName(w) == L"#32770" &&
         FindWindowExW(w, nullptr, L"Edit", nullptr) == nullptr;
}

// The text of a message box: its first Static child with text (the icon is a Static without).
inline std::wstring BoxText(HWND box) {
  std::wstring text;
  EnumChildWindows(
      box,
      [](HWND child, LPARAM p) WINAPI -> BOOL {
        if (_wcsicmp(ClassName(child).c_str(), L"Static") != 0) return TRUE;
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) return TRUE;
        std::wstring t = ControlText(child);
        if (t.empty()) return TRUE;
        *reinterpret_cast<std::wstring*>(p) = t;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&text));
  return text;
}

inline BoxRecord ReadBox(HWND box) {
  BoxRecord r;
  r.caption = WindowText(box);
  r.text = BoxText(box);
  r.owner = GetWindow(box, GW_OWNER);
  EnumChildWindows(
      box,
      [](HWND child, LPARAM p) WINAPI -> BOOL {
        auto* r = reinterpret_cast<BoxRecord*>(p);
        if (!IsWindowVisible(child)) return TRUE;
        std::wstring cls = ClassName(child);
        if (_wcsicmp(cls.c_str(), L"Button") == 0) {
          ++r->buttons;
        } else if (_wcsicmp(cls.c_str(), L"Static") == 0 &&
                   (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
                   SendMessageW(child, STM_GETICON, 0, 0) != 0) {
          // The box keeps its icon control; it shows an icon only when one was asked for.
          r->icon = true;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&r));
  return r;
}

// Closes a box with its OK button, or Cancel when it has no OK, or the close command.
inline void CloseBox(HWND box) {
  int id = GetDlgItem(box, IDOK) ? IDOK : GetDlgItem(box, IDCANCEL) ? IDCANCEL : 0;
  DWORD_PTR ignored = 0;
  if (id != 0)
    SendMessageTimeoutW(GetDlgItem(box, id), BM_CLICK, 0, 0, SMTO_NORMAL, 5000, &ignored);
  else
    PostMessageW(box, WM_CLOSE, 0, 0);
}

// ---- dialogs found by caption ---------------------------------------------------------------

struct DialogQuery {
  const wchar_t* caption;
  DWORD pid = 0;            // 0: any process
  HWND owner = nullptr;     // nullptr: any owner
  HWND not_this = nullptr;  // a window of the same caption to skip (a dialog and its own box)
};

// A visible dialog or message box that matches, or null.
inline HWND FindDialog(const DialogQuery& q) {
  struct Search {
    const DialogQuery* q;
    HWND found;
  } s{&q, nullptr};
  EnumWindows(
      [](HWND w, LPARAM p) WINAPI -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        const DialogQuery& q = *s->q;
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if ((q.pid && pid != q.pid) || w == q.not_this || !IsWindowVisible(w) ||
            ClassName(w) != L"#32770" || WindowText(w) != q.caption)
          return TRUE;
        if (q.owner != nullptr && GetWindow(w, GW_OWNER) != q.owner) return TRUE;
        s->found = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// Waits for such a dialog up to `timeout`; null when none showed up.
inline HWND WaitDialog(const DialogQuery& q, std::chrono::milliseconds timeout = 60s) {
  HWND found = nullptr;
  WaitUntil([&] { return (found = FindDialog(q)) != nullptr; }, timeout);
  return found;
}

// A visible dialog or message box with this caption, waited for up to `timeout_ms`.
inline HWND WaitDialog(const wchar_t* caption, HWND owner = nullptr, HWND not_this = nullptr,
                       int timeout_ms = 60000) {
  return WaitDialog({caption, 0, owner, not_this}, std::chrono::milliseconds(timeout_ms));
}

// A message box of a process (0: any), found by its caption.
inline HWND FindMessageBox(const std::wstring& caption, DWORD pid = 0,
                           std::chrono::milliseconds timeout = 10s) {
  return WaitDialog({caption.c_str(), pid}, timeout);
}

// True when no such window shows up within `ms` (for "nothing opens").
inline bool StaysAbsent(const wchar_t* caption, int ms = 1500) {
  return WaitDialog(caption, nullptr, nullptr, ms) == nullptr;
}

inline bool WaitGone(HWND wnd, int timeout_ms = 60000) {
  return WaitUntil([&] { return !IsWindow(wnd) || !IsWindowVisible(wnd); },
                   std::chrono::milliseconds(timeout_ms));
}

// Waits for a message box of this caption owned by `owner`, returns its text and closes it
// with `button`. Empty text when no such box appeared.
inline std::wstring AnswerBox(const wchar_t* caption, HWND owner, int button = IDOK,
                              HWND not_this = nullptr) {
  HWND box = WaitDialog(caption, owner, not_this);
  if (box == nullptr) return L"";
  std::wstring text = BoxText(box);
  PostPress(box, button);
  WaitGone(box);
  return text;
}

// ---- closing every box ----------------------------------------------------------------------

// The visible message boxes of a process (0: any process).
inline std::vector<HWND> MessageBoxes(DWORD pid) {
  struct Search {
    DWORD pid;
    std::vector<HWND> found;
  } s{pid, {}};
  EnumWindows(
      [](HWND w, LPARAM p) WINAPI -> BOOL {
        auto* s = reinterpret_cast<Search*>(p);
        DWORD owner = 0;
        GetWindowThreadProcessId(w, &owner);
        if ((s->pid == 0 || owner == s->pid) && IsMessageBox(w)) s->found.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&s));
  return s.found;
}

// Closes every message box open now in a process (0: any) and the boxes their closing opens;
// answers what they said. Stops at a box that does not close within five seconds.
inline std::vector<BoxRecord> CloseMessageBoxes(DWORD pid = 0) {
  std::vector<BoxRecord> seen;
  for (;;) {
    std::vector<HWND> boxes = MessageBoxes(pid);
    if (boxes.empty()) return seen;
    for (HWND box : boxes) {
      seen.push_back(ReadBox(box));
      CloseBox(box);
      if (!WaitUntil([&] { return !IsWindow(box); }, 5s)) return seen;
    }
  }
}

// Watches the top-level windows of one process (this one by default) from a thread of its own
// and closes every message box it sees, after recording it. Boxes are recorded only once
// visible, that is after their text has been set.
class BoxWatcher {
 public:
  explicit BoxWatcher(DWORD process = GetCurrentProcessId()) : process_(process) {
    thread_ = harness::Thread([this] { Run(); });
  }
  ~BoxWatcher() { Stop(); }
  BoxWatcher(const BoxWatcher&) = delete;
  BoxWatcher& operator=(const BoxWatcher&) = delete;

  // Called on the watcher's thread when a box is seen, before it is closed.
  void SetProbe(std::function<long()> probe) {
    std::lock_guard<harness::Mutex> lock(mutex_);
    probe_ = std::move(probe);
  }
  // Boxes seen since the last Take.
  std::vector<BoxRecord> Take() {
    std::lock_guard<harness::Mutex> lock(mutex_);
    std::vector<BoxRecord> out;
    out.swap(boxes_);
    return out;
  }
  // Waits until at least `count` boxes were seen since the last Take (or the time is over).
  bool WaitFor(std::size_t count, DWORD timeout_ms = 10000) {
    return WaitUntil(
        [&] {
          std::lock_guard<harness::Mutex> lock(mutex_);
          return boxes_.size() >= count;
        },
        std::chrono::milliseconds(timeout_ms), 10ms);
  }
  // Ends the watching after a last look; boxes seen stay for Take.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Sweep() {
    for (HWND box : MessageBoxes(process_)) {
      if (handled_.count(box)) continue;
      BoxRecord record = ReadBox(box);
      std::function<long()> probe;
      {
        std::lock_guard<harness::Mutex> lock(mutex_);
        probe = probe_;
      }
      if (probe) record.probe = probe();
      {
        std::lock_guard<harness::Mutex> lock(mutex_);
        boxes_.push_back(record);
      }
      handled_.insert(box);
      CloseBox(box);
    }
    for (auto it = handled_.begin(); it != handled_.end();)
      it = IsWindow(*it) ? std::next(it) : handled_.erase(it);
  }

  void Run() {
    while (!stop_) {
      Sweep();
      Sleep(10);
    }
    Sweep();
  }

  DWORD process_;
  std::atomic<bool> stop_{false};
  harness::Mutex mutex_;
  std::vector<BoxRecord> boxes_;
  std::function<long()> probe_;
  std::set<HWND> handled_;  // only touched by the watcher's thread
  harness::Thread thread_;
};

}  // namespace testkit
