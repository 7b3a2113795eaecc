#include "sidecar/connection.hpp"

#include <optional>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/util/fmt.hpp"
#include "platform/util/json.hpp"
#include "sidecar/detail.hpp"

namespace quorval::sidecar {
namespace {

namespace asio = boost::asio;

constexpr std::string_view kRuntimeStopped = "quorval-runtime was stopped";
constexpr std::string_view kSupervisorGone = "sidecar supervisor stopped";
constexpr std::string_view kStillStarting = "quorval-runtime is still starting after {}s";

// The answer for a status that is not Starting.
Result<HostRuntimeConnection> answer(SidecarStatus status) {
  if (auto* ready = std::get_if<Ready>(&status)) return HostRuntimeConnection{ready->port, std::move(ready->token)};
  if (auto* failed = std::get_if<Failed>(&status)) return err(std::move(failed->message));
  return err(std::string(kRuntimeStopped));
}

// The wait itself, run on a strand of the caller's executor: the status wait and the timer race in one
// parallel group, whose completions and cancellations must not run at the same time.
asio::awaitable<std::optional<Result<HostRuntimeConnection>>> wait_for_status(StatusReceiver receiver,
                                                                               std::chrono::steady_clock::duration limit) {
  const auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, limit);
  while (true) {
    auto status = receiver.read_and_mark_seen();
    if (!is_starting(status)) co_return answer(std::move(status));

    // Named before the co_await (the g++ 12 fault described at tasks::run_blocking).
    auto group = asio::experimental::make_parallel_group(receiver.async_changed(executor, asio::deferred),
                                                         timer.async_wait(asio::deferred));
    const auto one = asio::experimental::wait_for_one();
    auto [order, changed_error, closed, timer_error] = co_await group.async_wait(one, asio::use_awaitable);
    (void)changed_error;
    (void)timer_error;
    if (order[0] == 1) {
      co_return Result<HostRuntimeConnection>(err(format(kStillStarting, detail::seconds_text(limit))));
    }
    if (closed) co_return Result<HostRuntimeConnection>(err(std::string(kSupervisorGone)));
  }
}

}  // namespace

void to_json(Json& json, const HostRuntimeConnection& connection) {
  json = Json::object();
  json["port"] = connection.port;
  json["token"] = connection.token;
}

asio::awaitable<Result<HostRuntimeConnection>> runtime_connection(SidecarSupervisor sidecar,
                                                                  std::chrono::steady_clock::duration limit) {
  auto receiver = sidecar.subscribe();
  sidecar = SidecarSupervisor();  // the wait must not keep the supervisor alive
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  auto result = co_await asio::co_spawn(strand, wait_for_status(std::move(receiver), limit), asio::use_awaitable);
  co_return std::move(*result);
}

}  // namespace quorval::sidecar
