// Replacing a small file so that a crash at any moment leaves either the old or the new
// contents: the bytes go to a temporary file in the same folder, are flushed to the disk,
// and the temporary file then takes the old one's place in one rename. The core declares it;
// each platform supplies ReplaceFileContents (server/engine/atomic_file_win32.cpp on Windows,
// atomic_file_posix.cpp here for the native build of tests, benchmarks and fuzz targets).
#pragma once

#include <cstddef>
#include <filesystem>

namespace orvane {

// The temporary file used while `path` is being replaced.
inline std::filesystem::path TemporaryPathFor(const std::filesystem::path& path) {
  std::filesystem::path tmp = path;
  tmp += ".tmp";
  return tmp;
}

// False when any step fails; `path` then still holds its old contents (or is still missing)
// and no temporary file is left behind.
bool ReplaceFileContents(const std::filesystem::path& path, const void* bytes, std::size_t size);

}  // namespace orvane
