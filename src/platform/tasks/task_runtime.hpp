// The asynchronous task runtime: a pool of named worker threads that runs the asynchronous IPC commands as
// C++20 coroutines, and a separate pool for blocking work (file reads and writes, HTTP transfers), so that a
// slow disk or a slow server does not keep another command from answering. Work that only waits for an answer
// from elsewhere (a dialog waiting for the user) holds no thread at all: the coroutine is suspended until the
// answer comes (`await_completion`).
//
// The application owns its runtime: it creates it when it is built and stops it when its run ends, and hands
// it out as `AppHandle::tasks()`. Coroutines keep the runtime by a `shared_ptr`, never by a reference.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "platform/util/completion.hpp"

namespace quorval::tasks {

using Executor = boost::asio::any_io_executor;
template <class T>
using Task = boost::asio::awaitable<T>;

// A piece of work handed to a thread: it runs once and may own move-only state (a reply handle, a coroutine's
// completion handler).
using Job = Once<>;

// At most this many blocking jobs run at once; later ones wait in a queue, in order, until a thread of the
// pool is free. Nothing is refused. The jobs are file reads and writes and HTTP transfers (a transfer that
// stalls is ended by its time-outs); nothing that waits for a person or for another program's answer runs
// here. The bound keeps a page that floods the shell with reads or transfers from starting threads without
// end, and with the task runtime's workers it bounds the threads the shell itself starts.
inline constexpr std::size_t kBlockingThreadLimit = 64;

class TaskRuntime : public std::enable_shared_from_this<TaskRuntime> {
 public:
  struct Options {
    std::size_t blocking_limit = kBlockingThreadLimit;
  };

  // Starts the worker threads ("quorval-task"). Blocking threads ("quorval-block") start when work needs them.
  static std::shared_ptr<TaskRuntime> start(Options options);
  static std::shared_ptr<TaskRuntime> start() { return start(Options{}); }

  TaskRuntime(const TaskRuntime&) = delete;
  TaskRuntime& operator=(const TaskRuntime&) = delete;
  ~TaskRuntime();

  Executor executor() const;

  // Starts `task` on the runtime without waiting for it and without keeping a handle to it. A task that ends
  // with an exception writes a notice to standard error; tasks should not throw.
  void spawn(Task<void> task);

  // Hands `job` to the blocking pool: an idle thread of the pool runs it, or a new thread is started for it
  // while the pool is below its bound; past the bound the job waits for the first thread that is free.
  // Threads that stay idle for a while end.
  void submit_blocking(Job job);

  // How many threads the blocking pool holds, and how many jobs wait for one (for tests and benchmarks).
  std::size_t blocking_threads() const;
  std::size_t blocking_queued() const;

  // Ends the runtime: the worker threads finish the step they are in and are joined, and no coroutine runs
  // again; what was waiting to resume is dropped with the runtime. Blocking jobs that have not started are
  // dropped; those that run finish on their own threads, which end after them (a transfer may still be under way).
  // Idempotent. Called on one of the runtime's own threads (a task that held the last owner), it does not wait
  // for the other threads' current steps.
  void stop();

 private:
  struct Core;
  class BlockingPool;
  explicit TaskRuntime(Options options);

  std::shared_ptr<Core> core_;
  std::shared_ptr<BlockingPool> blocking_;
};

// Runs `fn` on `runtime`'s blocking pool and resumes the calling coroutine on its own executor with `fn`'s
// result. The result travels in an optional, because the awaitable machinery needs default-constructible
// values and `Result<T>` is not one. An exception thrown by `fn` is rethrown in the coroutine. `fn` runs
// after the coroutine's application may have ended: it holds what it uses by value or shared ownership.
//
// Name the function before the co_await: `auto fn = [x] { ... }; co_await run_blocking(tasks, std::move(fn));`.
//
// Compiler fault (g++ 12, the project's compiler): a temporary with a non-trivial destructor that is built
// inside a co_await expression (a lambda with captures, a brace-initialised aggregate) is destroyed twice,
// which frees what it owns twice. Every coroutine of the shell therefore names such a value in a local before
// the co_await; the places that do so say "named before the co_await" and point here. The rule can go once
// the project builds with a compiler that destroys those temporaries once (the ASan build shows it: a double
// free in the IPC and update tests).
template <class F>
Task<std::invoke_result_t<F&>> run_blocking(std::shared_ptr<TaskRuntime> runtime, F fn) {
  using R = std::invoke_result_t<F&>;
  auto resume_on = co_await boost::asio::this_coro::executor;
  if constexpr (std::is_void_v<R>) {
    auto initiation = [runtime, resume_on](auto handler, F f) {
      runtime->submit_blocking([handler = std::move(handler), f = std::move(f), resume_on]() mutable {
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
    auto initiation = [runtime, resume_on](auto handler, F f) {
      runtime->submit_blocking([handler = std::move(handler), f = std::move(f), resume_on]() mutable {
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

// Starts an operation that answers later through a completion, and resumes the calling coroutine on its own
// executor with the answer. No thread waits meanwhile: the coroutine stays suspended until the completion is
// called, from whatever thread the operation answers on. `start` is called at once, on the calling coroutine's
// thread, with the completion; the operation must call it exactly once. One that is dropped unanswered leaves
// the coroutine suspended until its runtime ends. Name `start` before the co_await (see run_blocking).
template <class T, class Start>
Task<T> await_completion(Start start) {
  auto resume_on = co_await boost::asio::this_coro::executor;
  auto initiation = [resume_on](auto handler, Start s) {
    s(Completion<T>([handler = std::move(handler), resume_on](T answer) mutable {
      // The answer travels in an optional (see run_blocking) and moves to the coroutine's side.
      boost::asio::post(resume_on,
                        [handler = std::move(handler), answer = std::optional<T>(std::move(answer))]() mutable {
                          std::move(handler)(std::move(answer));
                        });
    }));
  };
  auto slot = co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(std::optional<T>)>(
      std::move(initiation), boost::asio::use_awaitable, std::move(start));
  co_return std::move(*slot);
}

// A task that is done at once with `value` (for a command whose arguments already decided its answer).
template <class T>
Task<T> ready(T value) {
  co_return std::move(value);
}

}  // namespace quorval::tasks
