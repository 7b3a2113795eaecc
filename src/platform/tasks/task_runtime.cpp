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

}  // namespace

// The coroutines' event loop and its threads. A stopped core is kept until the process ends: executors of
// its loop live on in places the runtime does not own (a blocking job handing its result back, a waiter of an
// asynchronous lock, a wait registered with the runtime supervisor's status), and each of them may still post
// to the loop after the application ended. Posting to a stopped loop is harmless; posting to a destroyed one is
// not. What is posted then never runs.
struct TaskRuntime::Core {
  boost::asio::io_context context;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{context.get_executor()};
  std::vector<std::thread> threads;
};

namespace {

// The stopped cores, reachable until the process ends (see Core).
void retire(std::shared_ptr<void> core) {
  static std::mutex mutex;
  static auto* retired = new std::vector<std::shared_ptr<void>>;
  std::lock_guard lock(mutex);
  retired->push_back(std::move(core));
}

}  // namespace

// Its threads are detached and share the pool's ownership: a thread may be blocked in a transfer or a read
// when the application ends, and waiting for it there would hold the end up.
class TaskRuntime::BlockingPool : public std::enable_shared_from_this<BlockingPool> {
 public:
  explicit BlockingPool(std::size_t limit) : limit_(std::max<std::size_t>(limit, 1)) {}

  void submit(Job job) {
    std::unique_lock lock(mutex_);
    if (closed_) {
      lock.unlock();
      return;  // the job is dropped outside the lock: what it owns may do work of its own when it goes
    }
    queue_.push_back(std::move(job));
    if (idle_ >= queue_.size()) {
      wake_.notify_one();
      return;
    }
    if (threads_ >= limit_) return;  // waits in the queue for the first thread that is free
    ++threads_;
    std::thread([self = shared_from_this()] { self->work(); }).detach();
  }

  void close() {
    std::deque<Job> dropped;
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
      dropped.swap(queue_);
    }
    wake_.notify_all();
  }

  std::size_t threads() const {
    std::lock_guard lock(mutex_);
    return threads_;
  }
  std::size_t queued() const {
    std::lock_guard lock(mutex_);
    return queue_.size();
  }

 private:
  void work() {
    name_this_thread(kBlockingThreadName);
    std::unique_lock lock(mutex_);
    for (;;) {
      if (queue_.empty()) {
        ++idle_;
        bool woken = wake_.wait_for(lock, kBlockingIdleLimit, [this] { return !queue_.empty() || closed_; });
        --idle_;
        if (!woken || queue_.empty()) break;
      }
      Job job = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      job();
      job = Job();  // whatever the job owns is released outside the lock
      lock.lock();
    }
    --threads_;
  }

  const std::size_t limit_;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::deque<Job> queue_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;
  bool closed_ = false;
};

std::shared_ptr<TaskRuntime> TaskRuntime::start(Options options) {
  return std::shared_ptr<TaskRuntime>(new TaskRuntime(options));
}

TaskRuntime::TaskRuntime(Options options)
    : core_(std::make_shared<Core>()), blocking_(std::make_shared<BlockingPool>(options.blocking_limit)) {
  unsigned n = std::clamp(std::thread::hardware_concurrency(), 2u, 8u);
  for (unsigned i = 0; i < n; ++i) {
    core_->threads.emplace_back([core = core_.get()] {
      name_this_thread(kTaskThreadName);
      core->context.run();
    });
  }
}

TaskRuntime::~TaskRuntime() { stop(); }

Executor TaskRuntime::executor() const { return core_->context.get_executor(); }

void TaskRuntime::spawn(Task<void> task) {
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

void TaskRuntime::submit_blocking(Job job) { blocking_->submit(std::move(job)); }

std::size_t TaskRuntime::blocking_threads() const { return blocking_->threads(); }

std::size_t TaskRuntime::blocking_queued() const { return blocking_->queued(); }

void TaskRuntime::stop() {
  Core& core = *core_;
  blocking_->close();
  if (core.threads.empty()) return;
  core.work.reset();
  core.context.stop();
  // A task may hold the last owner of its runtime and end it, on one of the runtime's own threads, which
  // cannot join itself. The threads are then let go: they leave the stopped loop after their current step,
  // and the core they use is kept (see Core).
  const bool own_thread = std::any_of(core.threads.begin(), core.threads.end(),
                                      [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
  for (auto& thread : core.threads) {
    if (own_thread) {
      thread.detach();
    } else {
      thread.join();
    }
  }
  core.threads.clear();
  retire(core_);
}

}  // namespace quorval::tasks
