// The update found and the bytes downloaded, shared by the update commands. Registered once, empty, by setup;
// kept in memory only: a restart of the application starts again from the empty state.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/components/updater/updater.hpp"

namespace quorval::updates {

class PendingUpdate {
 public:
  struct Entry {
    updater::Update update;                            // the release the last successful check offered
    std::optional<std::vector<std::uint8_t>> bytes;    // its package, downloaded and verified
  };

  // The slot: a blocking lock over the optional entry. A holder that failed half-way leaves the entry as it
  // was, and later users take it as it is.
  struct Slot {
    std::mutex mutex;  // guards entry
    std::optional<Entry> entry;
  };

  Slot& slot() const { return *slot_; }

 private:
  std::shared_ptr<Slot> slot_ = std::make_shared<Slot>();
};

}  // namespace quorval::updates
