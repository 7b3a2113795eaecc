// The opener component with a recording launcher in place of the desktop's default handler: what the handler
// receives, and what a launcher that cannot start gives.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <string>

#include "platform/components/opener/desktop_opener.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {
namespace {

using namespace std::chrono_literals;

TEST(DesktopOpener, hands_the_url_over_as_one_argument_without_the_app_images_entries) {
  TempDir dir;
  auto launcher = dir.write("launcher",
                            "#!/bin/sh\n"
                            "printf '%s\\n' \"$#\" \"$1\" \"${APPIMAGE-unset}\" \"${APPDIR-unset}\" \"$XDG_DATA_DIRS\" > '" +
                                (dir / "seen.tmp").string() + "'\nmv '" + (dir / "seen.tmp").string() + "' '" +
                                (dir / "seen").string() + "'\n",
                            true);
  // As inside an AppImage. The environment is read when the launcher starts, so it is set only around the call.
  const std::string appdir = (dir / "appdir").string();
  setenv("APPIMAGE", (dir / "Quorval.AppImage").c_str(), 1);
  setenv("APPDIR", appdir.c_str(), 1);
  setenv("XDG_DATA_DIRS", (appdir + "/usr/share:/usr/share").c_str(), 1);
  const std::string url = "https://quorval.test/a b?x=$(touch pwned)&y=`id`;z";
  auto opened = platform::DesktopOpener(launcher.string()).open_url(url);
  unsetenv("APPIMAGE");
  unsetenv("APPDIR");
  unsetenv("XDG_DATA_DIRS");

  ASSERT_TRUE(opened.ok()) << opened.error_text();
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "seen"); }, 20s));
  EXPECT_EQ(read_file(dir / "seen"), "1\n" + url + "\nunset\nunset\n/usr/share\n");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
}

// A NUL character would cut the URL short on its way to the handler: such a URL is refused, and nothing is
// started.
TEST(DesktopOpener, refuses_a_url_that_cannot_be_passed_whole_and_starts_nothing) {
  TempDir dir;
  auto launcher = dir.write("launcher", "#!/bin/sh\nprintf '%s' \"$1\" > '" + (dir / "seen").string() + "'\n", true);
  const std::string url("https://quorval.test/\0@elsewhere.test", 37);
  auto opened = platform::DesktopOpener(launcher.string()).open_url(url);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error_text(), "failed to start " + launcher.string() +
                                     ": argument 1 holds a NUL character, which cannot be passed to a program");
  EXPECT_FALSE(std::filesystem::exists(dir / "seen"));
}

TEST(DesktopOpener, says_which_launcher_could_not_start_and_why) {
  auto opened = platform::DesktopOpener("/nonexistent/xdg-open").open_url("https://quorval.test");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error_text(), "failed to start /nonexistent/xdg-open: No such file or directory");
}

}  // namespace
}  // namespace quorval::test
