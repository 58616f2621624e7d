// The service's end of the console pipe: a local named pipe, open to the local system account
// and the local Administrators only, with kConsoleInstances instances, so that a program that
// holds one cannot lock the console out: every instance connected is an attached console,
// each sent the service's changes. All I/O is overlapped and issued from the serving thread,
// whose loop waits on the instances' events beside its messages, so that the service never
// waits on a console: what a console does not read is queued up to kConsoleQueueBytes, and a
// console that lets more pile up, or that has not answered the service's ping for
// kConsoleSilenceMs, is dropped (it may attach again).
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "console_mirror.h"
#include "console_protocol.h"

constexpr std::size_t kConsoleQueueBytes = 128 * 1024;
constexpr DWORD kConsoleInstances = 4;
// A console is pinged every kConsolePingMs; one that has sent nothing for kConsoleSilenceMs
// (so it has not read the pings) is dropped even when the service is quiet.
constexpr DWORD kConsolePingMs = 2000;
constexpr DWORD kConsoleSilenceMs = 10000;

class ConsolePipeServer : public orvane::console::Sink {
 public:
  // One attach of one console: never reused, so that a late answer reaches no other console.
  using ConsoleId = unsigned;

  // What the pipe reports to its owner, on the serving thread.
  class Owner {
   public:
    virtual ~Owner() = default;
    virtual void OnConsoleAttached(ConsoleId console) = 0;  // send it the snapshot now
    virtual void OnConsoleMessage(ConsoleId console, const orvane::console::Message& message) = 0;
    virtual void LogConsoleProblem(const std::string& line) = 0;
  };

  ConsolePipeServer() = default;
  ConsolePipeServer(const ConsolePipeServer&) = delete;
  ConsolePipeServer& operator=(const ConsolePipeServer&) = delete;
  ~ConsolePipeServer() { Stop(); }

  // Creates the pipe's instances and waits for consoles; 0 or the system's error code.
  DWORD Start(Owner* owner);
  // The events the serving loop waits on: kEventCount of them, null before Start.
  static constexpr DWORD kEventCount = 2 * kConsoleInstances;
  const HANDLE* events() const { return events_; }
  // One of the events is set: finishes that I/O and starts the next.
  void OnEvent(DWORD which);
  // The housekeeping tick: pings the consoles, drops those silent too long.
  void Tick(DWORD now);
  void Stop();

  bool IsAttached(ConsoleId console) const { return Find(console) != nullptr; }

  // Sink: queues a message for every attached console.
  void Send(const orvane::console::Message& message) override;
  // Queues a message for one console (nothing once it has gone).
  void SendTo(ConsoleId console, const orvane::console::Message& message);

 private:
  enum class State { kStopped, kListening, kAttached };

  struct Instance {
    State state = State::kStopped;
    HANDLE pipe = INVALID_HANDLE_VALUE;
    OVERLAPPED read_ov{};   // connect and read
    OVERLAPPED write_ov{};
    bool read_pending = false;
    bool write_pending = false;
    char read_buffer[4096];
    orvane::console::FrameReader reader;
    std::deque<std::string> queue;  // frames; the front one is being written
    std::size_t queued_bytes = 0;
    ConsoleId id = 0;
    DWORD last_heard = 0;  // tick of the last bytes from the console
    DWORD last_ping = 0;
  };

  Instance* Find(ConsoleId console);
  const Instance* Find(ConsoleId console) const;
  void Listen(Instance& in);
  void Attached(Instance& in);
  void StartRead(Instance& in);
  void FinishRead(Instance& in);
  void Queue(Instance& in, const orvane::console::Message& message);
  void StartWrite(Instance& in);
  void FinishWrite(Instance& in);
  // Cancels the I/O under way and forgets what waits to be written.
  void CancelPending(Instance& in);
  // Ends the console's connection (logging `line` unless empty) and waits for the next one.
  void Drop(Instance& in, const std::string& line);

  Owner* owner_ = nullptr;
  Instance instances_[kConsoleInstances];
  HANDLE events_[kEventCount] = {};  // per instance: connect and read, then write
  ConsoleId next_id_ = 1;
};
