// Test helpers shared by the client-side test programs (Windows, run under Wine):
//  - FakeServer: a listener on 127.0.0.1:7109 (or another loopback address) whose behaviour
//    per connection the test gives;
//  - the version resource of a built file.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "kit_text.h"
#include "orvane_version.h"
#include "request_record.h"
#include "win32_thread.h"

namespace clienttest {

// ---------------------------------------------------------------------------------------------
// A server stand-in on 127.0.0.1:7109

// Receives exactly one request record; false when the peer closed or failed first.
inline bool ReadRecord(SOCKET s, orvane::RequestRecord& record) {
  char* p = reinterpret_cast<char*>(&record);
  int have = 0;
  while (have < static_cast<int>(sizeof record)) {
    int got = recv(s, p + have, static_cast<int>(sizeof record) - have, 0);
    if (got <= 0) return false;
    have += got;
  }
  return true;
}

inline bool SendBytes(SOCKET s, const void* data, int size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    int sent = send(s, p, size, 0);
    if (sent == SOCKET_ERROR) return false;
    p += sent;
    size -= sent;
  }
  return true;
}

// Waits until the peer has closed its side (recv yields 0 or fails).
inline void WaitPeerClose(SOCKET s) {
  char buffer[128];
  while (recv(s, buffer, sizeof buffer, 0) > 0) {
  }
}

// What the real server does to every record before it answers, with the given outcome.
inline orvane::RequestRecord Answer(orvane::RequestRecord r, std::uint32_t result,
                                    std::uint32_t value) {
  orvane::UnscrambleParams(r);
  r.port = 3;
  r.command = orvane::CommandLow(r.command);
  r.value = value;
  r.result = result;
  return r;
}

class FakeServer {
 public:
  using Serve = std::function<void(FakeServer&, SOCKET)>;
  // `serve` runs on a thread of its own for each accepted connection; the connection is closed
  // when it returns. Listens on `address_text` (a loopback address), port 7109.
  explicit FakeServer(Serve serve, const char* address_text = "127.0.0.1")
      : serve_(std::move(serve)) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    BOOL yes = TRUE;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&yes),
               sizeof yes);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(orvane::kServerPort);
    address.sin_addr.s_addr = inet_addr(address_text);
    listening_ = listener_ != INVALID_SOCKET &&
                 bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                 listen(listener_, SOMAXCONN) == 0;
    accept_thread_ = harness::Thread([this] { AcceptLoop(); });
  }
  ~FakeServer() {
    stop_ = true;
    accept_thread_.join();
    for (auto& t : connections_) t.join();
    if (listener_ != INVALID_SOCKET) closesocket(listener_);
    WSACleanup();
  }
  FakeServer(const FakeServer&) = delete;
  FakeServer& operator=(const FakeServer&) = delete;

  bool Listening() const { return listening_; }
  int Accepted() const { return accepted_; }
  int Finished() const { return finished_; }

  // Requests that the serve functions recorded through Record().
  void Record(const orvane::RequestRecord& r) {
    std::lock_guard<harness::Mutex> lock(mutex_);
    requests_.push_back(r);
  }
  std::vector<orvane::RequestRecord> Requests() {
    std::lock_guard<harness::Mutex> lock(mutex_);
    return requests_;
  }

 private:
  void AcceptLoop() {
    while (!stop_ && listening_) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(listener_, &set);
      timeval wait = {0, 20000};
      if (select(0, &set, nullptr, nullptr, &wait) <= 0) continue;
      SOCKET s = accept(listener_, nullptr, nullptr);
      if (s == INVALID_SOCKET) continue;
      ++accepted_;
      connections_.emplace_back([this, s] {
        serve_(*this, s);
        closesocket(s);
        ++finished_;
      });
    }
  }

  Serve serve_;
  SOCKET listener_ = INVALID_SOCKET;
  bool listening_ = false;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::atomic<int> finished_{0};
  harness::Mutex mutex_;
  std::vector<orvane::RequestRecord> requests_;
  std::vector<harness::Thread>
      connections_;  // only touched by the accept thread and the destructor
  harness::Thread accept_thread_;
};

// ---------------------------------------------------------------------------------------------
// Version resources

struct FileVersion {
  DWORD major = 0, minor = 0, patch = 0;
  std::wstring text;  // the "FileVersion" string
};

inline FileVersion ReadFileVersion(const std::wstring& path) {
  FileVersion v;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
  if (size == 0) return v;
  std::vector<BYTE> data(size);
  if (!GetFileVersionInfoW(path.c_str(), 0, size, data.data())) return v;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &len) && fixed) {
    v.major = HIWORD(fixed->dwFileVersionMS);
    v.minor = LOWORD(fixed->dwFileVersionMS);
    v.patch = HIWORD(fixed->dwFileVersionLS);
  }
  wchar_t* text = nullptr;
  if (VerQueryValueW(data.data(), L"\\StringFileInfo\\040904B0\\FileVersion",
                     reinterpret_cast<void**>(&text), &len) &&
      text)
    v.text = text;
  return v;
}

// The version resource of a built file carries the project's one version number.
inline void ExpectProjectVersion(const std::wstring& path) {
  FileVersion v = ReadFileVersion(path);
  EXPECT_EQ(v.major, static_cast<DWORD>(ORVANE_VERSION_MAJOR));
  EXPECT_EQ(v.minor, static_cast<DWORD>(ORVANE_VERSION_MINOR));
  EXPECT_EQ(v.patch, static_cast<DWORD>(ORVANE_VERSION_PATCH));
  EXPECT_EQ(testkit::Narrow(v.text), ORVANE_VERSION_STRING);
}

}  // namespace clienttest
