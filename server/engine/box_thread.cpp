#include "box_thread.h"

#include <process.h>

#include <algorithm>

namespace {

// Holds the critical section for one scope.
class Locked {
 public:
  explicit Locked(CRITICAL_SECTION& cs) : cs_(cs) { EnterCriticalSection(&cs_); }
  ~Locked() { LeaveCriticalSection(&cs_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  CRITICAL_SECTION& cs_;
};

// Microseconds from `from` (a performance counter value) to now.
double MicrosecondsSince(const LARGE_INTEGER& from) {
  static const double per_us = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(f.QuadPart) / 1e6;
  }();
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart - from.QuadPart) / per_us;
}

// Yields the processor until `counter` differs from `seen` or `limit_us` have passed; true
// when it changed.
bool LookFor(const volatile LONG& counter, LONG seen, unsigned limit_us) {
  LARGE_INTEGER start;
  QueryPerformanceCounter(&start);
  while (counter == seen) {
    if (MicrosecondsSince(start) >= limit_us) return false;
    SwitchToThread();
  }
  return true;
}

orvane::SystemTime LocalNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond,
          st.wMilliseconds};
}

}  // namespace

// The two threads hold the lock for a few instructions: a short spin spares a wait in the
// system when they meet.
BoxThread::BoxThread() { InitializeCriticalSectionAndSpinCount(&lock_, 4000); }

BoxThread::~BoxThread() {
  Stop(INFINITE);  // at once after a Stop that succeeded
  if (thread_ != nullptr) CloseHandle(thread_);
  if (wake_ != nullptr) CloseHandle(wake_);
  DeleteCriticalSection(&lock_);
}

bool BoxThread::Start(orvane::DeviceAccess& device, HWND window, DWORD& error) {
  device_ = &device;
  window_ = window;
  wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // _beginthreadex rather than CreateThread: drivers and the simulated box use the C runtime.
  if (wake_ != nullptr)
    thread_ = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, Main, this, 0, nullptr));
  if (thread_ == nullptr) error = GetLastError();
  return thread_ != nullptr;
}

unsigned __stdcall BoxThread::Main(void* self) {
  static_cast<BoxThread*>(self)->Serve();
  return 0;
}

void BoxThread::Serve() {
  EnterCriticalSection(&lock_);
  LONG taken = 0;  // calls taken from the queue, against submitted_
  bool looked = false;
  for (;;) {
    if (stopping_) break;
    if (!queue_.PopFront(current_)) {
      // A while without the lock first: a call that comes meanwhile costs no wake-up.
      if (!looked) {
        LeaveCriticalSection(&lock_);
        LookFor(submitted_, taken, kBoxLookUs);
        EnterCriticalSection(&lock_);
        looked = true;
        continue;
      }
      idle_ = true;
      LeaveCriticalSection(&lock_);
      WaitForSingleObject(wake_, INFINITE);
      EnterCriticalSection(&lock_);
      idle_ = false;
      continue;
    }
    looked = false;
    taken = submitted_;  // every call counted so far is taken or still queued behind this one
    running_ = true;
    current_.begun = true;
    current_.started_at = GetTickCount();
    current_started_ = LocalNow();
    orvane::RequestRecord& r = current_.record;
    LeaveCriticalSection(&lock_);

    // Outside the lock: the serving thread never waits for the box, only for the queue.
    std::uint32_t value = r.value;
    const std::uint32_t status =
        device_->Call(r.param1, r.param2, r.param3, r.param4, r.param5, r.port, value);

    EnterCriticalSection(&lock_);
    r.value = value;
    r.result = status;
    current_.ended_at = GetTickCount();
    running_ = false;
    done_.push_back(current_);
    InterlockedIncrement(&returned_);
    // One message for a burst of answers: the serving thread takes all that wait. None for a
    // call the serving thread waits for (AwaitQuick), which takes it itself.
    if (!done_posted_ && awaited_ != current_.id)
      done_posted_ = PostMessageW(window_, WM_BOX_DONE, 0, 0) != FALSE;
  }
  LeaveCriticalSection(&lock_);
}

bool BoxThread::Submit(const orvane::BoxJob& job, bool& box_free) {
  bool wake = false;
  {
    Locked hold(lock_);
    box_free = !running_ && queue_.size() == 0;
    if (thread_ == nullptr || stopping_ || !queue_.Push(job)) return false;
    InterlockedIncrement(&submitted_);
    // Only a thread that waits needs the event; a busy one finds the call when it looks next.
    wake = idle_;
    idle_ = false;
  }
  if (wake) SetEvent(wake_);
  return true;
}

bool BoxThread::AwaitQuick(std::uint64_t id, orvane::BoxJob& answered) {
  LONG returned;
  {
    Locked hold(lock_);
    awaited_ = id;
    returned = returned_;
  }
  LookFor(returned_, returned, kQuickAnswerUs);
  Locked hold(lock_);
  awaited_ = 0;
  // Not back yet: the box thread posts its answer as for any other call.
  const auto it = std::find_if(done_.begin(), done_.end(),
                               [&](const orvane::BoxJob& j) { return j.id == id; });
  if (it == done_.end()) return false;
  answered = *it;
  done_.erase(it);
  return true;
}

void BoxThread::TakeDone(std::vector<orvane::BoxJob>& out) {
  Locked hold(lock_);
  done_posted_ = false;
  out.insert(out.end(), done_.begin(), done_.end());
  done_.clear();
}

void BoxThread::TakeExpired(std::uint32_t now, std::uint32_t timeout_ms,
                            std::vector<orvane::BoxJob>& out) {
  Locked hold(lock_);
  queue_.TakeExpired(now, timeout_ms, out);
}

std::size_t BoxThread::Drop(orvane::ConnectionHandle handle, std::uint64_t connection_serial) {
  Locked hold(lock_);
  return queue_.Drop(handle, connection_serial);
}

bool BoxThread::Running(orvane::BoxJob& job, orvane::SystemTime& started) const {
  Locked hold(lock_);
  if (!running_) return false;
  job = current_;
  started = current_started_;
  return true;
}

std::size_t BoxThread::Waiting() const {
  Locked hold(lock_);
  return queue_.size();
}

bool BoxThread::Stop(DWORD wait_ms) {
  if (thread_ == nullptr) return true;
  {
    Locked hold(lock_);
    stopping_ = true;
    queue_.Clear();  // their connections close with the socket library
  }
  SetEvent(wake_);
  return WaitForSingleObject(thread_, wait_ms) == WAIT_OBJECT_0;
}
