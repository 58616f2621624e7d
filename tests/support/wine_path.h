// Paths handed to Windows test programs on their command line are paths of the build
// machine ("/home/.../orvaneserver.exe"); under Wine the root of that file system is
// drive Z:. This turns such a path into one that Win32 functions accept.
#pragma once
#include <string>

inline std::string ToWinePath(const std::string& path) {
  if (path.empty() || path[0] != '/') return path;
  std::string out = "Z:";
  for (char c : path) out += (c == '/') ? '\\' : c;
  return out;
}
