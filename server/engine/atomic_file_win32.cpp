// ReplaceFileContents (atomic_file.h) on Windows: written through, then moved into place.
#include <windows.h>

#include "atomic_file.h"

namespace orvane {

// The target is touched only by the final move, so a failure before it leaves the old file as it
// was, and the temporary one is deleted.
bool ReplaceFileContents(const std::filesystem::path& path, const void* bytes, std::size_t size) {
  const std::filesystem::path tmp = TemporaryPathFor(path);
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  bool ok = WriteFile(h, bytes, static_cast<DWORD>(size), &written, nullptr) && written == size;
  ok = ok && FlushFileBuffers(h);
  // The handle shares nothing, so it must be closed before the move can rename the file.
  CloseHandle(h);
  ok = ok &&
       MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileW(tmp.c_str());
  return ok;
}

}  // namespace orvane
