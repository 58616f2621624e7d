// The server's settings as held in memory for the whole run. Loaded from and saved to the
// settings file by the console; the request core reads LogInfoTo, LogHistory, BoxPort and the
// session settings afresh at every use, so changes apply to the next log line and the next
// request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "setting_text.h"  // kMaxSettingTextChars

namespace orvane {

// The settings file, named without a directory so that it lives in the Windows directory.
constexpr char kSettingsFile[] = "ORVANESRV.INI";

constexpr std::int32_t kDefaultPosition = INT32_MIN;  // CW_USEDEFAULT: the system chooses
// [Position] Splitbar: where the panes split; -1 puts it halfway at the first layout.
constexpr std::int32_t kDefaultSplitbar = -1;

// [Menu] LogInfoTo, the log destination: the identifier of the menu command that chooses it
// (the console checks its menu identifiers against these).
constexpr std::int32_t kLogToNone = 40004;
constexpr std::int32_t kLogToMonitor = 40005;
constexpr std::int32_t kLogToFile = 40006;
constexpr std::int32_t kLogToBoth = 40007;

// A LogInfoTo that names none of them (a typo) gives this at load time, so that a typo never
// turns the log off.
constexpr std::int32_t kDefaultLogInfoTo = kLogToBoth;

// Whether a stored LogInfoTo names one of the four destinations (and so one menu item).
constexpr bool IsLogDestination(std::int32_t value) {
  return value == kLogToNone || value == kLogToMonitor || value == kLogToFile ||
         value == kLogToBoth;
}

// [Menu] ZoomedWindow: which panes the main window shows. A stored value other than these
// shows the log monitor alone and is saved as kZoomNone.
constexpr std::int32_t kZoomNone = 0;        // both panes, split where Splitbar says
constexpr std::int32_t kZoomUserList = 1;    // the user list alone
constexpr std::int32_t kZoomLogMonitor = 2;  // the log monitor alone

// [Option] LogHistory: how many lines the log monitor keeps.
constexpr std::uint32_t kMinLogHistory = 1;
constexpr std::uint32_t kMaxLogHistory = 5000;
constexpr std::uint32_t kDefaultLogHistory = 100;

// [Option] BoxPort: the index of the box port, in the order of these names; every answer
// carries it.
constexpr const char* kBoxPortNames[] = {
    "COM1:", "COM2:", "COM3:", "COM4:", "LPT1:", "LPT2:", "USB:"};
constexpr std::uint32_t kBoxPortCount = static_cast<std::uint32_t>(std::size(kBoxPortNames));
constexpr std::uint32_t kMaxBoxPort = kBoxPortCount - 1;
constexpr std::uint32_t kDefaultBoxPort = 6;  // "USB:"
static_assert(kDefaultBoxPort <= kMaxBoxPort);

// [Network] SessionTimeout: minutes without a request after which a session is cleared; 0
// never. Up to a week.
constexpr std::uint32_t kMaxSessionTimeout = 10080;
constexpr std::uint32_t kDefaultSessionTimeout = 0;
// [Network] KeepSessions: minutes since its last request within which a session of the last
// run is restored at start; 0 keeps none and writes no file. Read at start-up only.
constexpr std::uint32_t kMaxKeepSessions = 10080;
constexpr std::uint32_t kDefaultKeepSessions = 60;
// [Network] BindSessionToAddress: 1, a session answers only to the address it logged in
// from; 0, to its names alone (for networks where a workstation's address changes).
constexpr std::int32_t kDefaultBindSessionToAddress = 1;
// [Network] MaxSessionsPerAddress: sessions one IPv4 address may hold at once; 0 no limit (a
// terminal server carries many users on one address). At most the logins the table gives.
constexpr std::uint32_t kMaxMaxSessionsPerAddress = 65536;
constexpr std::uint32_t kDefaultMaxSessionsPerAddress = 0;
static_assert(kMinLogHistory <= kDefaultLogHistory && kDefaultLogHistory <= kMaxLogHistory);

// [Network] MaxConnections, the cap on open connections, and ConnectionTimeout, how long a
// connection may wait for a record (seconds; 0: never). Read at start-up only.
constexpr std::uint32_t kMinMaxConnections = 16;
constexpr std::uint32_t kMaxMaxConnections = 60000;
constexpr std::uint32_t kDefaultMaxConnections = 4096;
constexpr std::uint32_t kMaxConnectionTimeout = 3600;
constexpr std::uint32_t kDefaultConnectionTimeout = 30;
static_assert(kMinMaxConnections <= kDefaultMaxConnections &&
              kDefaultMaxConnections <= kMaxMaxConnections);
static_assert(kDefaultConnectionTimeout <= kMaxConnectionTimeout);

// [Web] Port: the status page's TCP port; 0 is no page.
constexpr std::uint32_t kMaxWebPort = 65535;

// [Network] Discovery: 1, the server answers the workstations' search on UDP port 7109; 0,
// it opens no UDP socket. Read at start-up only.
constexpr std::int32_t kDefaultDiscovery = 1;

// [Device] QueueTimeout: seconds a device call may wait behind others for the box before it
// is answered RESULT_BOX_BUSY without being carried out; 0: no limit. Read at every
// housekeeping run.
constexpr std::uint32_t kDefaultQueueTimeout = 20;
constexpr std::uint32_t kMaxQueueTimeout = 3600;
static_assert(kDefaultQueueTimeout <= kMaxQueueTimeout);

struct Settings {
  // [Position]
  std::int32_t Left = kDefaultPosition;
  std::int32_t Top = kDefaultPosition;
  std::int32_t Width = kDefaultPosition;
  std::int32_t Height = kDefaultPosition;
  std::int32_t Splitbar = kDefaultSplitbar;
  // [Menu]
  std::int32_t LogInfoTo = kDefaultLogInfoTo;
  std::int32_t AlwaysOnTop = 0;
  std::int32_t ZoomedWindow = kZoomNone;
  // [Option]
  std::uint32_t LogHistory = kDefaultLogHistory;
  std::uint32_t BoxPort = kDefaultBoxPort;
  // [Network]
  std::uint32_t SessionTimeout = kDefaultSessionTimeout;
  std::int32_t BindSessionToAddress = kDefaultBindSessionToAddress;
  std::uint32_t MaxSessionsPerAddress = kDefaultMaxSessionsPerAddress;
  std::uint32_t KeepSessions = kDefaultKeepSessions;  // read at start-up only, never written
  // Read at start-up only and never written by the server.
  std::uint32_t MaxConnections = kDefaultMaxConnections;
  std::uint32_t ConnectionTimeout = kDefaultConnectionTimeout;  // seconds; 0: never
  std::string Allow;  // as stored; read by ParseAllowList (allow_list.h); empty: everyone
  // [Web] Port and Allow: the status page. Read at start-up only, never written. Port 0 (the
  // default): no page; 1 to kMaxWebPort: its TCP port. Allow read as [Network] Allow
  // (allow_list.h), except that empty (or blanks only) means this PC only, so that turning the
  // page on never opens it to the LAN; a list that does not read gives a notice and "".
  std::uint32_t WebPort = 0;
  std::string WebAllow;
  // [Web] Hosts: further names the page answers to (a Host header naming one of them), beside
  // this PC's own names and addresses; separated by commas. Read at start-up only.
  std::string WebHosts;
  // [Network] Discovery (kDefaultDiscovery). Read at start-up only, never written.
  std::int32_t Discovery = kDefaultDiscovery;
  // [Device] Driver: the device driver DLL; empty means the simulated box.
  std::string DeviceDriver;
  std::uint32_t QueueTimeout = kDefaultQueueTimeout;  // [Device] QueueTimeout, seconds
};

}  // namespace orvane
