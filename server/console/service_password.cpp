/*
 * Checks a typed administrator password against the machine-wide stored value, or replaces that
 * value, leaving the derivation to a DigestJob. Check and Store either answer at once or start a
 * job and return kPending; while job_ is set, further calls get ERROR_BUSY. Finish then takes the
 * job's report and uses storing_ to choose between writing the new digest and comparing with the
 * one kept in form_. Cancel drops a job whose answer is no longer wanted.
 */
#include "service_password.h"

#include <algorithm>
#include <cstring>

#include "digest_worker.h"
#include "password_store.h"

namespace {

using orvane::password::Wipe;

// The console's text as UTF-16, in a fixed buffer wiped when it goes.
struct TypedText {
  char16_t chars[orvane::password::kPasswordChars] = {};
  std::size_t len = 0;
  bool ok = false;
  explicit TypedText(const std::string& bytes) {
    // Two bytes make one unit: 10 bytes give len 5, while 7 bytes leave ok false. Longer text is
    // cut at kPasswordChars, which keeps the copy inside chars.
    if (bytes.size() % 2 != 0) return;
    len = std::min(bytes.size() / 2, orvane::password::kPasswordChars);
    std::memcpy(chars, bytes.data(), len * 2);
    ok = true;
  }
  TypedText(const TypedText&) = delete;
  TypedText& operator=(const TypedText&) = delete;
  ~TypedText() { Wipe(chars, sizeof chars); }
  std::u16string_view view() const { return {chars, len}; }
};

void WipeForm(std::optional<orvane::password::DigestForm>& form) {
  if (!form) return;
  Wipe(form->salt.data(), form->salt.size());
  Wipe(form->digest.data(), form->digest.size());
  form.reset();
}

}  // namespace

DWORD ServicePassword::Check(HWND window, const std::string& typed_bytes) {
  if (busy()) return ERROR_BUSY;
  const TypedText typed(typed_bytes);
  if (!typed.ok) return ERROR_INVALID_PARAMETER;  // not UTF-16: no console of ours sent it
  orvane::password::StoredValue stored;
  switch (orvane::password::ReadStoredValue(HKEY_LOCAL_MACHINE, stored)) {
    case orvane::password::ReadResult::kAbsent:
      return ERROR_SUCCESS;
    case orvane::password::ReadResult::kUnreadable:
      return ERROR_INVALID_DATA;
    case orvane::password::ReadResult::kString:
      break;
  }
  if (stored.len == 0) return ERROR_SUCCESS;
  if (typed.len == 0) return ERROR_INVALID_PASSWORD;
  // Kept in a member because Finish needs the digest after this call has returned; for a plain
  // value it stays empty.
  form_ = orvane::password::ParseDigestForm(stored.view());
  if (!form_) {
    // A plain value put there by hand: the text exactly.
    return orvane::password::PlainMatches(typed.view(), stored.view()) ? ERROR_SUCCESS
                                                                       : ERROR_INVALID_PASSWORD;
  }
  // The count comes from the stored value, so it is checked before a job is started with it.
  if (!orvane::password::IterationsAccepted(form_->iterations)) {
    WipeForm(form_);
    return ERROR_INVALID_DATA;
  }
  job_ = DigestJob::Start(window, typed.view(), form_->salt.data(), form_->salt.size(),
                          form_->iterations);
  if (job_ == nullptr) {
    WipeForm(form_);
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  storing_ = false;
  return kPending;
}

DWORD ServicePassword::Store(HWND window, const std::string& typed_bytes) {
  if (busy()) return ERROR_BUSY;
  const TypedText typed(typed_bytes);
  if (!typed.ok) return ERROR_INVALID_PARAMETER;  // not UTF-16: no console of ours sent it
  // Removal needs no digest, so it is answered here without a job.
  if (typed.len == 0)
    return static_cast<DWORD>(
        orvane::password::WriteStoredValue(HKEY_LOCAL_MACHINE, std::wstring()));
  job_ = orvane::password::StartNewDigest(window, typed.view());
  if (job_ == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  storing_ = true;
  return kPending;
}

bool ServicePassword::Finish(WPARAM serial, DWORD& answer) {
  // A serial that is not the current job's leaves answer, job_ and form_ untouched.
  if (job_ == nullptr || !job_->Reports(serial)) return false;
  DigestJob* job = job_;
  job_ = nullptr;
  if (!job->ok()) {
    answer = ERROR_INTERNAL_ERROR;  // the system's digest or random function failed
  } else if (storing_) {
    std::wstring value = orvane::password::DigestFormOf(*job);
    answer = static_cast<DWORD>(orvane::password::WriteStoredValue(HKEY_LOCAL_MACHINE, value));
    Wipe(value.data(), value.size() * sizeof(wchar_t));
  } else {
    answer = form_ && orvane::password::ConstantTimeEqual(job->digest(), form_->digest.data(),
                                                          orvane::password::kDigestBytes)
                 ? ERROR_SUCCESS
                 : ERROR_INVALID_PASSWORD;
  }
  // Released only here, since the branches above still read the job's result.
  job->Release();
  WipeForm(form_);
  return true;
}

// Once job_ is null, Finish turns away a completion message that arrives late.
void ServicePassword::Cancel() {
  if (job_ != nullptr) job_->Release();
  job_ = nullptr;
  WipeForm(form_);
}
