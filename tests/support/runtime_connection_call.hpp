// Calls the runtime_connection command body from a test, on any executor, and hands its answer over as a
// future. The call holds the supervisor handle only as long as the command itself does.
#pragma once

#include <chrono>
#include <future>
#include <memory>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "sidecar/connection.hpp"

namespace quorval::test {

using ConnectionAnswer = Result<sidecar::HostRuntimeConnection>;

template <class Executor>
std::future<ConnectionAnswer> call_runtime_connection(
    const Executor& executor, sidecar::SidecarSupervisor sidecar,
    std::chrono::steady_clock::duration limit = sidecar::kRuntimeConnectionWait) {
  auto promise = std::make_shared<std::promise<ConnectionAnswer>>();
  auto future = promise->get_future();
  boost::asio::co_spawn(
      executor,
      [sidecar = std::move(sidecar), limit, promise]() mutable -> boost::asio::awaitable<void> {
        promise->set_value(co_await sidecar::runtime_connection(std::move(sidecar), limit));
      },
      boost::asio::detached);
  return future;
}

// The answer, or the error "no answer" when none came within `limit`.
inline ConnectionAnswer answer_within(std::future<ConnectionAnswer>& call, std::chrono::milliseconds limit) {
  if (call.wait_for(limit) != std::future_status::ready) return err("no answer");
  return call.get();
}

}  // namespace quorval::test
