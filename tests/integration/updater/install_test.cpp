#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/components/updater/install.hpp"
#include "platform/util/json.hpp"
#include "support/signing.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {

using namespace quorval::updater;
namespace {

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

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

  std::string release = test::random_bytes(1 << 20, 3);
  InstallOptions options{.kind = PackageKind::AppImage, .appimage = link};
  auto r = install_package(as_bytes(release), options);
  ASSERT_TRUE(r.ok()) << r.error_text();

  auto after = stat_of(image);
  EXPECT_EQ(test::read_file(image), release);
  EXPECT_EQ(after.st_mode & 07777, 0751u);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file renamed over the old one, not rewritten in place
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  std::string old_content((std::istreambuf_iterator<char>(still_open)), {});
  EXPECT_EQ(old_content, "old release");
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
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = {4096, saved.rlim_max};
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  auto r = install_package(as_bytes(test::random_bytes(100000, 5)), {.kind = PackageKind::AppImage, .appimage = image});
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, old_handler);

  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "could not replace " + image.string() + ": File too large (os error 27)");
  EXPECT_EQ(test::read_file(image), "old release");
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
  void SetUp() override {
    const std::string record =
        "#!/bin/sh\n"
        "out=\"" + dir_.path().string() + "/calls\"\n"
        "printf '%s\\n' \"$0\" \"$@\" >> \"$out\"\n"
        "for last; do :; done\n"
        "[ -f \"$last\" ] && cat \"$last\" > \"$out.package\"\n"
        "[ -f \"$last\" ] && stat -c %a \"$last\" > \"$out.mode\"\n";
    tool_ = dir_.write("bin/dpkg", record + "exit 0\n", true).string();
    pkexec_ = dir_.write("bin/pkexec", "#!/bin/sh\nprintf '%s\\n' \"$0\" >> \"" + dir_.path().string() +
                                           "/calls\"\nexec \"$@\"\n", true).string();
    failing_ = dir_.write("bin/rpm", record + "echo 'error: package is broken' >&2\nexit 1\n", true).string();
    std::filesystem::create_directory(dir_ / "tmp");
  }

  InstallOptions options(PackageKind kind, bool as_root) {
    return {.kind = kind, .as_root = as_root, .pkexec = pkexec_, .dpkg = tool_, .rpm = failing_,
            .temp_parent = dir_ / "tmp"};
  }

  test::TempDir dir_;
  std::string tool_, pkexec_, failing_;
};

TEST_F(PackageToolInstall, debian_package_goes_to_dpkg_through_pkexec_from_a_private_file) {
  std::string package = "!<arch>\n$(touch injected) ; rm -rf /";
  auto r = install_package(as_bytes(package), options(PackageKind::Deb, false));
  ASSERT_TRUE(r.ok()) << r.error_text();
  auto calls = test::read_file(dir_ / "calls");
  auto folder_start = calls.find((dir_ / "tmp/quorval-update.").string());
  ASSERT_NE(folder_start, std::string::npos) << calls;
  std::string file = calls.substr(folder_start, calls.find('\n', folder_start) - folder_start);
  EXPECT_EQ(calls, pkexec_ + "\n" + tool_ + "\n-i\n" + file + "\n");
  EXPECT_TRUE(file.ends_with("/update.deb"));
  EXPECT_EQ(test::read_file(dir_ / "calls.package"), package);
  EXPECT_EQ(test::read_file(dir_ / "calls.mode"), "600\n");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(file).parent_path()));  // removed afterwards
  EXPECT_FALSE(std::filesystem::exists(dir_ / "injected"));
}

TEST_F(PackageToolInstall, as_root_the_tool_runs_directly_and_its_failure_is_told) {
  auto r = install_package(as_bytes("rpm bytes"), options(PackageKind::Rpm, true));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "installing the update with " + failing_ + " failed (exit code 1): error: package is broken");
  auto calls = test::read_file(dir_ / "calls");
  EXPECT_EQ(calls.substr(0, failing_.size() + 4), failing_ + "\n-U\n");
  EXPECT_EQ(test::read_file(dir_ / "calls.package"), "rpm bytes");
}

TEST_F(PackageToolInstall, a_missing_tool_and_an_unknown_package_kind_are_errors) {
  auto o = options(PackageKind::Deb, true);
  o.dpkg = (dir_ / "bin/none").string();
  auto r = install_package(as_bytes("x"), o);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "could not start " + o.dpkg + ": No such file or directory (os error 2)");
  auto none = install_package(as_bytes("x"), options(PackageKind::None, true));
  EXPECT_EQ(none.error_text(), "updates cannot be installed for this kind of package");
}

}  // namespace
}  // namespace quorval::test
