// A completion: what an operation that answers later calls, once, with its answer. It may own move-only state
// (a coroutine's completion handler), so it is moved, never copied.
#pragma once

#include <memory>
#include <type_traits>
#include <utility>

namespace quorval {

template <class T>
class Completion {
 public:
  Completion() = default;
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Completion>>>
  Completion(F fn) : impl_(std::make_unique<Impl<std::decay_t<F>>>(std::move(fn))) {}  // NOLINT: implicit by design

  // Whether the answer is still to be given.
  explicit operator bool() const { return impl_ != nullptr; }

  // Gives the answer. The function goes before it runs, so a completion can answer only once, and what it owns
  // is released on the thread that answers.
  void operator()(T answer) {
    auto impl = std::move(impl_);
    impl->run(std::move(answer));
  }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void run(T answer) = 0;
  };
  template <class F>
  struct Impl final : Base {
    explicit Impl(F f) : fn(std::move(f)) {}
    void run(T answer) override { fn(std::move(answer)); }
    F fn;
  };
  std::unique_ptr<Base> impl_;
};

}  // namespace quorval
