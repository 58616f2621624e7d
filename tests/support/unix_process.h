// The Linux process table as Wine shows it, for test programs and benchmarks that measure the
// CPU time of the program under test and of wineserver.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "kit_files.h"

namespace testkit {

// ---- the Linux process table under Wine ---------------------------------------------------
//
// Under Wine, drive Z: is the Unix root, so the process table is Z:\proc. Paths are resolved
// by wineserver: "Z:\proc\self" names wineserver, not the caller, so processes are found by
// their program name and their WINEPREFIX. On Windows nothing is found and the callers skip.

// The Unix process of this Wine prefix whose program (the first word of its command line)
// contains `needle`; "" when none.
inline std::string FindUnixProcess(const std::string& needle) {
  char prefix[MAX_PATH] = {};
  if (!GetEnvironmentVariableA("WINEPREFIX", prefix, MAX_PATH)) return {};
  const std::string own_prefix = std::string("WINEPREFIX=") + prefix;
  std::string found;
  WIN32_FIND_DATAA entry;
  HANDLE h = FindFirstFileA("Z:\\proc\\*", &entry);
  if (h == INVALID_HANDLE_VALUE) return {};
  do {
    const std::string pid = entry.cFileName;
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string program = ReadFileBytes("Z:\\proc\\" + pid + "\\cmdline");
    program = program.substr(0, program.find('\0'));
    if (program.find(needle) == std::string::npos) continue;
    std::string env_block = ReadFileBytes("Z:\\proc\\" + pid + "\\environ");
    std::size_t at = env_block.find(own_prefix);
    if (at == std::string::npos || (at > 0 && env_block[at - 1] != '\0')) continue;
    std::size_t end = at + own_prefix.size();
    if (end < env_block.size() && env_block[end] != '\0') continue;
    found = pid;
    break;
  } while (FindNextFileA(h, &entry));
  FindClose(h);
  return found;
}

// User plus system time of a Unix process so far, in microseconds; -1 when it cannot be read.
inline double UnixCpuMicroseconds(const std::string& pid) {
  std::string stat = ReadFileBytes("Z:\\proc\\" + pid + "\\stat");
  std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  // After the command name: state (field 3) ... utime (field 14), stime (field 15).
  std::vector<std::string> fields;
  for (std::size_t i = close + 2; i < stat.size();) {
    std::size_t sp = stat.find(' ', i);
    if (sp == std::string::npos) sp = stat.size();
    fields.push_back(stat.substr(i, sp - i));
    i = sp + 1;
  }
  if (fields.size() < 13) return -1;
  constexpr double kMicrosecondsPerTick = 1e6 / 100;  // USER_HZ is 100 on Linux
  return (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) * kMicrosecondsPerTick;
}

}  // namespace testkit
