// The service's end of the console pipe: a local named pipe, open to the local system account
// and the local Administrators only, for one console at a time. All I/O is overlapped and
// issued from the serving thread, whose loop waits on the two events beside its messages, so
// that the service never waits on a console: what a console does not read is queued up to
// kConsoleQueueBytes, and a console that lets more pile up is dropped (it may attach again).
#pragma once

#include <windows.h>

#include <cstddef>
#include <deque>
#include <string>

#include "console_mirror.h"
#include "console_protocol.h"

constexpr wchar_t kConsolePipeName[] = L"\\\\.\\pipe\\OrvaneServer.Console";
constexpr std::size_t kConsoleQueueBytes = 128 * 1024;

class ConsolePipeServer : public orvane::console::Sink {
 public:
  // What the pipe reports to its owner, on the serving thread.
  class Owner {
   public:
    virtual ~Owner() = default;
    virtual void OnConsoleAttached() = 0;  // send the snapshot now
    virtual void OnConsoleMessage(const orvane::console::Message& message) = 0;
    virtual void LogConsoleProblem(const std::string& line) = 0;
  };

  ConsolePipeServer() = default;
  ConsolePipeServer(const ConsolePipeServer&) = delete;
  ConsolePipeServer& operator=(const ConsolePipeServer&) = delete;
  ~ConsolePipeServer() { Stop(); }

  // Creates the pipe and waits for a console; 0 or the system's error code.
  DWORD Start(Owner* owner);
  // The events the serving loop waits on: kEventCount of them, null before Start.
  static constexpr DWORD kEventCount = 2;
  const HANDLE* events() const { return events_; }
  // One of the events is set: finishes that I/O and starts the next.
  void OnEvent(DWORD which);
  void Stop();

  bool attached() const { return state_ == State::kAttached; }
  // Counts the attaches: an answer that comes late goes only to the console that asked.
  unsigned attach_count() const { return attach_count_; }

  // Sink: queues a message for the attached console (nothing without one).
  void Send(const orvane::console::Message& message) override;

 private:
  enum class State { kStopped, kListening, kAttached };

  void Listen();
  void Attached();
  void StartRead();
  void FinishRead();
  void StartWrite();
  void FinishWrite();
  // Cancels the I/O under way and forgets what waits to be written.
  void CancelPending();
  // Ends the attached console's connection (logging `line` unless empty) and waits for the
  // next console.
  void Drop(const std::string& line);

  Owner* owner_ = nullptr;
  State state_ = State::kStopped;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  HANDLE events_[kEventCount] = {};  // 0: connect and read, 1: write
  OVERLAPPED read_ov_{};
  OVERLAPPED write_ov_{};
  bool read_pending_ = false;
  bool write_pending_ = false;
  char read_buffer_[4096];
  orvane::console::FrameReader reader_;
  std::deque<std::string> queue_;  // frames; the front one is being written
  std::size_t queued_bytes_ = 0;
  unsigned attach_count_ = 0;
};
