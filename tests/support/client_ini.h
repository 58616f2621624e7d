// ORVANETCPIP.INI, the client library's configuration file in the Windows directory, as the
// tests prepare and read it: whole files as bytes (a file another process wrote is read as it
// is on disk), or through the profile functions in this process, which share the library's
// view of the file when it runs in this process.
#pragma once

#include <windows.h>

#include <string>

#include "client_config.h"
#include "kit_files.h"

namespace testkit {

// What ReadClientIni and IniValue answer for a file or key that is not there.
constexpr char kMissing[] = "<missing>";

inline std::string ClientIniPath() { return WindowsDirFile(orvane::client_config::kFileName); }

// The raw bytes of the file, or kMissing when there is none.
inline std::string ReadClientIni() { return ReadFileBytes(ClientIniPath(), kMissing); }

inline bool WriteClientIni(const std::string& text) {
  return WriteFileBytes(ClientIniPath(), text);
}

// A file that points the library at one address.
inline bool WriteClientIniAddress(const std::string& ip) {
  using namespace orvane::client_config;
  return WriteClientIni(std::string("[") + kIpSection + "]\r\n" + kIpKey + "=" + ip + "\r\n");
}

inline void RemoveClientIni() { DeleteFileA(ClientIniPath().c_str()); }

// Empties both sections through the profile functions, then removes the file, so that no
// cached state of this process outlives it.
inline void ClearClientIni() {
  using namespace orvane::client_config;
  WritePrivateProfileStringA(kIpSection, nullptr, nullptr, kFileName);
  WritePrivateProfileStringA(kHostSection, nullptr, nullptr, kFileName);
  WritePrivateProfileStringA(kOptionsSection, nullptr, nullptr, kFileName);
  RemoveClientIni();
}

// A key's value from the raw text of a profile file, or kMissing: a small reader of its own, so
// that a file another process wrote is read as it is on disk.
inline std::string IniValue(const std::string& file, const std::string& section,
                            const std::string& key) {
  std::string current;
  std::size_t pos = 0;
  while (pos < file.size()) {
    std::size_t end = file.find('\n', pos);
    if (end == std::string::npos) end = file.size();
    std::string line = file.substr(pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    if (line.empty()) continue;
    if (line.front() == '[' && line.back() == ']') {
      current = line.substr(1, line.size() - 2);
      continue;
    }
    std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    if (_stricmp(current.c_str(), section.c_str()) == 0 &&
        _stricmp(line.substr(0, eq).c_str(), key.c_str()) == 0)
      return line.substr(eq + 1);
  }
  return kMissing;
}

inline bool IniHasSection(const std::string& file, const std::string& section) {
  std::string wanted = "[" + section + "]";
  return file.find(wanted) != std::string::npos;
}

}  // namespace testkit
