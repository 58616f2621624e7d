// Files of the Windows test programs: one reader and one writer of whole files, temp folders,
// and files in the Windows directory (where the profile functions keep bare file names).
#pragma once

#include <windows.h>

#include <string>

#include "kit_text.h"

namespace testkit {

// The whole file as bytes; `if_missing` when it cannot be opened. Opened with every sharing
// mode, so that a file the program under test holds open can be read.
inline std::string ReadFileBytes(const std::wstring& path, const std::string& if_missing = {}) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return if_missing;
  std::string out;
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got > 0) out.append(buffer, got);
  CloseHandle(h);
  return out;
}

inline std::string ReadFileBytes(const std::string& path, const std::string& if_missing = {}) {
  return ReadFileBytes(Widen(path), if_missing);
}

// Replaces the file with exactly these bytes; answers whether all of them were written.
inline bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(h);
  return ok && put == bytes.size();
}

inline bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  return WriteFileBytes(Widen(path), bytes);
}

inline bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline std::string WindowsDirectory() {
  char buf[MAX_PATH] = {};
  GetWindowsDirectoryA(buf, MAX_PATH);
  return buf;
}

// The full path of a file named without a directory by the profile functions.
inline std::string WindowsDirFile(const std::string& name) {
  return WindowsDirectory() + "\\" + name;
}

// A fresh empty folder under the temp directory.
inline std::string MakeTempFolder(const std::string& prefix = "orvane") {
  char tmp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tmp);
  static unsigned counter = 0;
  for (;;) {
    std::string dir = std::string(tmp) + prefix + "-" + std::to_string(GetCurrentProcessId()) +
                      "-" + std::to_string(++counter);
    if (CreateDirectoryA(dir.c_str(), nullptr)) return dir;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
  }
}

}  // namespace testkit
