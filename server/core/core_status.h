// What the status page reads from the request core, whichever role runs it: the users of the
// client table, the newest log lines, and the count of requests in the last minute.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core_interfaces.h"
#include "event_log.h"
#include "status_page.h"

namespace orvane {

class ClientTable;
struct Settings;

// The parts of a snapshot the request core knows: the users of the table (at most
// kStatusUsers, in slot order, each idle since its last request until `now`), logged_in of
// max_users, the answers the table refused, the box port and the box.
void FillFromCore(StatusSnapshot& snapshot, const ClientTable& table, const Settings& settings,
                  const SystemTime& now);

// The log monitor as the page sees it: stands between the event log and the monitor pane
// (or none, where no window shows one), passing every change on and keeping the same lines
// itself, newest first, so that the page shows them as the monitor does.
class RecentLogLines : public LogMonitor {
 public:
  explicit RecentLogLines(LogMonitor* pane = nullptr) : pane_(pane) {}
  void SetPane(LogMonitor* pane) { pane_ = pane; }

  int InsertTop(const std::string& line) override;
  void DeleteLine(int index) override;
  int Count() override;

  // The newest `most` lines, newest first.
  std::vector<std::string> Newest(std::size_t most) const;

 private:
  LogMonitor* pane_;
  std::deque<std::string> lines_;
};

// Requests answered in the last minute, counted in one-second steps of a millisecond tick
// that may wrap (GetTickCount): constant memory and constant work per request.
class MinuteCounter {
 public:
  void Add(std::uint32_t now_ms);
  // The requests of the current step and the 59 before it.
  std::uint32_t LastMinute(std::uint32_t now_ms);

 private:
  static constexpr std::size_t kSteps = 60;
  static constexpr std::uint32_t kStepMs = 1000;
  // Moves on to the step of now_ms, emptying the steps that passed.
  void Advance(std::uint32_t now_ms);

  bool started_ = false;
  std::uint32_t step_began_ = 0;  // tick at which counts_[head_] began
  std::size_t head_ = 0;
  std::array<std::uint32_t, kSteps> counts_{};
};

}  // namespace orvane
