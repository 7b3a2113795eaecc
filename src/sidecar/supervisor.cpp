#include "sidecar/supervisor.hpp"

#include <pthread.h>
#include <unistd.h>

#include <thread>

#include "sidecar/detail.hpp"

namespace quorval::sidecar {

NoticeSink stderr_notices() {
  return [](std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    // One write per notice, so lines of several threads do not interleave.
    (void)write_all(STDERR_FILENO, text);
  };
}

SidecarSupervisor SidecarSupervisor::create(LaunchConfig launch, SidecarStatus initial, SupervisorTimings timings,
                                            NoticeSink notice) {
  if (!notice) notice = stderr_notices();
  return SidecarSupervisor(
      std::make_shared<SupervisorRecord>(std::move(launch), std::move(initial), std::move(timings), std::move(notice)));
}

void publish_status(const SidecarSupervisor& sidecar, SidecarStatus status, std::uint64_t generation) {
  auto& r = sidecar.record();
  if (std::holds_alternative<Stopped>(status)) {
    r.status.send(std::move(status));
    return;
  }
  // The stop sets `stopping` before it publishes Stopped, and that publication takes the channel's lock too:
  // a status allowed here lands before it, one refused would have landed after it.
  (void)r.status.send_if(
      [&r, generation] { return !r.stopping.load() && (generation == 0 || r.generation.load() == generation); },
      std::move(status));
}

namespace detail {

std::string seconds_text(Clock::duration duration) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  std::string text = std::to_string(ms / 1000);
  if (const auto rest = ms % 1000; rest != 0) {
    std::string fraction = std::to_string(1000 + rest).substr(1);
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text;
}

void rest(SupervisorRecord& record, Clock::duration duration, std::uint64_t generation) {
  const auto deadline = Clock::now() + duration;
  std::unique_lock lock(record.wake_mutex);
  record.wake.wait_until(lock, deadline, [&] {
    return record.stopping.load() || (generation != 0 && record.generation.load() != generation);
  });
}

void wake_sleepers(SupervisorRecord& record) {
  // Taking the lock orders the flag's change before a sleeper's check of it.
  { std::lock_guard lock(record.wake_mutex); }
  record.wake.notify_all();
}

bool start_detached_thread(const char* kernel_name, std::function<void()> body) {
  try {
    std::thread thread([kernel_name, body = std::move(body)]() noexcept {
      pthread_setname_np(pthread_self(), kernel_name);
      try {
        body();
      } catch (...) {
        // A supervisor thread has nobody to report to; its start's other threads carry on.
      }
    });
    thread.detach();
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace detail
}  // namespace quorval::sidecar
