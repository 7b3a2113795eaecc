// Waiting for a condition in tests: the one polling loop, so no test sleeps a fixed time or writes its own.
#pragma once

#include <chrono>
#include <thread>

namespace quorval::test {

// Asks `condition` until it is true or `timeout` has passed, pausing `interval` between two questions; true
// when it became true. The condition is asked once more at the deadline, so a slow machine that wakes late
// still sees a condition that came true meanwhile. A condition may itself wait (for a request, a process):
// the pause then only spaces out the questions.
template <class Condition>
bool eventually(Condition condition, std::chrono::milliseconds timeout,
                std::chrono::milliseconds interval = std::chrono::milliseconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (condition()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(interval, deadline - now));
  }
}

}  // namespace quorval::test
