// The update found and the bytes downloaded, shared by the update commands. Registered once, empty, by setup;
// kept in memory only: a restart of the application starts again from the empty state.
//
// Locks, always taken in this order: `check_lock` or `download_lock` (never both), then `slot`. The slot is held
// only for short steps, never across a network wait, an event emission or a wait for another lock; the one
// exception is update_install, which takes the slot alone and holds it through the installation.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/components/updater/updater.hpp"
#include "platform/tasks/async_mutex.hpp"

namespace quorval::updates {

class PendingUpdate {
 public:
  struct Entry {
    updater::Update update;                            // the release the last successful check offered
    std::optional<std::vector<std::uint8_t>> bytes;    // its package, downloaded and verified
  };

  // The slot: a blocking lock over the optional entry. A holder that failed half-way (an exception unwinds
  // through its guard) leaves the entry as it was, and later users take it as it is.
  struct Slot {
    std::mutex mutex;  // guards entry
    std::optional<Entry> entry;
  };

  Slot& slot() const { return shared_->slot; }
  // Held through each whole update_check; guards nothing itself, it only makes checks run one at a time.
  tasks::AsyncMutex& check_lock() const { return shared_->check_lock; }
  // Held through each whole update_download, so downloads run one at a time.
  tasks::AsyncMutex& download_lock() const { return shared_->download_lock; }

 private:
  struct Shared {
    Slot slot;
    tasks::AsyncMutex check_lock;
    tasks::AsyncMutex download_lock;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace quorval::updates
