// The box thread: every device call runs on this one thread, one at a time and in arrival
// order, so that a slow or hung box never holds the serving thread. The serving thread hands
// a call over (Submit) and goes on; the box thread carries it out and posts WM_BOX_DONE, on
// which the serving thread takes the answers (TakeDone) and sends them. A driver still never
// sees two calls at once, and always sees the same thread.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstdint>
#include <vector>

#include "box_queue.h"
#include "core_interfaces.h"

// Posted by the box thread to the serving window when a call has returned. No parameters: the
// answers wait in the box thread's done list (a post that fails is made good by the
// housekeeping, which takes them too).
constexpr UINT WM_BOX_DONE = WM_USER + 13;

// A call running this long is logged and shown as the box being busy.
constexpr std::uint32_t kBoxSlowCallMs = 5000;

class BoxThread {
 public:
  BoxThread();
  // Waits for the thread to end: only after a Stop that answered true, or none started.
  ~BoxThread();
  BoxThread(const BoxThread&) = delete;
  BoxThread& operator=(const BoxThread&) = delete;

  // Starts the thread that carries out the calls on `device`, posting WM_BOX_DONE to
  // `window`. False, with the system's error number, when no thread could be started.
  bool Start(orvane::DeviceAccess& device, HWND window, DWORD& error);

  // Hands a call over. False when the queue is full or the thread is not running: the call
  // is not carried out. `box_free`: no other call ran or waited, so the answer may come at
  // once (AwaitQuick).
  bool Submit(const orvane::BoxJob& job, bool& box_free);
  // Right after a Submit that found the box free: waits at most kQuickAnswerUs for call `id`
  // to return; true with it in `answered` when it did, and then it needs no WM_BOX_DONE. Under
  // Wine a post and its message cost more than this wait.
  bool AwaitQuick(std::uint64_t id, orvane::BoxJob& answered);
  // Takes out the calls that have returned, with their answers in their records.
  void TakeDone(std::vector<orvane::BoxJob>& out);
  // Takes out the calls that have waited `timeout_ms` or more without starting.
  void TakeExpired(std::uint32_t now, std::uint32_t timeout_ms, std::vector<orvane::BoxJob>& out);
  // Takes out the calls of a connection that has closed; answers how many.
  std::size_t Drop(orvane::ConnectionHandle handle, std::uint64_t connection_serial);
  // The call running now (a copy), with the local time it started; false when none runs.
  bool Running(orvane::BoxJob& job, orvane::SystemTime& started) const;
  // Calls waiting to start.
  std::size_t Waiting() const;

  // Ends the thread: no waiting call is begun any more, and the one running is waited for up
  // to `wait_ms`. False when it is still running then (a hung box): the thread, this object and
  // the device must then be left alone until the process ends.
  bool Stop(DWORD wait_ms);

 private:
  static unsigned __stdcall Main(void* self);
  void Serve();

  mutable CRITICAL_SECTION lock_;
  HANDLE wake_ = nullptr;    // auto-reset: a call was queued, or the thread is to stop
  HANDLE thread_ = nullptr;
  HWND window_ = nullptr;
  orvane::DeviceAccess* device_ = nullptr;

  // Guarded by lock_.
  orvane::BoxQueue queue_;
  std::vector<orvane::BoxJob> done_;
  bool idle_ = false;         // the thread waits on wake_: the next Submit sets it
  std::uint64_t awaited_ = 0;  // the call AwaitQuick waits for: its end posts nothing
  bool done_posted_ = false;  // a WM_BOX_DONE is on its way: no second one is needed
  bool stopping_ = false;
  bool running_ = false;
  orvane::BoxJob current_;
  orvane::SystemTime current_started_;

  // Counted with interlocked operations, read without the lock by a waiting thread: calls
  // handed over, and calls returned.
  volatile LONG submitted_ = 0;
  volatile LONG returned_ = 0;
};

// How long the serving thread waits for a call to a free box before it goes on, and how long
// the box thread looks for the next call before it sleeps (waking it costs a round trip to the
// system). Both yield the processor while they look, so a single core loses nothing.
constexpr unsigned kQuickAnswerUs = 100;
constexpr unsigned kBoxLookUs = 2000;
