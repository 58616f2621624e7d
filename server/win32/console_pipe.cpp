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
  // The first instance: a pipe of that name made by another program first makes this fail,
  // so that no one can stand in for the service.
  pipe_ = CreateNamedPipeW(kConsolePipeName,
                           PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 64 * 1024,
                           sizeof read_buffer_, 0, &security);
  const DWORD created = pipe_ == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  LocalFree(descriptor);
  if (created != 0) return created;
  for (HANDLE& event : events_) event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (events_[0] == nullptr || events_[1] == nullptr) {
    const DWORD error = GetLastError();
    Stop();
    return error;
  }
  read_ov_.hEvent = events_[0];
  write_ov_.hEvent = events_[1];
  Listen();
  return 0;
}

void ConsolePipeServer::Listen() {
  state_ = State::kListening;
  read_ov_.Internal = read_ov_.InternalHigh = 0;
  ResetEvent(events_[0]);
  if (ConnectNamedPipe(pipe_, &read_ov_)) {  // the event is set: finished in OnEvent
    read_pending_ = true;
    return;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_IO_PENDING) {
    read_pending_ = true;
  } else if (error == ERROR_PIPE_CONNECTED) {
    Attached();
  } else {
    // A console that closed before the connection was taken: wait for the next one.
    DisconnectNamedPipe(pipe_);
    SetEvent(events_[0]);  // tried again from the loop, not recursively here
    read_pending_ = false;
  }
}

void ConsolePipeServer::Attached() {
  state_ = State::kAttached;
  ++attach_count_;
  owner_->OnConsoleAttached();
  if (state_ == State::kAttached) StartRead();
}

void ConsolePipeServer::StartRead() {
  read_pending_ = false;
  if (ReadFile(pipe_, read_buffer_, sizeof read_buffer_, nullptr, &read_ov_) ||
      GetLastError() == ERROR_IO_PENDING) {
    read_pending_ = true;
    return;
  }
  Drop("");  // the console has gone
}

void ConsolePipeServer::FinishRead() {
  DWORD count = 0;
  read_pending_ = false;
  if (!GetOverlappedResult(pipe_, &read_ov_, &count, FALSE)) {
    Drop("");
    return;
  }
  reader_.Append(read_buffer_, count);
  SecureZeroMemory(read_buffer_, count);  // it may have held a password
  orvane::console::Message message;
  std::string why;
  for (;;) {
    const auto result = reader_.Next(message, why);
    if (result == orvane::console::FrameReader::Result::kNeedMore) break;
    if (result == orvane::console::FrameReader::Result::kMalformed) {
      orvane::console::WipeText(message.text);
      Drop("Console message refused (" + why + "): the console is disconnected");
      return;
    }
    owner_->OnConsoleMessage(message);
    orvane::console::WipeText(message.text);
    if (state_ != State::kAttached) return;
  }
  StartRead();
}

void ConsolePipeServer::OnEvent(DWORD which) {
  if (which == 0) {
    if (state_ == State::kListening) {
      DWORD ignored = 0;
      const bool connected = read_pending_ && GetOverlappedResult(pipe_, &read_ov_, &ignored, FALSE);
      read_pending_ = false;
      if (connected) {
        Attached();
      } else {
        Listen();
      }
    } else if (state_ == State::kAttached) {
      FinishRead();
    } else {
      ResetEvent(events_[0]);
    }
  } else if (which == 1) {
    if (write_pending_) {
      FinishWrite();
    } else {
      ResetEvent(events_[1]);
    }
  }
}

void ConsolePipeServer::Send(const orvane::console::Message& message) {
  if (state_ != State::kAttached) return;
  std::string frame = orvane::console::Encode(message);
  if (queued_bytes_ + frame.size() > kConsoleQueueBytes) {
    Drop("Console dropped: it did not read what the service sent");
    return;
  }
  queued_bytes_ += frame.size();
  queue_.push_back(std::move(frame));
  if (!write_pending_) StartWrite();
}

void ConsolePipeServer::StartWrite() {
  if (queue_.empty()) return;
  const std::string& front = queue_.front();
  if (WriteFile(pipe_, front.data(), static_cast<DWORD>(front.size()), nullptr, &write_ov_) ||
      GetLastError() == ERROR_IO_PENDING) {
    write_pending_ = true;
    return;
  }
  Drop("");
}

void ConsolePipeServer::FinishWrite() {
  DWORD count = 0;
  write_pending_ = false;
  if (!GetOverlappedResult(pipe_, &write_ov_, &count, FALSE)) {
    Drop("");
    return;
  }
  std::string& front = queue_.front();
  queued_bytes_ -= count;
  if (count >= front.size()) {
    queue_.pop_front();
  } else {
    front.erase(0, count);
  }
  StartWrite();
}

void ConsolePipeServer::CancelPending() {
  // Every I/O was started on this thread; cancelled, and waited for, before its buffers go.
  CancelIo(pipe_);
  DWORD ignored = 0;
  if (read_pending_) GetOverlappedResult(pipe_, &read_ov_, &ignored, TRUE);
  if (write_pending_) GetOverlappedResult(pipe_, &write_ov_, &ignored, TRUE);
  read_pending_ = write_pending_ = false;
  queue_.clear();
  queued_bytes_ = 0;
}

void ConsolePipeServer::Drop(const std::string& line) {
  CancelPending();
  DisconnectNamedPipe(pipe_);
  reader_ = orvane::console::FrameReader();
  ResetEvent(events_[1]);
  // No longer attached before the line is written: it goes to no console.
  state_ = State::kListening;
  if (!line.empty()) owner_->LogConsoleProblem(line);
  Listen();
}

void ConsolePipeServer::Stop() {
  state_ = State::kStopped;
  if (pipe_ != INVALID_HANDLE_VALUE) {
    CancelPending();
    CloseHandle(pipe_);
    pipe_ = INVALID_HANDLE_VALUE;
  }
  for (HANDLE& event : events_) {
    if (event != nullptr) CloseHandle(event);
    event = nullptr;
  }
}
