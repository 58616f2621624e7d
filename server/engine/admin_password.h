// The administrator password as both roles check and set it: the value under one root key
// (password_store.h; HKEY_CURRENT_USER for the window role, HKEY_LOCAL_MACHINE for the
// service), checked and set on the digest worker so that no thread with a window waits for a
// derivation. One job at a time; its answer comes with WM_DIGEST_DONE to the window given.
// A plain value kept by an older installation is replaced by its digest form once it matched.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "password_format.h"

class DigestJob;

class AdminPassword {
 public:
  // The answer of a command whose answer comes later, through Finish.
  static constexpr DWORD kPending = 0xFFFFFFFFu;

  explicit AdminPassword(HKEY root) : root_(root) {}
  AdminPassword(const AdminPassword&) = delete;
  AdminPassword& operator=(const AdminPassword&) = delete;
  ~AdminPassword() { Cancel(); }

  // An empty text asks whether a password is needed. Answers 0 (it matches, or no password is
  // set), ERROR_INVALID_PASSWORD, ERROR_INVALID_DATA (a stored value that cannot be read or
  // trusted), another system error code, or kPending.
  DWORD Check(HWND window, std::u16string_view typed);
  // Stores the digest of `typed` (empty: removes the password). 0, the registry's error code,
  // ERROR_NOT_ENOUGH_MEMORY (the derivation did not start), ERROR_INTERNAL_ERROR (the random
  // or digest function failed) or kPending.
  DWORD Store(HWND window, std::u16string_view typed);
  // WM_DIGEST_DONE: false when it is not this one's job; otherwise true with the answer.
  bool Finish(WPARAM serial, DWORD& answer);

  bool busy() const { return job_ != nullptr; }
  // The owner goes: the worker is let go of and frees its job itself.
  void Cancel();

 private:
  enum class Job { kCheck, kUpgrade, kStore };
  HKEY root_;
  DigestJob* job_ = nullptr;
  Job kind_ = Job::kCheck;
  std::optional<orvane::password::DigestForm> form_;  // of the value a check compares with
};

// A password as a console sent it (UTF-16LE bytes), as UTF-16 in a fixed buffer wiped when it
// goes; not `ok` when the bytes are not UTF-16 (no console of ours sent them).
struct ConsoleTypedText {
  explicit ConsoleTypedText(const std::string& bytes);
  ConsoleTypedText(const ConsoleTypedText&) = delete;
  ConsoleTypedText& operator=(const ConsoleTypedText&) = delete;
  ~ConsoleTypedText();
  std::u16string_view view() const { return {chars, len}; }
  char16_t chars[orvane::password::kPasswordChars] = {};
  std::size_t len = 0;
  bool ok = false;
};
