#include "platform/tasks/async_mutex.hpp"

#include <utility>

namespace quorval::tasks {

AsyncMutex::Guard& AsyncMutex::Guard::operator=(Guard&& other) noexcept {
  if (this != &other) {
    release();
    owner_ = other.owner_;
    other.owner_ = nullptr;
  }
  return *this;
}

void AsyncMutex::Guard::release() {
  if (auto* owner = std::exchange(owner_, nullptr)) owner->unlock();
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  bool taken = false;
  {
    std::lock_guard lock(mutex_);
    if (!held_) taken = held_ = true;
  }
  if (!taken) {
    auto resume_on = co_await boost::asio::this_coro::executor;
    // Named before the co_await (the g++ 12 fault described at tasks::run_blocking).
    auto initiation = [this, resume_on](auto handler) {
      auto resume = [handler = std::move(handler), resume_on]() mutable {
        boost::asio::post(resume_on, [handler = std::move(handler)]() mutable { std::move(handler)(); });
      };
      std::unique_lock lock(mutex_);
      if (!held_) {
        // Released between the first look and now.
        held_ = true;
        lock.unlock();
        resume();
        return;
      }
      waiters_.emplace_back(std::move(resume));
    };
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void()>(std::move(initiation),
                                                                                        boost::asio::use_awaitable);
  }
  co_return Guard(this);
}

void AsyncMutex::unlock() {
  Job next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      held_ = false;
      return;
    }
    // The lock stays held: it passes to the first waiter without a moment in which a newcomer could take it.
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next();
}

std::size_t AsyncMutex::waiting() const {
  std::lock_guard lock(mutex_);
  return waiters_.size();
}

}  // namespace quorval::tasks
