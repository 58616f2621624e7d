#include "core_status.h"

#include <algorithm>

#include "client_table.h"
#include "server_settings.h"

namespace orvane {

void FillFromCore(StatusSnapshot& snapshot, const ClientTable& table, const Settings& settings,
                  const SystemTime& now) {
  snapshot.logged_in = table.TotalUserCount();
  snapshot.max_users = static_cast<std::int32_t>(kMaxClientIndex + 1);
  const RefusedAnswers& refused = table.Refused();
  snapshot.refused.table_full = refused.table_full;
  snapshot.refused.no_client = refused.no_client;
  snapshot.refused.not_owner = refused.not_owner;
  snapshot.box_port = settings.BoxPort < kBoxPortCount ? kBoxPortNames[settings.BoxPort] : "";
  snapshot.box = settings.DeviceDriver.empty() ? "simulated box" : settings.DeviceDriver;
  snapshot.users.clear();
  const std::size_t wanted =
      std::min<std::size_t>(kStatusUsers, static_cast<std::size_t>(std::max(0, snapshot.logged_in)));
  // The walk ends once every user has been met: a few slots for a few users.
  for (std::uint32_t index = 0; index < kTableSlots && snapshot.users.size() < wanted; ++index) {
    const ClientRecord* c = table.Client(index);
    if (c == nullptr) continue;
    StatusUser u;
    u.index = index;
    u.program_number = c->program_number;
    u.computer = DisplayName(c->computer_name, kComputerNameSize);
    u.user = DisplayName(c->user_name, kUserNameSize);
    u.login_time = c->login_time;
    u.last_access_time = c->last_access_time;
    u.failures = c->failure_count;
    u.address = c->peer_address;
    u.idle_seconds = std::max<std::int64_t>(0, SecondsBetween(c->last_access_time, now));
    snapshot.users.push_back(std::move(u));
  }
}

int RecentLogLines::InsertTop(const std::string& line) {
  const int result = pane_ ? pane_->InsertTop(line) : 0;
  // Keeping a line the pane refused would shift the indexes that DeleteLine applies to both lists.
  if (result >= 0) lines_.push_front(line);
  return result;
}

void RecentLogLines::DeleteLine(int index) {
  if (pane_) pane_->DeleteLine(index);
  if (index >= 0 && static_cast<std::size_t>(index) < lines_.size())
    lines_.erase(lines_.begin() + index);
}

int RecentLogLines::Count() {
  return pane_ ? pane_->Count() : static_cast<int>(lines_.size());
}

std::vector<std::string> RecentLogLines::Newest(std::size_t most) const {
  const std::size_t n = std::min(most, lines_.size());
  return std::vector<std::string>(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(n));
}

void MinuteCounter::Advance(std::uint32_t now_ms) {
  if (!started_) {
    started_ = true;
    step_began_ = now_ms;
    return;
  }
  // Unsigned difference: right across the tick's wrap.
  const std::uint32_t steps = (now_ms - step_began_) / kStepMs;
  if (steps >= kSteps) {
    counts_.fill(0);
    step_began_ = now_ms;
    return;
  }
  for (std::uint32_t i = 0; i < steps; ++i) {
    head_ = (head_ + 1) % kSteps;
    counts_[head_] = 0;
  }
  // Advances by whole steps, keeping the remainder: begun at 1000 and now 3500, two steps pass and
  // the new step begins at 3000, not 3500.
  step_began_ += steps * kStepMs;
}

void MinuteCounter::Add(std::uint32_t now_ms) {
  Advance(now_ms);
  ++counts_[head_];
}

std::uint32_t MinuteCounter::LastMinute(std::uint32_t now_ms) {
  Advance(now_ms);
  std::uint32_t sum = 0;
  for (std::uint32_t c : counts_) sum += c;
  return sum;
}

}  // namespace orvane
