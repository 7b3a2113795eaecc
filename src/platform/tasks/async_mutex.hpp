// A lock for coroutines of the task runtime. Waiting for it suspends the waiting coroutine and holds no
// thread, so any number of commands may queue behind a long holder (a check or a download waiting for the
// network) while the task runtime's threads serve every other command.
#pragma once

#include <deque>
#include <mutex>

#include "platform/tasks/task_runtime.hpp"

namespace quorval::tasks {

class AsyncMutex {
 public:
  // Holds the lock until it is destroyed; moving it moves the holding.
  class [[nodiscard]] Guard {
   public:
    Guard() = default;
    Guard(Guard&& other) noexcept : owner_(other.owner_) { other.owner_ = nullptr; }
    Guard& operator=(Guard&& other) noexcept;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { release(); }

    // Gives the lock up before the guard ends (to the first waiter, if any).
    void release();
    bool holds() const { return owner_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* owner) : owner_(owner) {}
    AsyncMutex* owner_ = nullptr;
  };

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Completes, on the calling coroutine's executor, once the lock is held. Waiters get the lock in the order
  // in which they asked for it: a release hands it straight to the first of them.
  Task<Guard> lock();

  // How many coroutines are waiting (for tests).
  std::size_t waiting() const;

 private:
  void unlock();

  mutable std::mutex mutex_;  // guards held_ and waiters_
  bool held_ = false;
  std::deque<Job> waiters_;  // each resumes one suspended coroutine on its executor
};

}  // namespace quorval::tasks
