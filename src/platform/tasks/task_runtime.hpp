// The asynchronous task runtime: a shared pool of named worker threads that runs the asynchronous IPC
// commands as C++20 coroutines, and a separate, growing pool for blocking work (file dialogs, file reads,
// HTTP transfers), so that no number of open dialogs or slow transfers keeps another command from answering.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

namespace quorval::tasks {

using Executor = boost::asio::any_io_executor;
template <class T>
using Task = boost::asio::awaitable<T>;

// A callable that runs once and may own move-only state (a reply handle, a coroutine's completion handler).
class Job {
 public:
  Job() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Job>>>
  Job(F fn) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::move(fn))) {}  // NOLINT: implicit by design
  explicit operator bool() const { return impl_ != nullptr; }
  void operator()() { impl_->run(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run() = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F f) : fn(std::move(f)) {}
    void run() override { fn(); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

// The executor of the shared task runtime. The runtime's worker threads ("quorval-task") start on the first
// call and live until the process ends.
Executor executor();

// Starts `task` on the task runtime without waiting for it and without keeping a handle to it. A task that
// ends with an exception writes a notice to standard error; tasks should not throw.
void spawn(Task<void> task);

// Hands `job` to the blocking pool: a thread of the pool ("quorval-block") that is idle runs it, or a new
// thread is started for it. Threads that stay idle for a while end, so the pool is as large as the blocking
// work that runs at the same moment, and no job waits for another one to finish.
void submit_blocking(Job job);

// How many threads the blocking pool holds at the moment (for tests and benchmarks).
std::size_t blocking_threads();

// Runs `fn` on the blocking pool and resumes the calling coroutine on its own executor with `fn`'s result.
// The result travels in an optional, because the awaitable machinery needs default-constructible values and
// `Result<T>` is not one. An exception thrown by `fn` is rethrown in the coroutine.
//
// Name the function before the co_await: `auto fn = [x] { ... }; co_await run_blocking(std::move(fn));`.
//
// Compiler fault (g++ 12, the project's compiler): a temporary with a non-trivial destructor that is built
// inside a co_await expression (a lambda with captures, a brace-initialised aggregate) is destroyed twice,
// which frees what it owns twice. Every coroutine of the shell therefore names such a value in a local before
// the co_await; the places that do so say "named before the co_await" and point here. The rule can go once
// the project builds with a compiler that destroys those temporaries once (the ASan build shows it: a double
// free in the IPC and update tests).
template <class F>
Task<std::invoke_result_t<F&>> run_blocking(F fn) {
  using R = std::invoke_result_t<F&>;
  auto resume_on = co_await boost::asio::this_coro::executor;
  if constexpr (std::is_void_v<R>) {
    auto initiation = [resume_on](auto handler, F f) {
      submit_blocking([handler = std::move(handler), f = std::move(f), resume_on]() mutable {
        std::exception_ptr failure;
        try {
          f();
        } catch (...) {
          failure = std::current_exception();
        }
        // Everything moves to the coroutine's side: nothing of the result stays with this thread.
        boost::asio::post(resume_on, [handler = std::move(handler), failure = std::move(failure)]() mutable {
          std::move(handler)(std::move(failure));
        });
      });
    };
    co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::exception_ptr)>(
        std::move(initiation), boost::asio::use_awaitable, std::move(fn));
  } else {
    auto initiation = [resume_on](auto handler, F f) {
      submit_blocking([handler = std::move(handler), f = std::move(f), resume_on]() mutable {
        std::exception_ptr failure;
        std::optional<R> value;
        try {
          value.emplace(f());
        } catch (...) {
          failure = std::current_exception();
        }
        boost::asio::post(resume_on, [handler = std::move(handler), failure = std::move(failure),
                                      value = std::move(value)]() mutable {
          std::move(handler)(std::move(failure), std::move(value));
        });
      });
    };
    auto slot = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                     void(std::exception_ptr, std::optional<R>)>(
        std::move(initiation), boost::asio::use_awaitable, std::move(fn));
    co_return std::move(*slot);
  }
}

}  // namespace quorval::tasks
