/*
 * Writes the new contents to a temporary file beside the target, flushes it, and only then renames
 * it over the target, with one version for Windows and one for POSIX. The flush must come before
 * the rename, or a crash could leave the new name on unwritten data.
 */
#include "atomic_file.h"

#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace orvane {

std::filesystem::path TemporaryPathFor(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

#ifdef _WIN32

bool ReplaceFileContents(const std::filesystem::path& path, const void* bytes, std::size_t size) {
  const std::filesystem::path tmp = TemporaryPathFor(path);
  HANDLE h = CreateFileW(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // Comparing with the full size also fails a short write and a size that the cast to DWORD cut.
  bool ok = WriteFile(h, bytes, static_cast<DWORD>(size), &written, nullptr) && written == size;
  ok = ok && FlushFileBuffers(h);
  // Closed before the move, since the handle was opened without sharing and would block it.
  CloseHandle(h);
  ok = ok &&
       MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) DeleteFileW(tmp.c_str());
  return ok;
}

#else

namespace {
bool WriteAll(int fd, const unsigned char* p, std::size_t size) {
  while (size > 0) {
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}
}  // namespace

bool ReplaceFileContents(const std::filesystem::path& path, const void* bytes, std::size_t size) {
  const std::filesystem::path tmp = TemporaryPathFor(path);
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, static_cast<const unsigned char*>(bytes), size);
  // fsync and close stand left of && so that they run even after a failure; otherwise the
  // descriptor would leak.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  std::error_code ec;
  if (ok) {
    std::filesystem::rename(tmp, path, ec);
    ok = !ec;
  }
  if (!ok) {
    std::filesystem::remove(tmp, ec);
    return false;
  }
  // Make the rename itself durable: flush the folder's entry.
  std::filesystem::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  // The rename has already succeeded, so a failed folder sync does not change the result.
  return true;
}

#endif

}  // namespace orvane
