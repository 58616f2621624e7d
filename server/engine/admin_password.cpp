/*
 * Answers whether a typed administrator password matches the stored value, and replaces or removes
 * that value. Check and Store settle at once whatever needs no derivation; otherwise they start a
 * digest job, keep it in job_ with its purpose in kind_, and return kPending. Finish, given the
 * serial from the job's message, turns the result into the final answer and lets go of the job and
 * the parsed form. While job_ is set both refuse with ERROR_BUSY, so form_ serves one check at a
 * time.
 */
#include "admin_password.h"

#include <algorithm>
#include <cstring>

#include "digest_worker.h"
#include "password_store.h"

namespace {

using orvane::password::Wipe;

// Salt and digest are overwritten before the reset, which alone would leave their bytes in memory.
// An empty form is left alone, so any exit may call this.
void WipeForm(std::optional<orvane::password::DigestForm>& form) {
  if (!form) return;
  Wipe(form->salt.data(), form->salt.size());
  Wipe(form->digest.data(), form->digest.size());
  form.reset();
}

}  // namespace

DWORD AdminPassword::Check(HWND window, std::u16string_view typed) {
  if (busy()) return ERROR_BUSY;
  orvane::password::StoredValue stored;
  switch (orvane::password::ReadStoredValue(root_, stored)) {
    case orvane::password::ReadResult::kAbsent:
      return ERROR_SUCCESS;
    case orvane::password::ReadResult::kUnreadable:
      return ERROR_INVALID_DATA;
    case orvane::password::ReadResult::kString:
      break;
  }
  // An empty value counts as no password, the same as an absent one.
  if (stored.len == 0) return ERROR_SUCCESS;
  form_ = orvane::password::ParseDigestForm(stored.view());
  if (form_ && !orvane::password::IterationsAccepted(form_->iterations)) {
    // Too cheap to trust, or so dear that one check would hold the worker: unreadable.
    WipeForm(form_);
    return ERROR_INVALID_DATA;
  }
  // Comes after the iteration check, so that even a bare query reports an unusable value as
  // ERROR_INVALID_DATA.
  if (typed.empty()) {
    WipeForm(form_);
    return ERROR_INVALID_PASSWORD;
  }
  if (form_) {
    job_ = DigestJob::Start(window, typed, form_->salt.data(), form_->salt.size(),
                            form_->iterations);
    kind_ = Job::kCheck;
  } else {
    // A value kept in the clear: the text exactly, then its digest form replaces it. Should
    // the derivation not start, the plain value stays and is offered again next time.
    if (!orvane::password::PlainMatches(typed, stored.view())) return ERROR_INVALID_PASSWORD;
    job_ = orvane::password::StartNewDigest(window, typed);
    kind_ = Job::kUpgrade;
    if (job_ == nullptr) return ERROR_SUCCESS;
  }
  if (job_ == nullptr) {
    WipeForm(form_);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  return kPending;
}

DWORD AdminPassword::Store(HWND window, std::u16string_view typed) {
  if (busy()) return ERROR_BUSY;
  if (typed.empty())
    return static_cast<DWORD>(orvane::password::WriteStoredValue(root_, std::wstring()));
  job_ = orvane::password::StartNewDigest(window, typed);
  if (job_ == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  kind_ = Job::kStore;
  return kPending;
}

ConsoleTypedText::ConsoleTypedText(const std::string& bytes) {
  if (bytes.size() % 2 != 0) return;
  // Text beyond kPasswordChars units is cut off, not refused; empty input gives len 0 with ok
  // true.
  len = std::min(bytes.size() / 2, orvane::password::kPasswordChars);
  std::memcpy(chars, bytes.data(), len * 2);
  ok = true;
}

ConsoleTypedText::~ConsoleTypedText() { Wipe(chars, sizeof chars); }

bool AdminPassword::Finish(WPARAM serial, DWORD& answer) {
  // After Cancel job_ is null, so a message still queued from the old job is turned away here.
  if (job_ == nullptr || !job_->Reports(serial)) return false;
  DigestJob* job = job_;
  job_ = nullptr;
  if (kind_ == Job::kUpgrade) {
    // The typed text matched already; a failed derivation or write keeps the plain value.
    if (job->ok()) {
      std::wstring value = orvane::password::DigestFormOf(*job);
      orvane::password::WriteStoredValue(root_, value);
      Wipe(value.data(), value.size() * sizeof(wchar_t));
    }
    answer = ERROR_SUCCESS;
  } else if (!job->ok()) {
    answer = ERROR_INTERNAL_ERROR;  // the system's digest or random function failed
  } else if (kind_ == Job::kStore) {
    std::wstring value = orvane::password::DigestFormOf(*job);
    answer = static_cast<DWORD>(orvane::password::WriteStoredValue(root_, value));
    Wipe(value.data(), value.size() * sizeof(wchar_t));
  } else {
    answer = form_ && orvane::password::ConstantTimeEqual(job->digest(), form_->digest.data(),
                                                          orvane::password::kDigestBytes)
                 ? ERROR_SUCCESS
                 : ERROR_INVALID_PASSWORD;
  }
  // Released only now, because the branches above still read the digest from the job.
  job->Release();
  WipeForm(form_);
  return true;
}

void AdminPassword::Cancel() {
  if (job_ != nullptr) job_->Release();
  job_ = nullptr;
  WipeForm(form_);
}
