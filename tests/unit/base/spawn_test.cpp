#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/util/spawn.hpp"
#include "support/temp_dir.hpp"

namespace quorval {
namespace {

TEST(SpawnDetached, StartedProgramGetsItsArgumentsUnchangedAndTheGivenEnvironment) {
  test::TempDir dir;
  auto out = dir / "out";
  auto script = dir.write("record.sh", "#!/bin/sh\nprintf '%s|' \"$@\" \"$MARK\" > \"$OUT.tmp\"; mv \"$OUT.tmp\" \"$OUT\"\n", true);
  auto r = spawn_detached(script.string(), {"a b", "$(touch x)", ""}, {"MARK=yes", "OUT=" + out.string()});
  ASSERT_TRUE(r.ok()) << r.error_text();
  for (int i = 0; i < 200 && !std::filesystem::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::ifstream in(out);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(text, "a b|$(touch x)||yes|");
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));
}

TEST(SpawnDetached, MissingProgramFailsWithTheSystemText) {
  auto r = spawn_detached("/nonexistent/program", {}, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "No such file or directory");
  auto bare = spawn_detached("quorval-no-such-program", {}, {"PATH=/nonexistent"});
  ASSERT_FALSE(bare.ok());
}

TEST(AppImageEnvironment, DropsTheRuntimeNamesAndThePathEntriesInsideTheImage) {
  Environment env = {"APPIMAGE=/home/u/Q.AppImage", "APPDIR=/tmp/.mount_Q", "ARGV0=Q", "OWD=/home/u",
                     "PATH=/tmp/.mount_Q/usr/bin:/usr/bin:/bin", "LD_LIBRARY_PATH=/tmp/.mount_Q/usr/lib",
                     "XDG_DATA_DIRS=/tmp/.mount_Qx/share:/usr/share", "HOME=/home/u"};
  Environment expected = {"PATH=/usr/bin:/bin", "XDG_DATA_DIRS=/tmp/.mount_Qx/share:/usr/share", "HOME=/home/u"};
  EXPECT_EQ(without_appimage_entries(env), expected);
}

TEST(AppImageEnvironment, LeavesAnOrdinaryEnvironmentAlone) {
  Environment env = {"PATH=/usr/bin:/bin", "HOME=/root", "LD_LIBRARY_PATH=/opt/lib"};
  EXPECT_EQ(without_appimage_entries(env), env);
}

}  // namespace
}  // namespace quorval
