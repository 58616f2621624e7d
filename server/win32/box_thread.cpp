#include "box_thread.h"

#include <process.h>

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

orvane::SystemTime LocalNow() {
  SYSTEMTIME st;
  GetLocalTime(&st);
  return {st.wYear, st.wMonth, st.wDayOfWeek, st.wDay, st.wHour, st.wMinute, st.wSecond,
          st.wMilliseconds};
}

}  // namespace

BoxThread::BoxThread() { InitializeCriticalSection(&lock_); }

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
  for (;;) {
    if (stopping_) break;
    if (!queue_.PopFront(current_)) {
      idle_ = true;
      LeaveCriticalSection(&lock_);
      WaitForSingleObject(wake_, INFINITE);
      EnterCriticalSection(&lock_);
      idle_ = false;
      continue;
    }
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
    // One message for a burst of answers: the serving thread takes all that wait.
    if (!done_posted_) done_posted_ = PostMessageW(window_, WM_BOX_DONE, 0, 0) != FALSE;
  }
  LeaveCriticalSection(&lock_);
}

bool BoxThread::Submit(const orvane::BoxJob& job) {
  bool wake = false;
  {
    Locked hold(lock_);
    if (thread_ == nullptr || stopping_ || !queue_.Push(job)) return false;
    // Only a thread that waits needs the event; a busy one finds the call when it looks next.
    wake = idle_;
    idle_ = false;
  }
  if (wake) SetEvent(wake_);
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
