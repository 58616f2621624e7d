#include "console_pipe.h"

#include <sddl.h>

namespace {

// Deny the network logon; allow the local system account (the service's) and the local
// Administrators; nothing inherited.
constexpr wchar_t kPipeSecurity[] = L"D:P(D;;GA;;;NU)(A;;GA;;;SY)(A;;GA;;;BA)";

}  // namespace

DWORD ConsolePipeServer::Start(Owner* owner) {
  owner_ = owner;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return GetLastError();
  SECURITY_ATTRIBUTES security{sizeof security, descriptor, FALSE};
  DWORD error = 0;
  for (DWORD i = 0; i < kConsoleInstances && error == 0; ++i) {
    Instance& in = instances_[i];
    // The first instance: a pipe of that name made by another program first makes this fail,
    // so that no one can stand in for the service.
    const DWORD first = i == 0 ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0;
    in.pipe = CreateNamedPipeW(orvane::console::kConsolePipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | first,
                               PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, kConsoleInstances,
                               64 * 1024, sizeof in.read_buffer, 0, &security);
    events_[2 * i] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    events_[2 * i + 1] = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (in.pipe == INVALID_HANDLE_VALUE || events_[2 * i] == nullptr || events_[2 * i + 1] == nullptr)
      error = GetLastError();
    in.read_ov.hEvent = events_[2 * i];
    in.write_ov.hEvent = events_[2 * i + 1];
  }
  LocalFree(descriptor);
  if (error != 0) {
    Stop();
    return error;
  }
  for (Instance& in : instances_) Listen(in);
  return 0;
}

ConsolePipeServer::Instance* ConsolePipeServer::Find(ConsoleId console) {
  for (Instance& in : instances_)
    if (in.state == State::kAttached && in.id == console) return &in;
  return nullptr;
}

const ConsolePipeServer::Instance* ConsolePipeServer::Find(ConsoleId console) const {
  return const_cast<ConsolePipeServer*>(this)->Find(console);
}

void ConsolePipeServer::Listen(Instance& in) {
  in.state = State::kListening;
  in.read_ov.Internal = in.read_ov.InternalHigh = 0;
  ResetEvent(in.read_ov.hEvent);
  if (ConnectNamedPipe(in.pipe, &in.read_ov)) {  // the event is set: finished in OnEvent
    in.read_pending = true;
    return;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    in.read_pending = true;
  } else if (error == ERROR_PIPE_CONNECTED) {
    Attached(in);
  } else {
    // A console that closed before the connection was taken: wait for the next one.
    DisconnectNamedPipe(in.pipe);
    SetEvent(in.read_ov.hEvent);  // tried again from the loop, not recursively here
    in.read_pending = false;
  }
}

void ConsolePipeServer::Attached(Instance& in) {
  in.state = State::kAttached;
  in.id = next_id_++;
  in.last_heard = in.last_ping = GetTickCount();
  const ConsoleId id = in.id;
  owner_->OnConsoleAttached(id);
  if (Find(id) == &in) StartRead(in);
}

void ConsolePipeServer::StartRead(Instance& in) {
  in.read_pending = false;
  if (ReadFile(in.pipe, in.read_buffer, sizeof in.read_buffer, nullptr, &in.read_ov) ||
      GetLastError() == ERROR_IO_PENDING) {
    in.read_pending = true;
    return;
  }
  Drop(in, "");  // the console has gone
}

void ConsolePipeServer::FinishRead(Instance& in) {
  DWORD count = 0;
  in.read_pending = false;
  if (!GetOverlappedResult(in.pipe, &in.read_ov, &count, FALSE)) {
    Drop(in, "");
    return;
  }
  in.last_heard = GetTickCount();
  in.reader.Append(in.read_buffer, count);
  SecureZeroMemory(in.read_buffer, count);  // it may have held a password
  orvane::console::Message message;
  std::string why;
  const ConsoleId id = in.id;
  for (;;) {
    const auto result = in.reader.Next(message, why);
    if (result == orvane::console::FrameReader::Result::kNeedMore) break;
    if (result == orvane::console::FrameReader::Result::kMalformed) {
      orvane::console::WipeText(message.text);
      Drop(in, "Console message refused (" + why + "): the console is disconnected");
      return;
    }
    // A pong says only that the console reads: its time is taken above.
    if (message.type != orvane::console::Type::kPong) owner_->OnConsoleMessage(id, message);
    orvane::console::WipeText(message.text);
    if (Find(id) != &in) return;
  }
  StartRead(in);
}

void ConsolePipeServer::OnEvent(DWORD which) {
  if (which >= kEventCount) return;
  Instance& in = instances_[which / 2];
  if (which % 2 == 0) {
    if (in.state == State::kListening) {
      DWORD ignored = 0;
      const bool connected =
          in.read_pending && GetOverlappedResult(in.pipe, &in.read_ov, &ignored, FALSE);
      in.read_pending = false;
      if (connected) {
        Attached(in);
      } else {
        Listen(in);
      }
    } else if (in.state == State::kAttached) {
      FinishRead(in);
    } else {
      ResetEvent(in.read_ov.hEvent);
    }
  } else if (in.write_pending) {
    FinishWrite(in);
  } else {
    ResetEvent(in.write_ov.hEvent);
  }
}

void ConsolePipeServer::Tick(DWORD now) {
  orvane::console::Message ping;
  ping.type = orvane::console::Type::kPing;
  for (Instance& in : instances_) {
    if (in.state != State::kAttached) continue;
    // Unsigned differences: right across the tick count's wrap.
    if (now - in.last_heard >= kConsoleSilenceMs) {
      Drop(in, "Console dropped: it did not read for 10 seconds");
    } else if (now - in.last_ping >= kConsolePingMs) {
      in.last_ping = now;
      Queue(in, ping);
    }
  }
}

void ConsolePipeServer::Send(const orvane::console::Message& message) {
  for (Instance& in : instances_)
    if (in.state == State::kAttached) Queue(in, message);
}

void ConsolePipeServer::SendTo(ConsoleId console, const orvane::console::Message& message) {
  if (Instance* in = Find(console)) Queue(*in, message);
}

void ConsolePipeServer::Queue(Instance& in, const orvane::console::Message& message) {
  std::string frame = orvane::console::Encode(message);
  if (in.queued_bytes + frame.size() > kConsoleQueueBytes) {
    Drop(in, "Console dropped: it did not read what the service sent");
    return;
  }
  in.queued_bytes += frame.size();
  in.queue.push_back(std::move(frame));
  if (!in.write_pending) StartWrite(in);
}

void ConsolePipeServer::StartWrite(Instance& in) {
  if (in.queue.empty()) return;
  const std::string& front = in.queue.front();
  if (WriteFile(in.pipe, front.data(), static_cast<DWORD>(front.size()), nullptr, &in.write_ov) ||
      GetLastError() == ERROR_IO_PENDING) {
    in.write_pending = true;
    return;
  }
  Drop(in, "");
}

void ConsolePipeServer::FinishWrite(Instance& in) {
  DWORD count = 0;
  in.write_pending = false;
  if (!GetOverlappedResult(in.pipe, &in.write_ov, &count, FALSE)) {
    Drop(in, "");
    return;
  }
  std::string& front = in.queue.front();
  in.queued_bytes -= count;
  if (count >= front.size()) {
    in.queue.pop_front();
  } else {
    front.erase(0, count);
  }
  StartWrite(in);
}

void ConsolePipeServer::CancelPending(Instance& in) {
  // Every I/O was started on this thread; cancelled, and waited for, before its buffers go.
  CancelIo(in.pipe);
  DWORD ignored = 0;
  if (in.read_pending) GetOverlappedResult(in.pipe, &in.read_ov, &ignored, TRUE);
  if (in.write_pending) GetOverlappedResult(in.pipe, &in.write_ov, &ignored, TRUE);
  in.read_pending = in.write_pending = false;
  in.queue.clear();
  in.queued_bytes = 0;
}

void ConsolePipeServer::Drop(Instance& in, const std::string& line) {
  CancelPending(in);
  DisconnectNamedPipe(in.pipe);
  in.reader = orvane::console::FrameReader();
  ResetEvent(in.write_ov.hEvent);
  // No longer attached before the line is written: it goes to no console it concerns.
  in.state = State::kListening;
  if (!line.empty()) owner_->LogConsoleProblem(line);
  Listen(in);
}

void ConsolePipeServer::Stop() {
  for (Instance& in : instances_) {
    in.state = State::kStopped;
    if (in.pipe != INVALID_HANDLE_VALUE) {
      CancelPending(in);
      CloseHandle(in.pipe);
      in.pipe = INVALID_HANDLE_VALUE;
    }
  }
  for (HANDLE& event : events_) {
    if (event != nullptr) CloseHandle(event);
    event = nullptr;
  }
}
