// The fault run: a thousand starts of a runtime that exits at once, every other one leaving a child that holds
// its output, then the stop that closing the window makes. Nothing of them may be left: no thread,
// descriptor, process or memory beyond what a single such start left.
#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "sidecar/supervisor.hpp"
#include "support/eventually.hpp"
#include "support/fake_runtime.hpp"
#include "support/footprint.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {

using namespace quorval::sidecar;
namespace {

using namespace std::chrono_literals;

// Threads of this process that carry the name of one of a start's threads.
std::size_t supervisor_threads() {
  const auto names = test::thread_names();
  std::size_t n = 0;
  for (const char* own : {kStdoutThreadKernelName, kReadyThreadKernelName, kWaitThreadKernelName}) n += names.count(own);
  return n;
}

struct Footprint {
  std::size_t threads = 0;
  std::size_t descriptors = 0;
  std::size_t heap = 0;
};

std::vector<pid_t> pids_in(const std::filesystem::path& file) {
  std::vector<pid_t> pids;
  std::istringstream in(test::read_file(file));
  for (pid_t pid; in >> pid;) pids.push_back(pid);
  return pids;
}

class FaultRun : public testing::Test {
 protected:
  static void SetUpTestSuite() { test::adopt_orphans(); }

  // Runs `starts` starts of the runtime (each exit restarts it at once, the last gives up), then stops the
  // supervisor as the window's close does, lets go of it and waits until its threads have ended and the
  // processes the runtime left are reaped. Answers what is left in this process.
  Footprint run(std::size_t starts) {
    SupervisorTimings timings;
    timings.exit_poll = 1ms;
    timings.backoff_unit = 0ms;
    const auto max_restarts = static_cast<std::uint32_t>(starts - 1);
    auto sidecar = SidecarSupervisor::create(LaunchConfig{runtime_.path().string(), {"serve", "--port", "0"}, {}, 30s, max_restarts},
                                             Starting{}, timings, [](std::string_view) {});
    spawn_runtime(sidecar);
    EXPECT_TRUE(test::eventually([&] { return std::holds_alternative<Failed>(sidecar.status()); }, 300s))
        << describe(sidecar.status());
    EXPECT_TRUE(test::eventually([&] { return runtime_.starts().size() >= starts; }, 20s)) << runtime_.starts().size();
    stop(sidecar, kExitGrace);
    EXPECT_EQ(sidecar.status(), SidecarStatus(Stopped{}));
    EXPECT_TRUE(test::eventually([&] { return sidecar.references() == 1; }, 20s)) << "threads of the supervisor still run";
    sidecar = SidecarSupervisor();

    std::vector<pid_t> runtimes = runtime_.starts();
    EXPECT_TRUE(test::eventually([&] { return test::reap_ended_orphans(runtimes).empty(); }, 20s))
        << "a process is left";
    for (pid_t pid : pids_in(dir_ / "children")) EXPECT_FALSE(test::process_alive(pid)) << "the runtime's child " << pid;
    EXPECT_TRUE(test::eventually([] { return supervisor_threads() == 0; }, 20s)) << supervisor_threads();
    return Footprint{test::thread_names().size(), test::open_descriptors().size(), test::heap_in_use()};
  }

  test::TempDir dir_;
  // Every other start leaves a child that holds its output; the first one does.
  test::FakeRuntime runtime_{dir_, "quorval-runtime",
                             "if [ -s \"$dir/plain\" ]; then : > \"$dir/plain\"; else\n"
                             "  echo x > \"$dir/plain\"; sleep 600 &\n  echo $! >> \"$dir/children\"\nfi\nexit 1"};
};

TEST_F(FaultRun, a_thousand_dead_starts_leave_nothing_beyond_what_one_left) {
  const Footprint one = run(1);
  const Footprint thousand = run(1000);
  EXPECT_EQ(runtime_.starts().size(), 1001u);
  EXPECT_EQ(thousand.threads, one.threads);
  EXPECT_EQ(thousand.descriptors, one.descriptors);
  // Per start, even a lost reader buffer or thread record would add up to far more than this.
  EXPECT_LT(thousand.heap, one.heap + 64 * 1024) << "heap grew by " << (thousand.heap - one.heap) << " bytes";
}

}  // namespace
}  // namespace quorval::test
