// A real update between two installed releases (CMakeLists.txt beside this file tells what the releases are).
// The Debian package of the current release is installed with dpkg and its shell started from the installed
// command on a display of the test's own. It finds the next release on an HTTPS server on 127.0.0.1 (a
// certificate made at test time; packages signed at test time with the minisign tool), downloads it and installs it
// through update_install, which as root runs dpkg itself; the runtime beside it hears of the update, and the next
// release starts from the installed path and answers its version. A package whose signature fails leaves the
// installed release as it was. Every test removes the package again, also when it fails.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/util/json.hpp"
#include "support/driven_shell.hpp"
#include "support/eventually.hpp"
#include "support/fake_runtime.hpp"
#include "support/https_server.hpp"
#include "support/signing.hpp"

namespace quorval::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Route = HttpsServer::Route;

const fs::path kReleases = QUORVAL_RELEASES_DIR;
const std::string kCurrent = QUORVAL_RELEASE_CURRENT, kCurrentDeb = QUORVAL_RELEASE_CURRENT_DEB;
const std::string kNext = QUORVAL_RELEASE_NEXT, kNextDeb = QUORVAL_RELEASE_NEXT_DEB;
const std::string kPackage = "quorval-desktop";
const std::string kShell = "/usr/libexec/quorval-desktop/quorval-desktop";
const std::string kRuntime = "/usr/libexec/quorval-desktop/quorval-runtime";
const std::string kCommand = "/usr/bin/quorval-desktop";
// The runtime the releases carry; an installation whose runtime is this file was left by an interrupted run.
const fs::path kReleasesRuntime = fs::path(QUORVAL_SOURCE_DIR) / "tests/support/driven_runtime";
// Held by every test run on this machine that installs the package, whatever its build folder.
const fs::path kMachineLock =
    fs::path(fs::is_directory("/run/lock") ? "/run/lock" : "/tmp") / "quorval-desktop-package-tests.lock";

Json value(Json v) { return Json{{"value", std::move(v)}}; }
Json error(const std::string& text) { return Json{{"error", text}}; }

// The Debian package that scripts/package made of a release ("current" or "next").
fs::path release_package(const std::string& release) {
  for (const auto& entry : fs::directory_iterator(kReleases / release))
    if (entry.path().extension() == ".deb") return entry.path();
  throw std::runtime_error("no Debian package in " + (kReleases / release).string());
}

// Runs dpkg with these arguments and answers its exit code and what it said. The database may be locked for a
// moment by a package tool of someone else's; that is waited out.
CommandResult dpkg(std::vector<std::string> args) {
  args.insert(args.begin(), {"sh", "-c", "exec /usr/bin/dpkg \"$@\" 2>&1", "dpkg"});
  auto env = inherited_environment();
  env["DEBIAN_FRONTEND"] = "noninteractive";
  CommandResult r;
  eventually(
      [&] {
        r = run_command(args, env, 120s);
        return r.exit_code == 0 || r.output.find("locked") == std::string::npos;
      },
      120s, 500ms);
  return r;
}

// The installed version of the package, or nothing when it is not installed.
std::optional<std::string> installed_version() {
  auto r = run_command({"sh", "-c", "exec dpkg-query -W -f='${Status}|${Version}' \"$0\" 2>/dev/null", kPackage},
                       inherited_environment());
  const std::string installed = "install ok installed|";
  if (r.exit_code != 0 || r.output.rfind(installed, 0) != 0) return std::nullopt;
  return r.output.substr(installed.size());
}

// The machine-wide lock of the runs of this test: ctest keeps its own tests apart (RESOURCE_LOCK), this keeps
// apart the runs of several build folders on one machine, which share its package database.
class MachineLock {
 public:
  MachineLock() : fd_(::open(kMachineLock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)) {
    if (fd_ < 0) throw std::runtime_error("could not open " + kMachineLock.string());
    bool held = eventually([&] { return ::flock(fd_, LOCK_EX | LOCK_NB) == 0; }, 240s);
    if (!held) throw std::runtime_error("another run of this test held " + kMachineLock.string() + " for 240 s");
  }
  ~MachineLock() { ::close(fd_); }
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

 private:
  int fd_;
};

// Ends and reaps a process of this one's.
void end_child(pid_t pid) {
  ::kill(pid, SIGKILL);
  while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// An installed release: dpkg -i of its package, and dpkg -P of the package when the test ends, however it ends.
class InstalledPackage {
 public:
  explicit InstalledPackage(const fs::path& package) {
    auto r = dpkg({"-i", package.string()});
    EXPECT_EQ(r.exit_code, 0) << r.output;
  }
  ~InstalledPackage() {
    auto r = dpkg({"-P", kPackage});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    EXPECT_FALSE(fs::exists(kShell) || fs::exists(kRuntime) || fs::is_symlink(kCommand));
  }
  InstalledPackage(const InstalledPackage&) = delete;
  InstalledPackage& operator=(const InstalledPackage&) = delete;
};

// The shell that an update restarted: detached from the shell that started it and adopted by this process (see
// adopt_orphans), which ends it when it is still running and reaps it.
class RestartedShell {
 public:
  explicit RestartedShell(pid_t pid) : pid_(pid) {}
  ~RestartedShell() {
    if (!status_) end_child(pid_);
  }
  RestartedShell(const RestartedShell&) = delete;
  RestartedShell& operator=(const RestartedShell&) = delete;

  // Its wait status once it has ended within `limit`.
  std::optional<int> wait_for(std::chrono::milliseconds limit) {
    eventually(
        [&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
          return status_.has_value();
        },
        limit);
    return status_;
  }

 private:
  pid_t pid_;
  std::optional<int> status_;
};

// What dpkg --verify finds changed in the installed package's files since they were installed: nothing, normally.
std::string changed_files() {
  auto r = dpkg({"--verify", kPackage});
  return r.exit_code == 0 ? r.output : "dpkg --verify failed (" + std::to_string(r.exit_code) + "): " + r.output;
}

class InstalledRelease : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "installing the packages with dpkg needs root; CI runs this test as root";
    lock_ = std::make_unique<MachineLock>();
    if (auto version = installed_version()) {
      if (read_file(kRuntime) != read_file(kReleasesRuntime))
        GTEST_SKIP() << kPackage << " " << *version << " is installed on this machine; this test would replace it";
      // A run that was ended before it could remove its package left it behind.
      auto r = dpkg({"-P", kPackage});
      ASSERT_EQ(r.exit_code, 0) << r.output;
    }

    package_ = std::make_unique<InstalledPackage>(release_package("current"));
    ASSERT_EQ(installed_version(), kCurrentDeb);
    // The packages offered are copies, signed beside the server's other files.
    next_ = server_.dir() / "next.deb";
    fs::copy_file(release_package("next"), next_);
    server_.route("/next.deb", Route{.body_file = next_});

    // The restart after an update starts the next release detached from the shell; it becomes this process's.
    adopt_orphans();
    ShellUnderTest::Options options;
    options.executable = kCommand;
    options.env = {{"QUORVAL_TEST_UPDATE_ENDPOINT", server_.url("/latest.json")},
                   {"QUORVAL_TEST_UPDATE_PUBKEY", key_.public_base64},
                   {"QUORVAL_TEST_UPDATE_CA", server_.ca_file().string()},
                   // Straight to the loopback server, whatever proxy the machine's environment names.
                   {"no_proxy", "*"},
                   {"NO_PROXY", "*"}};
    display_ = std::make_unique<XvfbDisplay>();
    bus_ = std::make_unique<DbusSession>();
    shell_ = std::make_unique<DrivenShell>(*display_, *bus_, options, DrivenShell::Runtime::Beside);
    ASSERT_EQ(shell_->page_loads("main"), 1) << shell_->diagnostics();
  }

  void TearDown() override {
    // A restarted shell that a failed test left running is ended before its package is removed.
    for (pid_t pid : child_processes()) {
      std::error_code ec;
      auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
      if (!ec && exe == kShell && (!shell_ || pid != shell_->process().pid())) end_child(pid);
    }
  }

  // Offers the next release's package with this signature (the Base64 form of a minisign signature file), as an
  // entry for Debian packages only.
  void offer_next(const std::string& signature) {
    Json manifest{{"version", kNext},
                  {"pub_date", "2025-03-01T10:00:00Z"},
                  {"platforms", {{"linux-x86_64-deb", {{"signature", signature}, {"url", server_.url("/next.deb")}}}}}};
    server_.route("/latest.json", Route{.body = manifest.dump()});
  }

  Json call(const std::string& command) { return shell_->call("main", command); }

  std::unique_ptr<MachineLock> lock_;
  std::unique_ptr<InstalledPackage> package_;
  HttpsServer server_;
  MinisignKey key_ = make_minisign_key(server_.dir(), "release");
  fs::path next_;
  std::unique_ptr<XvfbDisplay> display_;
  std::unique_ptr<DbusSession> bus_;
  std::unique_ptr<DrivenShell> shell_;
};

TEST_F(InstalledRelease, updates_itself_to_the_next_release_which_starts_from_the_installed_path) {
  offer_next(sign_file(key_, next_));
  EXPECT_EQ(call("plugin:app|version"), value(kCurrent));
  // The offer names Debian packages alone: the installed shell carries the mark of its package.
  EXPECT_EQ(call("update_check"), value(Json{{"version", kNext}, {"notes", nullptr}}));
  EXPECT_EQ(call("update_download"), value(nullptr));

  const pid_t old_shell = shell_->process().pid();
  const int install = shell_->order("main", "update_install");
  auto status = shell_->process().wait_for(120s);
  ASSERT_TRUE(status) << "the shell did not end"
                      << (shell_->answered(install) ? ": update_install answered " + shell_->outcome(install)->dump()
                                                    : "")
                      << "\n"
                      << shell_->diagnostics();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << shell_->diagnostics();

  // The runtime beside the old release heard of the update before it was stopped.
  auto starts = shell_->runtime_starts();
  ASSERT_FALSE(starts.empty());
  EXPECT_EQ(starts[0].path, kRuntime);
  EXPECT_EQ(starts[0].shell, old_shell);
  EXPECT_EQ(shell_->runtime_input(starts[0].pid), "{\"event\":\"updated\"}\n");
  EXPECT_EQ(installed_version(), kNextDeb);
  EXPECT_EQ(changed_files(), "");

  // The next release runs from the installed path, with the runtime beside it, and its page takes orders.
  ASSERT_TRUE(eventually([&] { return shell_->runtime_starts().size() >= 2; }, 60s)) << shell_->diagnostics();
  const auto next_start = shell_->runtime_starts()[1];
  RestartedShell restarted(next_start.shell);
  EXPECT_EQ(next_start.path, kRuntime);
  EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(next_start.shell) + "/exe"), kShell);
  shell_->restarted_as(next_start.shell);
  ASSERT_TRUE(eventually([&] { return shell_->page_loads("main") == 2; }, 60s)) << shell_->diagnostics();
  EXPECT_EQ(call("plugin:app|version"), value(kNext));
  // It is the release on offer, so nothing newer is.
  EXPECT_EQ(call("update_check"), value(nullptr));

  shell_->order("main", "quit");
  auto end = restarted.wait_for(30s);
  ASSERT_TRUE(end) << shell_->diagnostics();
  EXPECT_TRUE(WIFEXITED(*end) && WEXITSTATUS(*end) == 0) << *end;
}

TEST_F(InstalledRelease, stays_as_it_was_when_the_next_releases_signature_fails) {
  const auto other_key = make_minisign_key(server_.dir(), "other");
  const auto other_file = server_.dir().write("other.bin", random_bytes(4096, 3));
  struct Case {
    const char* name;
    std::string signature, text;
  } cases[] = {
      {"a signature of other bytes", sign_file(key_, other_file), "The signature verification failed"},
      {"a signature by another key", sign_file(other_key, next_),
       "The signature was created with a different key than the one provided"},
  };
  for (const auto& c : cases) {
    offer_next(c.signature);
    EXPECT_EQ(call("update_check"), value(Json{{"version", kNext}, {"notes", nullptr}})) << c.name;
    EXPECT_EQ(call("update_download"), error(c.text)) << c.name;
    EXPECT_EQ(call("update_install"), error("no update has been downloaded")) << c.name;
  }

  EXPECT_EQ(installed_version(), kCurrentDeb);
  EXPECT_EQ(changed_files(), "");
  EXPECT_TRUE(shell_->process().running());
  EXPECT_EQ(call("plugin:app|version"), value(kCurrent));
  EXPECT_EQ(shell_->runtime_input(), "");
}

}  // namespace
}  // namespace quorval::test
