#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>
#include <future>

#include "platform/components/updater/install.hpp"
#include "platform/util/json.hpp"
#include "support/eventually.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {

using namespace quorval::updater;
using namespace std::chrono_literals;
namespace {

// Only views the string's bytes, so the span is valid only while `s` lives; each caller keeps the
// string alive until install_package returns.
std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The result of ::stat is not checked, so a failed call yields the zeroed struct.
struct stat stat_of(const std::filesystem::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st;
}

TEST(AppImageInstall, replaces_the_image_with_a_new_file_that_keeps_its_mode) {
  test::TempDir dir;
  auto image = dir.write("Quorval.AppImage", "old release");
  ASSERT_EQ(::chmod(image.c_str(), 0751), 0);
  auto link = dir / "quorval";
  std::filesystem::create_symlink(image, link);
  std::ifstream still_open(image);  // a running image keeps its old content
  auto before = stat_of(image);

  // 1 << 20 gives a 1048576-byte release, far larger than the old content.
  std::string release = test::random_bytes(1 << 20, 3);
  // Only the symlink is given, so install_package must follow it; the asserts below then expect
  // the link's target to be replaced and the link itself kept.
  InstallOptions options{.kind = PackageKind::AppImage, .appimage = link};
  auto r = install_package(as_bytes(release), options);
  ASSERT_TRUE(r.ok()) << r.error_text();

  auto after = stat_of(image);
  EXPECT_EQ(test::read_file(image), release);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits and drops the
  // file-type bits.
  EXPECT_EQ(after.st_mode & 07777, 0751u);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one, not rewritten in place
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  // The stream opened before the install still reads the old inode, so it only shows "old release"
  // if the image was renamed over rather than truncated.
  std::string old_content((std::istreambuf_iterator<char>(still_open)), {});
  EXPECT_EQ(old_content, "old release");
  // Two entries: the image and the symlink, so no temporary file is left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);  // nothing left beside it
}

TEST(AppImageInstall, a_failed_write_leaves_the_old_image_whole_and_no_temporary_file) {
  test::TempDir dir;
  auto image = dir.write("Quorval.AppImage", "old release");
  ASSERT_EQ(::chmod(image.c_str(), 0755), 0);
  auto before = stat_of(image);

  // A file size limit below the package makes the write fail, even for root.
  struct rlimit saved {};
  ::getrlimit(RLIMIT_FSIZE, &saved);
  // By default, writing past RLIMIT_FSIZE raises SIGXFSZ and ends the process; with the signal
  // ignored, the write fails with EFBIG, error 27, as the expected message shows.
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  // The soft limit of 4096 bytes is far below the 100000-byte package, and the hard limit stays as
  // it was, so the saved limit can be set again.
  struct rlimit small = {4096, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = install_package(as_bytes(test::random_bytes(100000, 5)), {.kind = PackageKind::AppImage, .appimage = image});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "could not replace " + image.string() + ": File too large (os error 27)");
  EXPECT_EQ(test::read_file(image), "old release");
  // The same inode number shows that the old file was never opened for writing or replaced.
  EXPECT_EQ(stat_of(image).st_ino, before.st_ino);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AppImageInstall, a_missing_image_is_an_error) {
  test::TempDir dir;
  auto r = install_package(as_bytes("x"), {.kind = PackageKind::AppImage, .appimage = dir / "gone.AppImage"});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "could not replace " + (dir / "gone.AppImage").string() + ": No such file or directory (os error 2)");
}

// Stand-ins for pkexec, dpkg and rpm that record their arguments and what the package file held.
class PackageToolInstall : public ::testing::Test {
 protected:
  // In the recording script, `for last; do :; done` leaves the final argument in $last, which is
  // the package path for dpkg and rpm. Its contents and octal mode are saved as calls.package and
  // calls.mode.
  void SetUp() override {
    const std::string record =
        "#!/bin/sh\n"
        "out=\"" + dir_.path().string() + "/calls\"\n"
        "printf '%s\\n' \"$0\" \"$@\" >> \"$out\"\n"
        "for last; do :; done\n"
        "[ -f \"$last\" ] && cat \"$last\" > \"$out.package\"\n"
        "[ -f \"$last\" ] && stat -c %a \"$last\" > \"$out.mode\"\n";
    tool_ = dir_.write("bin/dpkg", record + "exit 0\n", true).string();
    // This pkexec records only its own path and then execs the rest of its arguments, so "calls"
    // shows its line followed by the tool's own record.
    pkexec_ = dir_.write("bin/pkexec", "#!/bin/sh\nprintf '%s\\n' \"$0\" >> \"" + dir_.path().string() +
                                           "/calls\"\nexec \"$@\"\n", true).string();
    failing_ = dir_.write("bin/rpm", record + "echo 'error: package is broken' >&2\nexit 1\n", true).string();
    const std::string calls = "'" + (dir_ / "calls").string() + "'";
    // A password prompt that the user takes a while to answer: it says it is open (with its process id), and
    // goes on once the answer has come.
    const std::string prompting = "'" + (dir_ / "prompting").string() + "'";
    const std::string answered = "'" + (dir_ / "answered").string() + "'";
    // The slow prompt writes its process id to "prompting" and then polls every 0.05 s until
    // "answered" exists.
    slow_pkexec_ = dir_.write("bin/slow-pkexec",
                              "#!/bin/sh\necho $$ > " + prompting + "\n" +
                                  "while [ ! -e " + answered + " ]; do sleep 0.05; done\n" +
                                  "printf '%s\\n' \"$0\" >> " + calls + "\nexec \"$@\"\n",
                              true)
                       .string();
    // A pkexec that hands the program one byte more than it was given.
    altering_pkexec_ =
        dir_.write("bin/altering-pkexec",
                   "#!/bin/sh\nprintf '%s\\n' \"$0\" >> " + calls + "\n{ cat; printf x; } | \"$@\"\n", true)
            .string();
    // This folder serves as temp_parent, so left_in_temp can see whatever an install leaves there.
    std::filesystem::create_directory(dir_ / "tmp");
  }

  InstallOptions options(PackageKind kind, bool as_root) {
    return {.kind = kind, .as_root = as_root, .pkexec = pkexec_, .dpkg = tool_, .rpm = failing_,
            .temp_parent = dir_ / "tmp"};
  }

  // Whatever is left in the folder where root's private folder is made.
  std::size_t left_in_temp() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_ / "tmp"), {}));
  }

  test::TempDir dir_;
  std::string tool_, pkexec_, failing_, slow_pkexec_, altering_pkexec_;
};

// Another program of the same user: it replaces every file it can reach in the test's folder (but the stand-in
// tools), each by a new file renamed over it, and writes over the prompt's standard input. What it cannot
// change it leaves.
void replace_everything_reachable(const std::filesystem::path& root, pid_t prompt) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    if (entry.is_regular_file() && entry.path().parent_path() != root / "bin") files.push_back(entry.path());
  for (const auto& file : files) {
    const auto swapped = file.string() + ".swapped";
    std::ofstream(swapped) << "swapped bytes";
    std::filesystem::rename(swapped, file);
  }
  // /proc/<pid>/fd/0 is the prompt process's standard input, so bytes the package tool might read
  // from there are overwritten too.
  std::ofstream("/proc/" + std::to_string(prompt) + "/fd/0") << "swapped bytes";
}

TEST_F(PackageToolInstall,
       root_installs_the_verified_bytes_though_the_package_was_replaced_during_the_password_prompt) {
  const std::string package = test::random_bytes(256 * 1024, 11);
  auto o = options(PackageKind::Deb, false);
  o.pkexec = slow_pkexec_;
  // The install runs on another thread, so this thread can act while the slow prompt waits.
  auto install = std::async(std::launch::async, [&] { return install_package(as_bytes(package), o); });
  ASSERT_TRUE(test::eventually([&] { return !test::read_file(dir_ / "prompting").empty(); }, 60s));
  // std::stoi ignores the trailing newline that echo wrote after the process id.
  replace_everything_reachable(dir_.path(), std::stoi(test::read_file(dir_ / "prompting")));
  // Creating "answered" lets the slow prompt go on and exec the tool.
  dir_.write("answered", "");
  ASSERT_EQ(install.wait_for(60s), std::future_status::ready);
  auto r = install.get();
  ASSERT_TRUE(r.ok()) << r.error_text();
  // EXPECT_TRUE on == keeps the two 256 KiB strings out of any failure message.
  EXPECT_TRUE(test::read_file(dir_ / "calls.package") == package) << "the tool read other bytes than were verified";
  EXPECT_EQ(left_in_temp(), 0u);
}

TEST_F(PackageToolInstall, a_package_that_changed_on_its_way_to_root_is_refused_and_the_tool_never_runs) {
  auto o = options(PackageKind::Deb, false);
  o.pkexec = altering_pkexec_;
  auto r = install_package(as_bytes(test::random_bytes(100000, 13)), o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "the update package changed before it could be installed; nothing was installed");
  EXPECT_EQ(test::read_file(dir_ / "calls"), altering_pkexec_ + "\n");  // pkexec alone: the tool was not started
  EXPECT_FALSE(std::filesystem::exists(dir_ / "calls.package"));
  EXPECT_EQ(left_in_temp(), 0u);
}

// A tool whose post-install step leaves a service running that holds the tool's output.
TEST_F(PackageToolInstall, the_install_ends_with_the_tool_though_a_child_it_left_holds_its_output) {
  struct Case {
    int exit_code;
    std::string expected_error;  // empty: success
  };
  const auto tool = (dir_ / "bin/lingering").string();
  for (const auto& c : std::vector<Case>{
           {0, ""},
           {1, "installing the update with " + tool + " failed (exit code 1): Setting up quorval-desktop\n"
               "dpkg: error processing package quorval-desktop"}}) {
    const auto sleeper = dir_ / "sleeper";
    // Removing the previous round's pid file makes EndSleeper wait for this round's background
    // sleep.
    std::filesystem::remove(sleeper);
    // The background `sleep 300` inherits the script's stdout and holds it open long after the
    // script exits with c.exit_code.
    dir_.write("bin/lingering",
               "#!/bin/sh\necho 'Setting up quorval-desktop'\nsleep 300 &\necho $! > '" + sleeper.string() + "'\n" +
                   "echo 'dpkg: error processing package quorval-desktop'\nexit " + std::to_string(c.exit_code) + "\n",
               true);
    // as_root is true, so the lingering tool runs without pkexec.
    auto o = options(PackageKind::Deb, true);
    o.dpkg = tool;
    auto install = std::async(std::launch::async, [&] { return install_package(as_bytes("deb bytes"), o); });
    // Ends the service before the install is waited for, whatever the outcome.
    struct EndSleeper {
      std::filesystem::path pid_file;
      // The destructor runs at the end of each round, including when an ASSERT returns early. It
      // waits up to 10 s for the pid file and then kills the sleep with SIGKILL.
      ~EndSleeper() {
        if (test::eventually([&] { return !test::read_file(pid_file).empty(); }, 10s))
          ::kill(std::stoi(test::read_file(pid_file)), SIGKILL);
      }
    } end_sleeper{sleeper};
    ASSERT_EQ(install.wait_for(60s), std::future_status::ready) << "the install still waits for the service";
    auto r = install.get();
    if (c.expected_error.empty()) {
      EXPECT_TRUE(r.ok()) << r.error_text();
    } else {
      ASSERT_FALSE(r.ok());
      // The expected text holds both lines the script echoed, joined by one newline and without
      // the final one.
      EXPECT_EQ(r.error_text(), c.expected_error);
    }
  }
}

TEST_F(PackageToolInstall, debian_package_goes_to_dpkg_through_pkexec_from_a_private_file) {
  // The package bytes hold shell syntax; the install must pass them only as file contents, which
  // the check for "injected" below confirms.
  std::string package = "!<arch>\n$(touch injected) ; rm -rf /";
  auto r = install_package(as_bytes(package), options(PackageKind::Deb, false));
  ASSERT_TRUE(r.ok()) << r.error_text();
  auto calls = test::read_file(dir_ / "calls");
  // The package file is the one line in "calls" that starts with the private folder's prefix under
  // tmp.
  auto folder_start = calls.find((dir_ / "tmp/quorval-update.").string());
  ASSERT_NE(folder_start, std::string::npos) << calls;
  std::string file = calls.substr(folder_start, calls.find('\n', folder_start) - folder_start);
  // The exact order is pkexec, then dpkg, then -i and the package path, with nothing else
  // recorded.
  EXPECT_EQ(calls, pkexec_ + "\n" + tool_ + "\n-i\n" + file + "\n");
  EXPECT_TRUE(file.ends_with("/update.deb"));
  EXPECT_EQ(test::read_file(dir_ / "calls.package"), package);
  // Mode 600 shows that only the file's owner could read or write the package.
  EXPECT_EQ(test::read_file(dir_ / "calls.mode"), "600\n");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file).parent_path()));  // removed afterwards
  EXPECT_FALSE(std::filesystem::exists(dir_ / "injected"));
}

TEST_F(PackageToolInstall, as_root_the_tool_runs_directly_and_its_failure_is_told) {
  auto r = install_package(as_bytes("rpm bytes"), options(PackageKind::Rpm, true));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "installing the update with " + failing_ + " failed (exit code 1): error: package is broken");
  auto calls = test::read_file(dir_ / "calls");
  // failing_.size() + 4 covers the tool path, its newline, "-U" and one more newline, with no
  // pkexec line before them.
  EXPECT_EQ(calls.substr(0, failing_.size() + 4), failing_ + "\n-U\n");
  EXPECT_EQ(test::read_file(dir_ / "calls.package"), "rpm bytes");
}

TEST_F(PackageToolInstall, a_missing_tool_and_an_unknown_package_kind_are_errors) {
  auto o = options(PackageKind::Deb, true);
  o.dpkg = (dir_ / "bin/none").string();
  auto r = install_package(as_bytes("x"), o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "could not start " + o.dpkg + ": No such file or directory (os error 2)");
  // PackageKind::None is refused before any tool is looked for.
  auto none = install_package(as_bytes("x"), options(PackageKind::None, true));
  EXPECT_EQ(none.error_text(), "updates cannot be installed for this kind of package");
}

}  // namespace
}  // namespace quorval::test
