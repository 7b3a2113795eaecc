/*
 * Tests how the runtime program is found and started. find_runtime takes the environment
 * variable's value whenever it is given; otherwise it looks for quorval-runtime beside the shell's
 * own executable. launch_runtime turns a missing or unstartable program into a Failed status plus
 * a notice line. Notices keeps every line passed to its sink, so tests can compare the exact text.
 * The last test pins the launch values and supervisor timings that a found runtime gets.
 */
#include <filesystem>

#include <gtest/gtest.h>

#include "sidecar/launch.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {

using namespace quorval::sidecar;
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// This text is expected both after the notice prefix and as the Failed status.
constexpr const char* kNotFound =
    "quorval-runtime not found: build it (cmake --build build/run --target quorval-runtime) or set "
    "QUORVAL_RUNTIME_BIN";

struct Notices {
  std::vector<std::string> lines;
  // The sink captures this, so the Notices object must outlive every use of the returned function.
  NoticeSink sink() {
    return [this](std::string_view line) { lines.emplace_back(line); };
  }
};

TEST(FindRuntime, takes_the_variable_unchecked_when_set_even_empty) {
  // This path is ignored whenever the variable is set.
  const Result<fs::path> own = fs::path("/nowhere/quorval-desktop");
  EXPECT_EQ(find_runtime(std::string("/does/not/exist"), own), "/does/not/exist");
  // An empty value still counts as a set variable, so it is returned as is and no search follows.
  EXPECT_EQ(find_runtime(std::string(""), own), "");
  // Invalid UTF-8 bytes pass through, and an error for the own path is not looked at when the
  // variable is set.
  EXPECT_EQ(find_runtime(std::string("/a/\xFF"), err("no exe")), "/a/\xFF");
}

TEST(FindRuntime, looks_beside_the_shell_for_a_regular_file_following_links) {
  TempDir dir;
  const auto shell = dir / "bin/quorval-desktop";
  // At this point only the shell exists, with no runtime beside it.
  dir.write("bin/quorval-desktop", "");
  EXPECT_EQ(find_runtime(std::nullopt, shell), std::nullopt);

  // A directory under the runtime's name must not count as the runtime.
  fs::create_directory(dir / "bin/quorval-runtime");
  EXPECT_EQ(find_runtime(std::nullopt, shell), std::nullopt) << "a directory is not the runtime";
  fs::remove(dir / "bin/quorval-runtime");

  dir.write("real/runtime", "", true);
  // A link to an existing regular file counts, and the link's own path is returned, not its
  // target.
  fs::create_symlink(dir / "real/runtime", dir / "bin/quorval-runtime");
  EXPECT_EQ(find_runtime(std::nullopt, shell), (dir / "bin/quorval-runtime").string());

  // Removing the target turns the link into a dangling one.
  fs::remove(dir / "real/runtime");
  EXPECT_EQ(find_runtime(std::nullopt, shell), std::nullopt) << "a dangling link is not the runtime";
  // With an error in place of the own path there is nowhere to look, so nothing is found.
  EXPECT_EQ(find_runtime(std::nullopt, err("unknown")), std::nullopt);
}

TEST(LaunchRuntime, without_a_runtime_says_how_to_get_one_and_never_starts) {
  TempDir dir;
  Notices notices;
  // There is no variable and no runtime beside the given shell path, so the supervisor is created
  // already Failed.
  auto sidecar = launch_runtime(std::nullopt, dir / "quorval-desktop", notices.sink());
  // The notice carries the shell's bracketed prefix; the status holds the bare text.
  EXPECT_EQ(notices.lines, std::vector<std::string>{std::string("[quorval-desktop] ") + kNotFound});
  EXPECT_EQ(sidecar.status(), SidecarStatus(Failed{kNotFound}));
  // An empty launch config, zero restarts and generation 0 show that nothing was launched.
  EXPECT_TRUE(sidecar.record().launch.program.empty());
  EXPECT_TRUE(sidecar.record().launch.args.empty());
  EXPECT_EQ(sidecar.record().launch.max_restarts, 0u);
  EXPECT_EQ(sidecar.record().generation.load(), 0u);
  // The stop at exit replaces the Failed status.
  stop(sidecar, kExitGrace);
  EXPECT_EQ(sidecar.status(), SidecarStatus(Stopped{}));
}

TEST(LaunchRuntime, tries_a_path_from_the_variable_and_reports_why_it_could_not_start) {
  struct Case {
    std::string value;
    std::string notice;
    std::string failure;
  };
  // The empty value is tried like any other path, and it fails with the start error, not with the
  // not-found text.
  const Case cases[] = {
      {"/does/not/exist", "[quorval-desktop] runtime /does/not/exist",
       "could not start /does/not/exist: No such file or directory"},
      {"", "[quorval-desktop] runtime ", "could not start : No such file or directory"},
      {"/does/not/\xFFx", "[quorval-desktop] runtime /does/not/\xEF\xBF\xBDx",
       "could not start /does/not/\xEF\xBF\xBDx: No such file or directory"},
  };
  for (const auto& c : cases) {
    Notices notices;
    // With the variable set the own-path argument is not used, so an error is passed in its place.
    auto sidecar = launch_runtime(c.value, err("unused"), notices.sink());
    EXPECT_EQ(notices.lines, std::vector<std::string>{c.notice});
    EXPECT_EQ(sidecar.status(), SidecarStatus(Failed{c.failure}));
    // A references count of 1 means only this handle holds the supervisor.
    EXPECT_EQ(sidecar.references(), 1) << "a failed start leaves no thread behind";
  }
}

TEST(LaunchRuntime, reports_a_file_that_is_not_executable) {
  TempDir dir;
  // The false argument leaves the script without execute permission, so starting it fails.
  const auto file = dir.write("quorval-runtime", "#!/bin/sh\n", false);
  Notices notices;
  auto sidecar = launch_runtime(file.string(), err("unused"), notices.sink());
  // The failure text is the path followed by the system's text for the start error.
  EXPECT_EQ(sidecar.status(), SidecarStatus(Failed{"could not start " + file.string() + ": Permission denied"}));
}

TEST(LaunchRuntime, found_runtimes_get_the_product_launch_values) {
  const auto launch = found_launch_config("/opt/quorval/quorval-runtime");
  EXPECT_EQ(launch.program, "/opt/quorval/quorval-runtime");
  // A found runtime is always run with these three arguments and no extra environment.
  EXPECT_EQ(launch.args, (std::vector<std::string>{"serve", "--port", "0"}));
  EXPECT_TRUE(launch.envs.empty());
  EXPECT_EQ(launch.ready_timeout, std::chrono::seconds(60));
  // Five restarts matches the product RestartPolicy used in restart_test.
  EXPECT_EQ(launch.max_restarts, 5u);
  // Default-constructed timings hold the product values.
  const SupervisorTimings product;
  EXPECT_EQ(product.exit_poll, std::chrono::milliseconds(200));
  EXPECT_EQ(product.backoff_unit, std::chrono::milliseconds(500));
  EXPECT_EQ(product.restart_window, std::chrono::seconds(600));
  EXPECT_EQ(product.stop_poll, std::chrono::milliseconds(25));
}

}  // namespace
}  // namespace quorval::test
