// The password digest on a thread of its own. Deriving it takes a second or more, which on
// the serving thread would hold every client's request that long; the worker runs while the
// dialog that asked stays up and the serving thread goes on serving.
//
// The worker touches nothing but one heap block: copies of the typed text, the salt and the
// iteration count going in, the digest coming out. The block is shared by the worker and the
// password keeper and freed by whichever lets go of it last, so a keeper gone (or a program
// ended) while the worker runs leaves the worker nothing freed to write to; the block's text
// and digest are wiped when it is freed.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "password_format.h"

// Posted to the password keeper's window (local_operator.h) when a derivation has ended;
// wParam is the job's serial number.
constexpr UINT WM_DIGEST_DONE = WM_APP + 20;

// How the worker posts WM_DIGEST_DONE: PostMessageW, or in tests one that refuses posts as a
// full message queue does. Set only while no job runs.
using DigestPost = BOOL(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
void SetDigestPost(DigestPost post);

class DigestJob {
 public:
  // Starts deriving the digest of `text` (its first kPasswordChars characters) with `salt`
  // (at most kMaxSaltBytes) and `iterations`; the worker posts WM_DIGEST_DONE to `reply_to`,
  // again and again while the post is refused and `reply_to` is still a window, so that a full
  // queue cannot leave the asker waiting for ever. Null when the thread cannot be started.
  static DigestJob* Start(HWND reply_to, std::u16string_view text, const std::uint8_t* salt,
                          std::size_t salt_len, std::uint32_t iterations);

  // The keeper's side lets go; after this the job must not be used. Also while it runs.
  void Release();

  // Whether a WM_DIGEST_DONE with this wParam reports this job. Answers are read only then.
  bool Reports(WPARAM serial) const { return static_cast<WPARAM>(serial_) == serial; }
  bool ok() const { return ok_; }
  const std::uint8_t* digest() const { return digest_; }
  const std::uint8_t* salt() const { return salt_; }
  std::size_t salt_len() const { return salt_len_; }
  std::uint32_t iterations() const { return iterations_; }

 private:
  DigestJob() = default;
  ~DigestJob();
  DigestJob(const DigestJob&) = delete;
  DigestJob& operator=(const DigestJob&) = delete;
  static unsigned __stdcall Run(void* job);

  volatile LONG holders_ = 2;  // the keeper and the worker
  unsigned serial_ = 0;
  HWND reply_to_ = nullptr;
  wchar_t text_[orvane::password::kPasswordChars] = {};
  std::size_t text_len_ = 0;
  std::uint8_t salt_[orvane::password::kMaxSaltBytes] = {};
  std::size_t salt_len_ = 0;
  std::uint32_t iterations_ = 0;
  std::uint8_t digest_[orvane::password::kDigestBytes] = {};
  bool ok_ = false;
};
