#include <gtest/gtest.h>

#include <chrono>

#include "platform/util/json.hpp"
#include "support/eventually.hpp"
#include "support/signing.hpp"
#include "support/https_server.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {
namespace {

const std::string kProbe = UPDATER_PROBE;

// Runs the probe with `env` prepended by env(1), which execs it without a shell.
std::string probe(const std::vector<std::string>& env, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/env"};
  argv.insert(argv.end(), env.begin(), env.end());
  argv.push_back(kProbe);
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  test::run_program(argv, &out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

TEST(PackageKindMark, the_packaging_step_rewrites_the_mark_in_place) {
  test::TempDir dir;
  auto copy = dir / "quorval-desktop";
  std::filesystem::copy_file(kProbe, copy);
  EXPECT_EQ(probe({}, {"kind"}), "appimage");
  for (const char* kind : {"deb", "rpm", "nsis", "appimage"}) {
    std::string out;
    ASSERT_EQ(test::run_program({std::string(QUORVAL_SOURCE_DIR) + "/scripts/mark-package-kind", copy.string(), kind}, &out), 0) << out;
    std::string got;
    test::run_program({copy.string(), "kind"}, &got);
    EXPECT_EQ(got, std::string(kind) + "\n");
  }
  std::string out;
  EXPECT_NE(test::run_program({std::string(QUORVAL_SOURCE_DIR) + "/scripts/mark-package-kind", copy.string(), "snap"}, &out), 0);
}

TEST(Restart, starts_the_executable_with_the_arguments_less_the_program_name) {
  auto plan = Json::parse(probe({"HOME=/root", "PATH=/usr/bin:/bin"}, {"plan", "--flag", "a b"}));
  EXPECT_EQ(plan["program"], std::filesystem::canonical(kProbe).string());
  EXPECT_EQ(plan["args"], Json::parse(R"(["plan","--flag","a b"])"));
}

TEST(Restart, an_app_image_starts_the_image_again_without_its_runtimes_environment) {
  test::TempDir dir;
  auto out = dir / "out";
  auto image = dir.write("Quorval.AppImage",
                         "#!/bin/sh\n{ printf '%s|' \"$@\"; printf 'APPDIR=%s|PATH=%s' \"$APPDIR\" \"$PATH\"; } > \"" +
                             out.string() + ".tmp\"; mv \"" + out.string() + ".tmp\" \"" + out.string() + "\"\n",
                         true);
  auto said = probe({"APPIMAGE=" + image.string(), "APPDIR=/tmp/.mount_Q", "PATH=/tmp/.mount_Q/usr/bin:/usr/bin:/bin"},
                    {"restart", "$(touch x)", "two words"});
  EXPECT_EQ(said, "started");
  EXPECT_TRUE(test::eventually([&] { return std::filesystem::exists(out); }, std::chrono::seconds(5)));
  EXPECT_EQ(test::read_file(out), "restart|$(touch x)|two words|APPDIR=|PATH=/usr/bin:/bin");
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(Restart, a_missing_image_is_an_error_of_the_start) {
  EXPECT_EQ(probe({"APPIMAGE=/nonexistent/Quorval.AppImage"}, {"restart"}), "No such file or directory");
}

}  // namespace
}  // namespace quorval::test
