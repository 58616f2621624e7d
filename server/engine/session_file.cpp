#include "session_file.h"

namespace {

constexpr DWORD kFileSize = static_cast<DWORD>(orvane::SessionStore::kFileSize);

}  // namespace

SessionFile::~SessionFile() { Close(false); }

DWORD SessionFile::WriteZeros() {
  static const char kZeros[65536] = {};
  for (DWORD left = kFileSize; left > 0;) {
    const DWORD size = left < sizeof kZeros ? left : sizeof kZeros;
    DWORD written = 0;
    if (!WriteFile(file_, kZeros, size, &written, nullptr)) return GetLastError();
    if (written != size) return ERROR_DISK_FULL;
    left -= size;
  }
  return 0;
}

DWORD SessionFile::Map() {
  // Not shared: a second server on the same folder must not write the same slots.
  file_ = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file_ == INVALID_HANDLE_VALUE) return GetLastError();
  found_ = GetLastError() == ERROR_ALREADY_EXISTS;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file_, &size)) return GetLastError();
  // Another size is another layout, or a file cut short: never read (the caller sets it
  // aside). An empty file is a new one.
  if (size.QuadPart != 0 && size.QuadPart != kFileSize) return ERROR_BAD_FORMAT;
  found_ = found_ && size.QuadPart != 0;
  // A new file is written whole (zeros: empty slots) before it is mapped: a write into a
  // mapped page that the disk has no room for would fault in the middle of a request.
  if (!found_) {
    if (const DWORD error = WriteZeros(); error != 0) {
      CloseHandle(file_);
      file_ = INVALID_HANDLE_VALUE;
      DeleteFileW(path_.c_str());
      return error;
    }
  }
  mapping_ = CreateFileMappingW(file_, nullptr, PAGE_READWRITE, 0, kFileSize, nullptr);
  if (mapping_ == nullptr) return GetLastError();
  view_ = static_cast<unsigned char*>(MapViewOfFile(mapping_, FILE_MAP_WRITE, 0, 0, 0));
  if (view_ == nullptr) return GetLastError();
  store_ = std::make_unique<orvane::SessionStore>(view_);
  if (found_ && store_->CheckHeader() == orvane::SessionStore::Header::kForeign)
    return ERROR_BAD_FORMAT;
  return 0;
}

DWORD SessionFile::Open(const std::wstring& path, bool& set_aside) {
  path_ = path;
  set_aside = false;
  DWORD error = Map();
  if (error == ERROR_BAD_FORMAT) {
    Close(false);
    set_aside = true;
    error = MoveFileExW(path_.c_str(), (path_ + L".old").c_str(), MOVEFILE_REPLACE_EXISTING)
                ? Map()
                : GetLastError();
  }
  if (error == 0 && store_->CheckHeader() == orvane::SessionStore::Header::kEmpty)
    store_->WriteHeader();
  if (error != 0) Close(false);
  return error;
}

void SessionFile::Close(bool remove) {
  store_.reset();
  if (view_ != nullptr) {
    FlushViewOfFile(view_, 0);
    UnmapViewOfFile(view_);
    view_ = nullptr;
  }
  if (mapping_ != nullptr) CloseHandle(mapping_);
  mapping_ = nullptr;
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  if (remove && !path_.empty()) DeleteFileW(path_.c_str());
}
