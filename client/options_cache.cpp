// The options cache of the client library (options_cache.h).
#include "options_cache.h"

#include <cstring>

#include "client_config.h"

namespace orvane::client {
namespace {

using client_config::kFileName;
using client_config::kMessageBoxesKey;
using client_config::kOptionsSection;
using client_config::kRetrySecondsKey;
using client_config::kTimeoutKey;

// Reads one value of section "Options"; a missing one reads as empty.
void ReadOption(const char* key, char (&value)[client_config::kOptionBufferSize]) {
  GetPrivateProfileStringA(kOptionsSection, key, "", value, sizeof value, kFileName);
}

// What tells one state of the file from another without opening it: a stat of the file in the
// Windows directory, where the profile functions find it. Under Wine a profile read opens the
// file through wineserver, which all threads of all programs share; a stat does not.
struct FileStamp {
  bool found;
  FILETIME write_time;
  DWORD size_high, size_low;
};

FileStamp StampOfConfigFile() {
  FileStamp stamp = {};
  char path[MAX_PATH + sizeof kFileName + 1];
  UINT length = GetWindowsDirectoryA(path, MAX_PATH);
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (length == 0 || length >= MAX_PATH) return stamp;
  if (path[length - 1] != '\\') path[length++] = '\\';
  std::memcpy(path + length, kFileName, sizeof kFileName);
  if (!GetFileAttributesExA(path, GetFileExInfoStandard, &data)) return stamp;
  stamp.found = true;
  stamp.write_time = data.ftLastWriteTime;
  stamp.size_high = data.nFileSizeHigh;
  stamp.size_low = data.nFileSizeLow;
  return stamp;
}

bool SameStamp(const FileStamp& a, const FileStamp& b) {
  return a.found == b.found && a.write_time.dwLowDateTime == b.write_time.dwLowDateTime &&
         a.write_time.dwHighDateTime == b.write_time.dwHighDateTime && a.size_high == b.size_high &&
         a.size_low == b.size_low;
}

ULONGLONG Ticks100ns(const FILETIME& t) {
  return (static_cast<ULONGLONG>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// File times are as coarse as two seconds (FAT); an edit that follows a read by less than that
// may keep the stamp the read saw. So a stamp counts only once it is that old, and even then the
// values are read again after as long, which also bounds how long a copy that brings back an
// earlier time and size goes unseen.
constexpr ULONGLONG kStampSettled100ns = 2 * 10000000ull;
constexpr DWORD kMaxAgeMs = 2000;

// The options as last read, with the stamp of the file before that read; guarded by
// g_options_lock.
CRITICAL_SECTION g_options_lock;
struct {
  bool trusted;  // the stamp was settled at the read
  FileStamp stamp;
  DWORD read_at_ms;  // GetTickCount at the read
  Options values;
} g_options;

Options ReadOptions() {
  char value[client_config::kOptionBufferSize];
  Options options;
  ReadOption(kTimeoutKey, value);
  options.timeout_seconds = ClientTimeoutSeconds(value);
  ReadOption(kMessageBoxesKey, value);
  options.boxes = ClientMessageBoxes(value);
  ReadOption(kRetrySecondsKey, value);
  options.retry_seconds = ClientRetrySeconds(value);
  return options;
}

}  // namespace

void StartOptionsCache() { InitializeCriticalSection(&g_options_lock); }
void EndOptionsCache() { DeleteCriticalSection(&g_options_lock); }

// Read outside the lock, so that no call waits for another's read. The stamp is taken before
// the read, so an edit during it shows as a changed stamp at the next call.
Options CurrentOptions() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  const DWORD now_ms = GetTickCount();
  const FileStamp stamp = StampOfConfigFile();

  Options options;
  EnterCriticalSection(&g_options_lock);
  const bool kept = g_options.trusted && SameStamp(g_options.stamp, stamp) &&
                    now_ms - g_options.read_at_ms < kMaxAgeMs;
  if (kept) options = g_options.values;
  LeaveCriticalSection(&g_options_lock);
  if (kept) return options;

  options = ReadOptions();
  // A file time ahead of the clock (the clock was set back) is not settled either.
  const bool settled = stamp.found && Ticks100ns(now) >= Ticks100ns(stamp.write_time) &&
                       Ticks100ns(now) - Ticks100ns(stamp.write_time) >= kStampSettled100ns;
  EnterCriticalSection(&g_options_lock);
  g_options.trusted = settled;
  g_options.stamp = stamp;
  g_options.read_at_ms = now_ms;
  g_options.values = options;
  LeaveCriticalSection(&g_options_lock);
  return options;
}

}  // namespace orvane::client
