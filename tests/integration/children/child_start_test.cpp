// Every child of the shell (the runtime, the desktop's URL handler, the package tool through pkexec, the
// restarted instance) starts with default signal handling, an empty signal mask and descriptors 0 to 2
// only, although the shell ignores SIGPIPE (and here SIGHUP, as under nohup), the starting thread blocks a
// signal and the shell holds descriptors without close-on-exec.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/components/updater/install.hpp"
#include "platform/components/updater/restart.hpp"
#include "platform/components/opener/desktop_opener.hpp"
#include "sidecar/supervisor.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kReportVariable = "QUORVAL_PROBE_REPORT";
const std::string kProbe = CHILD_PROBE;

// Signals 32 and 33 are the C library's own, hidden from every program built on it; its posix_spawn leaves
// them ignored in the child, as it must not run the parent's handlers there, and no request can change that.
constexpr std::uint64_t kLibcSignals = (std::uint64_t{1} << 31) | (std::uint64_t{1} << 32);

struct Report {
  std::uint64_t ignored = ~std::uint64_t{0};
  std::uint64_t blocked = ~std::uint64_t{0};
  std::string fds;
};

// Reads the probe's line: "ignored=<hex> blocked=<hex> fds=<list>".
Report read_report(const std::filesystem::path& file) {
  Report r;
  std::istringstream in(test::read_file(file));
  for (std::string field; in >> field;) {
    const auto eq = field.find('=');
    const auto name = field.substr(0, eq), value = field.substr(eq + 1);
    if (name == "ignored") r.ignored = std::stoull(value, nullptr, 16);
    if (name == "blocked") r.blocked = std::stoull(value, nullptr, 16);
    if (name == "fds") r.fds = value;
  }
  return r;
}

// Starts the probe the way one part of the shell starts its program; the probe reports to `report`, which
// is also in the environment while the starter runs.
using Starter = std::function<void(const std::filesystem::path& report)>;

struct Case {
  const char* name;
  Starter start;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class ChildStart : public testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    // As the shell's entry does: descriptors 0 to 2 open, so the stray ones below land above them.
    for (int fd = 0; fd <= 2; ++fd) {
      if (fcntl(fd, F_GETFD) < 0) {
        ASSERT_EQ(open("/dev/null", O_RDWR), fd);
      }
    }
    old_pipe_ = signal(SIGPIPE, SIG_IGN);
    old_hangup_ = signal(SIGHUP, SIG_IGN);
    sigset_t usr2;
    sigemptyset(&usr2);
    sigaddset(&usr2, SIGUSR2);
    pthread_sigmask(SIG_BLOCK, &usr2, &old_mask_);
    stray_file_ = open("/dev/null", O_RDONLY);
    ASSERT_EQ(pipe(stray_pipe_), 0);
  }
  void TearDown() override {
    close(stray_file_);
    close(stray_pipe_[0]);
    close(stray_pipe_[1]);
    pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
    signal(SIGPIPE, old_pipe_);
    signal(SIGHUP, old_hangup_);
    unsetenv(kReportVariable);
  }

  test::TempDir dir_;

 private:
  sighandler_t old_pipe_ = SIG_DFL, old_hangup_ = SIG_DFL;
  sigset_t old_mask_;
  int stray_file_ = -1;
  int stray_pipe_[2] = {-1, -1};
};

TEST_P(ChildStart, starts_with_default_signals_an_empty_mask_and_only_its_standard_descriptors) {
  const auto report = dir_ / "report";
  setenv(kReportVariable, report.c_str(), 1);
  GetParam().start(report);
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(report); }, 20s));
  const Report seen = read_report(report);
  EXPECT_EQ(seen.ignored & ~kLibcSignals, 0u) << "ignored signals: " << std::hex << seen.ignored;
  EXPECT_EQ(seen.blocked, 0u) << "blocked signals: " << std::hex << seen.blocked;
  EXPECT_EQ(seen.fds, "0,1,2");
}

void start_runtime(const std::filesystem::path& report) {
  auto sidecar = sidecar::SidecarSupervisor::create(
      sidecar::LaunchConfig{kProbe, {"serve", "--port", "0"}, {{kReportVariable, report.string()}}, 30s, 0},
      sidecar::Starting{}, {}, [](std::string_view) {});
  sidecar::spawn_runtime(sidecar);
  ASSERT_TRUE(test::eventually([&] { return std::filesystem::exists(report); }, 20s));
  sidecar::stop(sidecar, sidecar::kExitGrace);
}

void open_url(const std::filesystem::path&) {
  auto opened = platform::DesktopOpener(kProbe).open_url("https://quorval.test/");
  ASSERT_TRUE(opened.ok()) << opened.error_text();
}

void install_with_package_tool(const std::filesystem::path& report) {
  // The probe stands in for pkexec, which would run dpkg.
  const std::string package = "!<arch>\n";
  auto installed = updater::install_package(
      {reinterpret_cast<const std::uint8_t*>(package.data()), package.size()},
      {.kind = updater::PackageKind::Deb, .as_root = false, .pkexec = kProbe, .temp_parent = report.parent_path()});
  ASSERT_TRUE(installed.ok()) << installed.error_text();
}

void restart(const std::filesystem::path& report) {
  auto started = updater::start_instance({kProbe, {}, {std::string(kReportVariable) + "=" + report.string()}});
  ASSERT_TRUE(started.ok()) << started.error_text();
}

INSTANTIATE_TEST_SUITE_P(Starters, ChildStart,
                         testing::Values(Case{"TheRuntime", start_runtime}, Case{"TheUrlHandler", open_url},
                                         Case{"ThePackageTool", install_with_package_tool},
                                         Case{"TheRestartedInstance", restart}),
                         [](const testing::TestParamInfo<Case>& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace quorval::test
