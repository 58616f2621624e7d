#include "digest_worker.h"

#include <process.h>

#include <algorithm>
#include <new>

#include "password_digest.h"

namespace {
// Serial numbers tell a job's message from a late one of an earlier keeper that had the same
// window handle. Counted on the serving thread only.
unsigned g_next_serial = 1;

DigestPost g_post = PostMessageW;

// Pauses between refused posts: doubling from the first up to the listener's own retry period
// (its housekeeping tick).
constexpr DWORD kFirstPostRetryMs = 10;
constexpr DWORD kLongestPostRetryMs = 250;
}  // namespace

void SetDigestPost(DigestPost post) { g_post = post ? post : PostMessageW; }

DigestJob* DigestJob::Start(HWND reply_to, std::u16string_view text, const std::uint8_t* salt,
                            std::size_t salt_len, std::uint32_t iterations) {
  if (salt_len > sizeof salt_) return nullptr;
  DigestJob* job = new (std::nothrow) DigestJob();
  if (job == nullptr) return nullptr;
  job->serial_ = g_next_serial++;
  job->reply_to_ = reply_to;
  job->text_len_ = std::min(text.size(), orvane::password::kPasswordChars);
  std::copy_n(text.data(), job->text_len_, job->text_);
  std::copy_n(salt, salt_len, job->salt_);
  job->salt_len_ = salt_len;
  job->iterations_ = iterations;
  // _beginthreadex rather than CreateThread: the worker uses the C runtime.
  const uintptr_t thread = _beginthreadex(nullptr, 0, Run, job, 0, nullptr);
  if (thread == 0) {
    delete job;
    return nullptr;
  }
  CloseHandle(reinterpret_cast<HANDLE>(thread));  // never waited for: the message says it ended
  return job;
}

unsigned __stdcall DigestJob::Run(void* param) {
  auto* job = static_cast<DigestJob*>(param);
  static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 wide characters");
  job->ok_ = orvane::DerivePasswordDigest(
      std::u16string_view(reinterpret_cast<const char16_t*>(job->text_), job->text_len_),
      job->salt_, job->salt_len_, job->iterations_, job->digest_, sizeof job->digest_);
  SecureZeroMemory(job->text_, sizeof job->text_);
  // A post refused by a full queue is tried again until it goes; posting to a window that has
  // gone fails, or reaches nobody who asked: the serial decides.
  for (DWORD pause = kFirstPostRetryMs;
       !g_post(job->reply_to_, WM_DIGEST_DONE, job->serial_, 0) && IsWindow(job->reply_to_);
       pause = std::min(pause * 2, kLongestPostRetryMs)) {
    Sleep(pause);
  }
  job->Release();
  return 0;
}

void DigestJob::Release() {
  // Interlocked: a full barrier, so the answers written before are seen by the other side.
  if (InterlockedDecrement(&holders_) == 0) delete this;
}

DigestJob::~DigestJob() {
  SecureZeroMemory(text_, sizeof text_);
  SecureZeroMemory(digest_, sizeof digest_);
}
