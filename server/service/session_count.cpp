#include "session_count.h"

namespace orvane {

DWORD PublishedSessionCount::Open() {
  section_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG),
                                kSessionCountName);
  DWORD error = section_ == nullptr ? GetLastError() : 0;
  if (section_ != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) error = ERROR_ALREADY_EXISTS;
  if (error == 0) {
    word_ =
        static_cast<volatile LONG*>(MapViewOfFile(section_, FILE_MAP_WRITE, 0, 0, sizeof(LONG)));
    if (word_ == nullptr) error = GetLastError();
  }
  if (error != 0) Close();
  return error;
}

void PublishedSessionCount::Set(long count) {
  if (word_ != nullptr) InterlockedExchange(word_, count);
}

void PublishedSessionCount::Close() {
  if (word_ != nullptr) UnmapViewOfFile(const_cast<LONG*>(word_));
  if (section_ != nullptr) CloseHandle(section_);
  word_ = nullptr;
  section_ = nullptr;
}

std::optional<long> ReadPublishedSessionCount() {
  HANDLE section = OpenFileMappingW(FILE_MAP_READ, FALSE, kSessionCountName);
  if (section == nullptr) return std::nullopt;
  std::optional<long> count;
  if (const auto* word = static_cast<const volatile LONG*>(
          MapViewOfFile(section, FILE_MAP_READ, 0, 0, sizeof(LONG)))) {
    count = *word;
    UnmapViewOfFile(const_cast<const LONG*>(word));
  }
  CloseHandle(section);
  return count;
}

}  // namespace orvane
