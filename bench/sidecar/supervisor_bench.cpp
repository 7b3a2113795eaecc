// Figures of the runtime supervisor with the product's intervals:
//   1. from a runtime's exit to the status change (goal: within the 200 ms poll plus 20 ms);
//   2. from end of input to `stop` returning, for a runtime that exits at once (goal: one 25 ms poll plus 5 ms);
//   3. 1,000 runtime_connection calls waiting at once on a pool (goal: no threads beyond the pool's, under
//      20 MB more memory, every call answered within 50 ms of the next Ready);
//   4. a runtime that prints 10, 30 and 60 MiB of empty lines before its ready line: from the start to Ready
//      (goal: linear in the output, the reader keeping up with the pipe).
// The runtimes are small sh scripts in a temporary folder.
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/thread_pool.hpp>

#include "sidecar/connection.hpp"
#include "sidecar/supervisor.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorval::sidecar;
using namespace std::chrono_literals;
using Ms = std::chrono::duration<double, std::milli>;

fs::path make_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "quorval-bench.XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  return pattern;
}

fs::path write_script(const fs::path& dir, const std::string& name, const std::string& body) {
  const auto path = dir / name;
  std::ofstream(path) << "#!/bin/sh\necho $$ > \"" << (dir / (name + ".pid")).string() << "\"\n" << body << "\n";
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

pid_t read_pid(const fs::path& file) {
  pid_t pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

template <class Pred>
void spin_until(Pred done) {
  while (!done()) std::this_thread::sleep_for(100us);
}

void summary(const char* what, std::vector<double> ms, const char* goal) {
  std::sort(ms.begin(), ms.end());
  std::printf("%s: n=%zu min %.1f ms, median %.1f ms, max %.1f ms (goal: %s)\n", what, ms.size(), ms.front(),
              ms[ms.size() / 2], ms.back(), goal);
}

long status_field(const char* name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name, 0) == 0) return std::stol(line.substr(std::string(name).size()));
  return -1;
}

LaunchConfig launch_of(const fs::path& program) { return LaunchConfig{program.string(), {}, {}, 60s, 5}; }

// 1. The exit watch polls every 200 ms: the status changes within one poll of the exit.
void exit_to_status(const fs::path& dir) {
  std::vector<double> samples;
  for (int i = 0; i < 20; ++i) {
    const auto fifo = dir / ("exit" + std::to_string(i));
    mkfifo(fifo.c_str(), 0600);
    const auto name = "exit-rt" + std::to_string(i);
    const auto script = write_script(dir, name,
                                     "printf '%s\\n' '{\"event\":\"ready\",\"port\":1,\"token\":\"t\"}'\n"
                                     "read x < \"" + fifo.string() + "\"\nexit 1");
    auto sidecar = SidecarSupervisor::create(launch_of(script), Starting{}, {}, [](std::string_view) {});
    spawn_runtime(sidecar);
    spin_until([&] { return std::holds_alternative<Ready>(sidecar.status()); });
    // The exit instant is taken from a process descriptor of the runtime, which becomes readable when it ends.
    const pid_t pid = read_pid(dir / (name + ".pid"));
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    // Let the exit fall at a random point of the watch's 200 ms cycle.
    std::this_thread::sleep_for(std::chrono::milliseconds(std::rand() % 200));
    int w = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    (void)!write(w, "\n", 1);
    close(w);
    pollfd p{pidfd, POLLIN, 0};
    poll(&p, 1, -1);
    const auto exited = std::chrono::steady_clock::now();
    close(pidfd);
    spin_until([&] { return !std::holds_alternative<Ready>(sidecar.status()); });
    samples.push_back(Ms(std::chrono::steady_clock::now() - exited).count());
    stop(sidecar, kExitGrace);
    spin_until([&] { return sidecar.references() == 1; });
  }
  summary("exit to status change", samples, "<= 220 ms");
}

// 2. A runtime that ends at once on end of input keeps `stop` for about one 25 ms poll.
void stop_of_prompt_runtime(const fs::path& dir) {
  const auto script = write_script(dir, "prompt-rt",
                                   "printf '%s\\n' '{\"event\":\"ready\",\"port\":1,\"token\":\"t\"}'\n"
                                   "while read -r line; do :; done");
  std::vector<double> samples;
  for (int i = 0; i < 30; ++i) {
    auto sidecar = SidecarSupervisor::create(launch_of(script), Starting{}, {}, [](std::string_view) {});
    spawn_runtime(sidecar);
    spin_until([&] { return std::holds_alternative<Ready>(sidecar.status()); });
    const auto begun = std::chrono::steady_clock::now();
    stop(sidecar, kExitGrace);
    samples.push_back(Ms(std::chrono::steady_clock::now() - begun).count());
    spin_until([&] { return sidecar.references() == 1; });
  }
  summary("end of input to stop returning", samples, "<= 30 ms");
}

// 3. Waiting calls suspend on the status channel and hold no thread.
void many_waiting_calls() {
  constexpr int kCalls = 1000;
  constexpr int kPoolThreads = 4;
  boost::asio::thread_pool pool(kPoolThreads);
  // Let the pool's threads start before counting.
  std::this_thread::sleep_for(50ms);
  const long threads_before = status_field("Threads:");
  const long rss_before = status_field("VmRSS:");

  auto sidecar = SidecarSupervisor::create(LaunchConfig{}, Starting{}, {}, [](std::string_view) {});
  std::vector<std::chrono::steady_clock::time_point> answered(kCalls);
  std::atomic<int> done{0}, correct{0};
  for (int i = 0; i < kCalls; ++i) {
    boost::asio::co_spawn(
        pool,
        [sidecar, i, &answered, &done, &correct]() mutable -> boost::asio::awaitable<void> {
          auto answer = co_await runtime_connection(std::move(sidecar));
          answered[i] = std::chrono::steady_clock::now();
          if (answer.ok() && answer->port == 4242) ++correct;
          ++done;
        },
        boost::asio::detached);
  }
  std::this_thread::sleep_for(500ms);  // every call is waiting now
  const long threads_waiting = status_field("Threads:");
  const long rss_waiting = status_field("VmRSS:");

  const auto published = std::chrono::steady_clock::now();
  publish_status(sidecar, Ready{4242, "token"});
  spin_until([&] { return done.load() == kCalls; });
  double worst = 0;
  for (auto t : answered) worst = std::max(worst, Ms(t - published).count());
  pool.join();

  std::printf("1000 waiting runtime_connection calls: threads %ld -> %ld (pool of %d), memory +%.1f MB, "
              "%d correct answers, last answer %.1f ms after Ready (goals: no extra thread, < 20 MB, <= 50 ms)\n",
              threads_before, threads_waiting, kPoolThreads, (rss_waiting - rss_before) / 1024.0, correct.load(),
              worst);
}

// 4. The stdout reader's cost is linear in the output: empty lines by the million before the ready line.
// The floor is the same output written to /dev/null.
void many_empty_lines(const fs::path& dir) {
  for (const int mib : {10, 30, 60}) {
    const std::string produce = "head -c " + std::to_string(mib << 20) + " /dev/zero | tr '\\0' '\\n'";
    std::vector<double> floor;
    for (int i = 0; i < 5; ++i) {
      const auto begun = std::chrono::steady_clock::now();
      auto run = quorval::spawn({.program = "/bin/sh", .args = {"-c", produce}, .standard_output = quorval::Stream::Null});
      if (!run.ok() || !run->child.wait().ok()) std::abort();
      floor.push_back(Ms(std::chrono::steady_clock::now() - begun).count());
    }
    summary((std::to_string(mib) + " MiB of empty lines to /dev/null (floor)").c_str(), floor, "-");
    const auto script = write_script(dir, "chatty-rt" + std::to_string(mib), produce + "\n"
                                     "printf '%s\\n' '{\"event\":\"ready\",\"port\":1,\"token\":\"t\"}'\n"
                                     "while read -r line; do :; done");
    std::vector<double> samples;
    for (int i = 0; i < 5; ++i) {
      auto sidecar = SidecarSupervisor::create(launch_of(script), Starting{}, {}, [](std::string_view) {});
      const auto begun = std::chrono::steady_clock::now();
      spawn_runtime(sidecar);
      spin_until([&] { return std::holds_alternative<Ready>(sidecar.status()); });
      samples.push_back(Ms(std::chrono::steady_clock::now() - begun).count());
      stop(sidecar, kExitGrace);
      spin_until([&] { return sidecar.references() == 1; });
    }
    const std::string what = std::to_string(mib) + " MiB of empty lines, start to Ready";
    summary(what.c_str(), samples, "linear in the size");
  }
}

}  // namespace

int main() {
  const auto dir = make_temp_dir();
  many_waiting_calls();
  stop_of_prompt_runtime(dir);
  exit_to_status(dir);
  many_empty_lines(dir);
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return 0;
}
