// The administrator password of the service role, as its console asks for it: the value in
// HKEY_LOCAL_MACHINE (password_store.h), checked and set on the digest worker, so that the
// serving thread never waits for a derivation. One job at a time; its answer comes with
// WM_DIGEST_DONE to the service's window.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "password_format.h"

class DigestJob;

class ServicePassword {
 public:
  // The answer of a command whose answer comes later, through Finish.
  static constexpr DWORD kPending = 0xFFFFFFFFu;

  ServicePassword() = default;
  ServicePassword(const ServicePassword&) = delete;
  ServicePassword& operator=(const ServicePassword&) = delete;
  ~ServicePassword() { Cancel(); }

  // `typed`: the UTF-16LE bytes the console sent. Answers 0 (it matches, or no password is
  // set), ERROR_INVALID_PASSWORD, ERROR_INVALID_DATA (a stored value that cannot be read), another
  // system error code, or kPending.
  DWORD Check(HWND window, const std::string& typed);
  // Stores the digest of `typed` (empty: removes the password). 0, an error code or kPending.
  DWORD Store(HWND window, const std::string& typed);
  // WM_DIGEST_DONE: false when it is not this one's job; otherwise true with the answer.
  bool Finish(WPARAM serial, DWORD& answer);

  bool busy() const { return job_ != nullptr; }
  // The service stops: the worker is let go of and frees its job itself.
  void Cancel();

 private:
  DigestJob* job_ = nullptr;
  bool storing_ = false;
  std::optional<orvane::password::DigestForm> form_;  // of the value a check compares with
};
