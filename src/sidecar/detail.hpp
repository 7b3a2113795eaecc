// Helpers shared by the supervisor's own files; not for its users.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "sidecar/supervisor.hpp"

namespace quorval::sidecar::detail {

// Sleeps `duration` on the calling thread, or less when the supervisor is stopping or, with a non-zero
// `generation`, when a newer start has begun. Neither of those needs the rest of the sleep.
void rest(SupervisorRecord& record, Clock::duration duration, std::uint64_t generation = 0);

// A duration in the supervisor's messages: whole seconds as the product's values have them ("60"), and the
// milliseconds of a shorter configuration after a point ("0.25") rather than a misleading "0".
std::string seconds_text(Clock::duration duration);

// Wakes every sleeper of `rest` to look again.
void wake_sleepers(SupervisorRecord& record);

// Starts a detached thread with a kernel name of at most 15 characters. False when it could not be
// started. The body must not throw; anything it throws anyway is dropped at the thread's edge.
bool start_detached_thread(const char* kernel_name, std::function<void()> body);

}  // namespace quorval::sidecar::detail
