// The server's settings as held in memory for the whole run. Loaded from and saved to the
// settings file by the console; the request core reads LogInfoTo, LogHistory and BoxPort
// afresh at every use, so changes apply to the next log line and the next request.
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

constexpr std::int32_t kDefaultPosition = INT32_MIN;  // CW_USEDEFAULT: the system chooses

// Log destinations: the identifiers of the menu commands that choose them.
constexpr std::int32_t kLogToNone = 40004;
constexpr std::int32_t kLogToMonitor = 40005;
constexpr std::int32_t kLogToFile = 40006;
constexpr std::int32_t kLogToBoth = 40007;

struct Settings {
  // [Position]
  std::int32_t Left = kDefaultPosition;
  std::int32_t Top = kDefaultPosition;
  std::int32_t Width = kDefaultPosition;
  std::int32_t Height = kDefaultPosition;
  std::int32_t Splitbar = -1;
  // [Menu]
  std::int32_t LogInfoTo = kLogToBoth;
  std::int32_t AlwaysOnTop = 0;
  std::int32_t ZoomedWindow = 0;
  // [Option]
  std::uint32_t LogHistory = 100;
  std::uint32_t BoxPort = 6;
  // [Device] Driver: the device driver DLL; empty means the simulated box.
  std::string DeviceDriver;
};

}  // namespace orvane
