#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

#include "platform/tasks/task_runtime.hpp"
#include "platform/util/result.hpp"
#include "support/eventually.hpp"

namespace quorval::tasks {
namespace {

using namespace std::chrono_literals;

std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// A gate that blocking jobs wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void wait() {
    std::unique_lock lock(mutex);
    ++waiting;
    cv.notify_all();
    cv.wait(lock, [this] { return open; });
  }
  bool wait_for_waiters(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 20s, [&] { return waiting >= n; });
  }
  void release() {
    {
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(TaskRuntime, runs_a_blocking_function_off_the_task_threads_and_resumes_with_its_result) {
  std::promise<std::string> done;
  auto task = [](std::promise<std::string>* out) -> Task<void> {
    std::string before = thread_name();
    Result<int> r = co_await run_blocking([]() -> Result<int> {
      if (thread_name() != "quorval-block") return err("ran on " + thread_name());
      return 42;
    });
    std::string after = thread_name();
    out->set_value(before + " " + (r ? std::to_string(*r) : r.error_text()) + " " + after);
  };
  spawn(task(&done));
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(f.get(), "quorval-task 42 quorval-task");
}

TEST(TaskRuntime, rethrows_in_the_coroutine_what_the_blocking_function_threw) {
  std::promise<std::string> done;
  auto task = [](std::promise<std::string>* out) -> Task<void> {
    try {
      co_await run_blocking([] { throw std::runtime_error("disk gone"); });
      out->set_value("no exception");
    } catch (const std::runtime_error& e) {
      out->set_value(e.what());
    }
  };
  spawn(task(&done));
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(f.get(), "disk gone");
}

TEST(TaskRuntime, keeps_answering_while_any_number_of_blocking_calls_wait) {
  constexpr int kBlocked = 24;  // more than the task pool has threads
  Gate gate;
  std::atomic<int> finished{0};
  auto blocked = [](Gate* g, std::atomic<int>* count) -> Task<void> {
    auto wait = [g] { g->wait(); };  // named: see run_blocking
    co_await run_blocking(std::move(wait));
    ++*count;
  };
  for (int i = 0; i < kBlocked; ++i) spawn(blocked(&gate, &finished));
  ASSERT_TRUE(gate.wait_for_waiters(kBlocked));
  EXPECT_GE(blocking_threads(), static_cast<std::size_t>(kBlocked));

  // Another command, and another blocking call, still get through at once.
  std::promise<int> quick;
  auto answer = [](std::promise<int>* out) -> Task<void> {
    int v = co_await run_blocking([] { return 7; });
    out->set_value(v);
  };
  spawn(answer(&quick));
  auto f = quick.get_future();
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
  EXPECT_EQ(finished.load(), 0);

  gate.release();
  EXPECT_TRUE(test::eventually([&] { return finished.load() >= kBlocked; }, 20s));
  EXPECT_EQ(finished.load(), kBlocked);
}

}  // namespace
}  // namespace quorval::tasks
