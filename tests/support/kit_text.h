// Text helpers of the Windows test programs.
//
// Code pages, chosen on purpose:
//  - Widen reads the ANSI code page: the narrow texts it is given are what the programs under
//    test and Win32's A functions use (paths from the command line, names from GetComputerNameA,
//    profile values), all in that code page.
//  - Narrow writes UTF-8: its results are compared with this source's literals (UTF-8, the
//    compiler's execution character set, so L"エラー" and "エラー" agree) and printed in test
//    messages; the ANSI code page cannot hold the Japanese texts of the programs.
#pragma once

#include <windows.h>

#include <string>

namespace testkit {

inline std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
  return out;
}

inline std::string Narrow(const std::wstring& s) {
  if (s.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0, nullptr,
                              nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n, nullptr,
                      nullptr);
  return out;
}

// Paths handed to the test programs on their command line are paths of the build machine
// ("/home/.../orvaneserver.exe"); under Wine the root of that file system is drive Z:. This
// turns such a path into one that Win32 functions accept.
inline std::string ToWinePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::string out = "Z:";
  for (char c : path) out += (c == '/') ? '\\' : c;
  return out;
}

}  // namespace testkit
