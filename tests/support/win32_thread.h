// Threads, a mutex and a condition variable for the test programs, on Win32's own primitives.
// The Windows build uses mingw-w64's win32 thread model, whose C++ runtime imports nothing newer
// than Windows XP but has no std::thread, std::mutex or std::condition_variable. These have
// the same shape, so std::lock_guard and std::unique_lock work with harness::Mutex.
#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>

namespace harness {

// A joinable thread running a callable; joined by join() or, at the latest, by the destructor.
class Thread {
 public:
  Thread() = default;
  template <typename F>
  explicit Thread(F&& body) {
    auto* start = new std::function<void()>(std::forward<F>(body));
    handle_ = CreateThread(nullptr, 0, Entry, start, 0, nullptr);
    if (handle_ == nullptr) delete start;
  }
  Thread(Thread&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Thread& operator=(Thread&& other) noexcept {
    if (this != &other) {
      join();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;
  ~Thread() { join(); }

  bool joinable() const { return handle_ != nullptr; }
  void join() {
    if (handle_ == nullptr) return;
    WaitForSingleObject(handle_, INFINITE);
    CloseHandle(handle_);
    handle_ = nullptr;
  }
  // Waits up to `ms` for the thread to end; true, and joined, when it has.
  bool join_for(DWORD ms) {
    if (handle_ == nullptr) return true;
    if (WaitForSingleObject(handle_, ms) != WAIT_OBJECT_0) return false;
    join();
    return true;
  }

 private:
  static DWORD WINAPI Entry(LPVOID param) {
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(param));
    (*body)();
    return 0;
  }

  HANDLE handle_ = nullptr;
};

class Mutex {
 public:
  Mutex() { InitializeCriticalSection(&section_); }
  ~Mutex() { DeleteCriticalSection(&section_); }
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() { EnterCriticalSection(&section_); }
  void unlock() { LeaveCriticalSection(&section_); }
  CRITICAL_SECTION* native() { return &section_; }

 private:
  CRITICAL_SECTION section_;
};

// Waits with a std::unique_lock<Mutex>, like std::condition_variable.
class ConditionVariable {
 public:
  ConditionVariable() { InitializeConditionVariable(&variable_); }
  ConditionVariable(const ConditionVariable&) = delete;
  ConditionVariable& operator=(const ConditionVariable&) = delete;

  void notify_one() { WakeConditionVariable(&variable_); }
  void notify_all() { WakeAllConditionVariable(&variable_); }
  template <typename Predicate>
  void wait(std::unique_lock<Mutex>& lock, Predicate done) {
    while (!done()) SleepConditionVariableCS(&variable_, lock.mutex()->native(), INFINITE);
  }
  // False when `timeout` passed before `done` held.
  template <typename Rep, typename Period, typename Predicate>
  bool wait_for(std::unique_lock<Mutex>& lock, std::chrono::duration<Rep, Period> timeout,
                Predicate done) {
    const ULONGLONG end =
        GetTickCount64() + std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count();
    while (!done()) {
      const ULONGLONG now = GetTickCount64();
      if (now >= end) return false;
      SleepConditionVariableCS(&variable_, lock.mutex()->native(), static_cast<DWORD>(end - now));
    }
    return true;
  }

 private:
  CONDITION_VARIABLE variable_;
};

}  // namespace harness
