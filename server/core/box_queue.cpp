#include "box_queue.h"

#include <algorithm>

namespace orvane {

bool BoxQueue::Push(const BoxJob& job) {
  if (jobs_.size() >= limit_) return false;
  jobs_.push_back(job);
  return true;
}

bool BoxQueue::PopFront(BoxJob& job) {
  if (jobs_.empty()) return false;
  job = jobs_.front();
  jobs_.pop_front();
  return true;
}

void BoxQueue::TakeExpired(std::uint32_t now, std::uint32_t timeout_ms,
                           std::vector<BoxJob>& out) {
  // Calls wait in arrival order: once one has not waited long enough, none behind it has.
  // Signed difference: right across a wrap, and a call queued after `now` was read has not
  // waited at all.
  while (!jobs_.empty()) {
    const std::int32_t waited = static_cast<std::int32_t>(now - jobs_.front().queued_at);
    if (waited < 0 || static_cast<std::uint32_t>(waited) < timeout_ms) return;
    out.push_back(jobs_.front());
    jobs_.pop_front();
  }
}

std::size_t BoxQueue::Drop(ConnectionHandle handle, std::uint64_t connection_serial) {
  const auto from = std::remove_if(jobs_.begin(), jobs_.end(), [&](const BoxJob& j) {
    return j.handle == handle && j.connection_serial == connection_serial;
  });
  const auto dropped = static_cast<std::size_t>(jobs_.end() - from);
  jobs_.erase(from, jobs_.end());
  return dropped;
}

std::size_t BoxQueue::Clear() {
  const std::size_t n = jobs_.size();
  jobs_.clear();
  return n;
}

}  // namespace orvane
