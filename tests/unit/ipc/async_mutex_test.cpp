#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <vector>

#include "platform/tasks/async_mutex.hpp"

namespace quorval::test {

using namespace quorval::tasks;
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Runs the io_context until `done` holds (or it has nothing left to do).
template <class Pred>
void run_until(asio::io_context& io, Pred done) {
  while (!done() && io.run_one() > 0) {
  }
}

TEST(AsyncMutex, hands_the_lock_to_its_waiters_one_at_a_time_in_the_order_they_asked) {
  asio::io_context io;  // one thread: every waiter suspends, none blocks it
  AsyncMutex mutex;
  std::vector<int> order;
  int holders = 0, most_holders = 0;
  AsyncMutex::Guard first;
  asio::co_spawn(io, [&]() -> Task<void> { first = co_await mutex.lock(); }, asio::detached);
  run_until(io, [&] { return first.holds(); });

  constexpr int kWaiters = 50;
  for (int i = 0; i < kWaiters; ++i) {
    auto waiter = [&, i]() -> Task<void> {
      auto held = co_await mutex.lock();
      most_holders = std::max(most_holders, ++holders);
      order.push_back(i);
      // Holds the lock across a suspension, as a check holds it across the network wait.
      co_await asio::post(io, asio::use_awaitable);
      --holders;
    };
    asio::co_spawn(io, std::move(waiter), asio::detached);
  }
  // Every waiter is queued while the first holder keeps the lock, and the thread still runs other work.
  bool other_work_ran = false;
  asio::post(io, [&] { other_work_ran = true; });
  run_until(io, [&] { return mutex.waiting() == kWaiters && other_work_ran; });
  EXPECT_EQ(mutex.waiting(), static_cast<std::size_t>(kWaiters));
  EXPECT_TRUE(order.empty());

  first.release();
  io.run();
  std::vector<int> expected(kWaiters);
  for (int i = 0; i < kWaiters; ++i) expected[i] = i;
  EXPECT_EQ(order, expected);
  EXPECT_EQ(most_holders, 1);
  EXPECT_EQ(mutex.waiting(), 0u);
}

TEST(AsyncMutex, a_moved_guard_keeps_the_lock_and_releases_it_once) {
  asio::io_context io;
  AsyncMutex mutex;
  AsyncMutex::Guard outer;
  asio::co_spawn(io, [&]() -> Task<void> {
    auto held = co_await mutex.lock();
    outer = std::move(held);
    EXPECT_FALSE(held.holds());
  }, asio::detached);
  io.run();
  io.restart();
  ASSERT_TRUE(outer.holds());

  bool second = false;
  asio::co_spawn(io, [&]() -> Task<void> {
    auto held = co_await mutex.lock();
    second = true;
  }, asio::detached);
  io.poll();
  EXPECT_FALSE(second);
  outer = AsyncMutex::Guard();  // releasing by assignment hands the lock on
  io.run();
  EXPECT_TRUE(second);
}

TEST(AsyncMutex, keeps_its_holders_apart_on_the_task_runtimes_threads) {
  struct Shared {
    AsyncMutex mutex;
    long counter = 0;  // not atomic: the lock alone keeps the increments apart (ThreadSanitizer checks it)
    std::atomic<int> finished{0};
    std::promise<void> all_done;
  } shared;
  constexpr int kTasks = 64, kRounds = 20;
  // Captureless, so the coroutine owns all it uses (a lambda's captures live in the lambda, not the coroutine).
  auto runtime = TaskRuntime::start();
  auto task = [](Shared* s) -> Task<void> {
    for (int r = 0; r < kRounds; ++r) {
      auto held = co_await s->mutex.lock();
      long seen = s->counter;
      auto executor = co_await asio::this_coro::executor;
      co_await asio::post(executor, asio::use_awaitable);  // may resume on another thread
      s->counter = seen + 1;
    }
    if (++s->finished == kTasks) s->all_done.set_value();
  };
  for (int t = 0; t < kTasks; ++t) runtime->spawn(task(&shared));
  ASSERT_EQ(shared.all_done.get_future().wait_for(60s), std::future_status::ready);

  std::promise<long> read;
  auto reader = [](Shared* s, std::promise<long>* out) -> Task<void> {
    auto held = co_await s->mutex.lock();
    long counter = s->counter;
    held.release();  // before the test may end
    out->set_value(counter);
  };
  runtime->spawn(reader(&shared, &read));
  auto value = read.get_future();
  ASSERT_EQ(value.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(value.get(), static_cast<long>(kTasks) * kRounds);
}

}  // namespace
}  // namespace quorval::test
