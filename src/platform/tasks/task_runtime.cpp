#include "platform/tasks/task_runtime.hpp"

#include <pthread.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <vector>

namespace quorval::tasks {
namespace {

constexpr const char* kTaskThreadName = "quorval-task";
// Thread names hold at most 15 characters.
constexpr const char* kBlockingThreadName = "quorval-block";
// A blocking thread that has had nothing to do for this long ends.
constexpr auto kBlockingIdleLimit = std::chrono::seconds(30);

void name_this_thread(const char* name) { pthread_setname_np(pthread_self(), name); }

// The coroutine pool. Like the blocking pool it is never destroyed: a blocking thread may still be handing
// a result over to it when the process ends, and its own threads end with the process.
class TaskPool {
 public:
  TaskPool() : work_(context_.get_executor()) {
    unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
    for (unsigned i = 0; i < n; ++i) {
      std::thread([this] {
        name_this_thread(kTaskThreadName);
        context_.run();
      }).detach();
    }
  }
  Executor executor() { return context_.get_executor(); }

 private:
  boost::asio::io_context context_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
};

// The blocking pool is never destroyed: a thread may be blocked in a dialog or a transfer when the process
// ends, and waiting for it there would hold the exit up.
class BlockingPool {
 public:
  void submit(Job job) {
    std::lock_guard lock(mutex_);
    reap_finished();
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size()) {
      wake_.notify_one();
      return;
    }
    threads_.emplace_back();
    auto self = std::prev(threads_.end());
    *self = std::thread([this, self] { work(self); });
  }

  std::size_t size() {
    std::lock_guard lock(mutex_);
    return threads_.size() - finished_.size();
  }

 private:
  using ThreadList = std::list<std::thread>;

  void work(ThreadList::iterator self) {
    name_this_thread(kBlockingThreadName);
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        bool woken = wake_.wait_for(lock, kBlockingIdleLimit, [this] { return !queue_.empty(); });
        --idle_;
        if (!woken) break;
      }
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = Job();  // whatever the job owns is released outside the lock
      lock.lock();
    }
    finished_.push_back(self);
  }

  // Joins the threads that ended after being idle (mutex_ held). They have left `work`, so join is quick.
  void reap_finished() {
    for (auto it : finished_) {
      it->join();
      threads_.erase(it);
    }
    finished_.clear();
  }

  std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::deque<Job> queue_;
  ThreadList threads_;
  std::vector<ThreadList::iterator> finished_;
  std::size_t idle_ = 0;
};

TaskPool& task_pool() {
  static TaskPool* pool = new TaskPool;
  return *pool;
}

BlockingPool& blocking_pool() {
  static BlockingPool* pool = new BlockingPool;
  return *pool;
}

}  // namespace

Executor executor() { return task_pool().executor(); }

void spawn(Task<void> task) {
  boost::asio::co_spawn(executor(), std::move(task), [](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "[quorval-desktop] a task ended with an exception: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "[quorval-desktop] a task ended with an exception\n");
    }
  });
}

void submit_blocking(Job job) { blocking_pool().submit(std::move(job)); }

std::size_t blocking_threads() { return blocking_pool().size(); }

}  // namespace quorval::tasks
