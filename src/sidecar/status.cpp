/*
 * Holds the latest sidecar status with a version number and a closed flag, all under one mutex,
 * and wakes registered waiters outside that lock. Each replacement bumps the version and then
 * hands every registered waiter its callback with closed false; closing hands them closed true. A
 * receiver keeps the version it last read, and `when_changed` compares that version against the
 * cell.
 */
#include "sidecar/status.hpp"


namespace quorval::sidecar {

std::string describe(const SidecarStatus& status) {
  struct Describe {
    std::string operator()(const Starting&) const { return "Starting"; }
    // The token is left out of the text.
    std::string operator()(const Ready& r) const { return "Ready(port " + std::to_string(r.port) + ")"; }
    std::string operator()(const Failed& f) const { return "Failed(" + f.message + ")"; }
    std::string operator()(const Stopped&) const { return "Stopped"; }
  };
  return std::visit(Describe{}, status);
}

std::pair<SidecarStatus, std::uint64_t> StatusCell::current() const {
  std::lock_guard lock(mutex_);
  return {value_, version_};
}

void StatusCell::replace(SidecarStatus value) {
  {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
    ++version_;
  }
  // The waiters run only after the lock is released, so a callback may call back into the cell.
  wake_all(false);
}

bool StatusCell::replace_if(const std::function<bool()>& allowed, SidecarStatus value) {
  {
    std::lock_guard lock(mutex_);
    if (!allowed()) return false;
    value_ = std::move(value);
    ++version_;
  }
  wake_all(false);
  return true;
}

void StatusCell::close() {
  {
    std::lock_guard lock(mutex_);
    // A second close returns here, so waiters are woken with closed true only once.
    if (closed_) return;
    closed_ = true;
  }
  wake_all(true);
}

bool StatusCell::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

StatusCell::Registration StatusCell::when_changed(std::uint64_t seen, std::function<void(bool)> wake) {
  std::lock_guard lock(mutex_);
  // Reports closed only when nothing new arrived. For example, seen 3 and version 4 on a closed
  // cell gives {true, false}, so the new value is delivered first.
  if (version_ != seen || closed_) return {true, version_ == seen && closed_, 0};
  const auto id = next_id_++;
  waiters_.emplace(id, std::move(wake));
  return {false, false, id};
}

bool StatusCell::cancel(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  return waiters_.erase(id) > 0;
}

void StatusCell::wake_all(bool closed) {
  // The waiters are taken under the lock and woken after it, so a waiter may use the cell at once.
  std::map<std::uint64_t, std::function<void(bool)>> woken;
  {
    std::lock_guard lock(mutex_);
    woken.swap(waiters_);
  }
  // A waiter that registers after the swap waits for the next change.
  for (auto& [id, wake] : woken) wake(closed);
}

StatusReceiver::StatusReceiver(std::shared_ptr<StatusCell> cell) : cell_(std::move(cell)) {
  // The current value counts as seen, so the first wait lasts until the next replacement.
  seen_ = cell_->current().second;
}

SidecarStatus StatusReceiver::read_and_mark_seen() {
  auto [value, version] = cell_->current();
  seen_ = version;
  return value;
}

}  // namespace quorval::sidecar
