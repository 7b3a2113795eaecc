// Callables that run once and may own move-only state (a reply handle, a coroutine's completion handler), so
// they are moved, never copied: a job handed to a thread, and a completion that an operation answering later
// calls with its answer.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace quorval {

template <class... Args>
class Once {
 public:
  Once() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Once>>>
  Once(F fn) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::move(fn))) {}  // NOLINT: implicit by design

  // Whether it is still to run.
  explicit operator bool() const { return impl_ != nullptr; }

  // Runs the function, which goes with the call: it runs only once, and what it owns is released on the
  // thread that ran it.
  void operator()(Args... args) {
    auto impl = std::move(impl_);
    impl->run(std::move(args)...);
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run(Args... args) = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F f) : fn(std::move(f)) {}
    void run(Args... args) override { fn(std::move(args)...); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

// What an operation that answers later calls, once, with its answer.
template <class T>
using Completion = Once<T>;

}  // namespace quorval
