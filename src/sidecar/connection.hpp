// The body of the IPC command runtime_connection: where the runtime listens and which token it wants.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "platform/util/json_fwd.hpp"
#include "platform/util/result.hpp"
#include "sidecar/supervisor.hpp"

namespace quorval::sidecar {

// The successful answer: {"port":..,"token":".."}, in that order.
struct HostRuntimeConnection {
  std::uint16_t port = 0;
  std::string token;
  friend bool operator==(const HostRuntimeConnection&, const HostRuntimeConnection&) = default;
};

void to_json(Json& json, const HostRuntimeConnection& connection);

// How long a call waits while the runtime is starting.
inline constexpr std::chrono::seconds kRuntimeConnectionWait{90};

// Answers with the port and token of the Ready status; while the status is Starting, waits for it to change,
// up to `limit` in all. Errors: a Failed status's message, "quorval-runtime was stopped", "sidecar supervisor
// stopped" (the supervisor is gone) and "quorval-runtime is still starting after {}s".
//
// Runs on any executor. The wait suspends the coroutine and holds no thread; any number of calls may wait
// at once. The call keeps no reference to the supervisor while it waits, so it sees the supervisor go.
boost::asio::awaitable<Result<HostRuntimeConnection>> runtime_connection(
    SidecarSupervisor sidecar, std::chrono::steady_clock::duration limit = kRuntimeConnectionWait);

}  // namespace quorval::sidecar
