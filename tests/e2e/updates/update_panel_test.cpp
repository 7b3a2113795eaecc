// The placeholder interface's update panel, read and pressed through the accessibility bus as a screen reader
// user does: a check asked for from the menu shows the offered release, its buttons download it with progress and
// install it, and the shell restarts into it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <memory>

#include "platform/util/json.hpp"
#include "releases.hpp"
#include "support/eventually.hpp"
#include "support/fake_runtime.hpp"
#include "support/https_server.hpp"
#include "support/menu_pipe.hpp"
#include "support/page_text.hpp"
#include "support/signing.hpp"

namespace quorval::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using Route = HttpsServer::Route;

// Every manifest carries the notes "Faster charts" and leaves out pub_date. The first offer passes
// an empty signature, which is only served with a version older than the shell, so the panel
// reports it up to date.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
  return Json{{"version", version},
              {"notes", "Faster charts"},
              {"platforms", {{"linux-x86_64-appimage", {{"signature", signature}, {"url", url}}}}}}
      .dump();
}

TEST(UpdatePanel, shows_the_offered_release_downloads_it_and_restarts_into_it) {
  TempDir dir;
  HttpsServer server;
  auto key = make_minisign_key(server.dir(), "release");
  // The script is padded to 2,000,000 bytes. Once the restart starts it, it writes its arguments
  // to dir/started, which the last check waits for.
  auto release = server.dir().write("release.AppImage", release_script(dir / "started", 2'000'000));
  server.route("/release", Route{.body_file = release});
  server.route("/latest.json", Route{.body = manifest("0.2.0-alpha.27", server.url("/release"), "")});
  auto image = dir.write("Quorval.AppImage", "old release", true);
  // The fake runtime prints a ready event and then reads its input until that closes, so the shell
  // sees a running runtime for the whole test.
  FakeRuntime runtime(dir, "runtime", "echo '{\"event\":\"ready\",\"port\":4242,\"token\":\"t\"}'\nexec cat > /dev/null");
  MenuPipe menu(dir);

  XvfbDisplay display;
  DbusSession bus;
  AccessibilityBus accessibility(display, bus);
  ShellUnderTest::Options options;
  auto [executable, image_env] = from_app_image(QUORVAL_PANEL_SHELL, dir / "mount", image);
  options.executable = executable;
  // std::map insert and merge keep a key that is already present, so the first source to name a
  // variable wins.
  options.env = AccessibilityBus::shell_env();
  options.env.merge(menu.shell_env());
  options.env.insert({{"QUORVAL_RUNTIME_BIN", runtime.path().string()},
                      {"QUORVAL_TEST_UPDATE_ENDPOINT", server.url("/latest.json")},
                      {"QUORVAL_TEST_UPDATE_PUBKEY", key.public_base64},
                      {"QUORVAL_TEST_UPDATE_CA", server.ca_file().string()},
                      {"no_proxy", "*"},
                      {"NO_PROXY", "*"}});
  // APPIMAGE names `image`, so the install replaces that file and the restart starts it.
  options.env.merge(image_env);
  ShellUnderTest shell(display, bus, options);

  // Nothing newer at first; the panel's own button asks.
  ASSERT_TRUE(press_button(shell, "Check for updates")) << shell.stderr_text();
  // The trailing newline in the match means the message stands as a whole line of the page text.
  EXPECT_THAT(wait_for_page_text(shell, "Quorval is up to date."), HasSubstr("Quorval is up to date.\n"));

  // The menu's check-updates action makes the panel check again.
  server.route("/latest.json", Route{.body = manifest("0.3.0", server.url("/release"), sign_file(key, release))});
  ASSERT_TRUE(menu.choose({"quorval.check-updates"}));
  auto offered = wait_for_page_text(shell, "Quorval 0.3.0 is available.");
  EXPECT_THAT(offered, HasSubstr("Quorval 0.3.0 is available.\nFaster charts\n")) << shell.stderr_text();

  ASSERT_TRUE(press_button(shell, "Download"));
  EXPECT_THAT(wait_for_page_text(shell, "Quorval 0.3.0 is ready to install."),
              HasSubstr("Quorval 0.3.0 is ready to install.\n"));

  // Installing ends the old process with status 0 and starts the replaced image, which is now the
  // release script.
  ASSERT_TRUE(press_button(shell, "Install and restart"));
  auto status = shell.process().wait_for(60s);
  ASSERT_TRUE(status) << shell.stderr_text();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status;
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir / "started"); }, 30s));
  EXPECT_EQ(read_file(image), read_file(release));
}

}  // namespace
}  // namespace quorval::test
