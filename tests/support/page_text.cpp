/*
 * Runs tests/support/page_text.py against the shell's process id, on the shell's display, to read
 * the page's text or press a named button. AccessibilityBus prepares the session for that script
 * through dbus-update-activation-environment. The wait helpers rerun the script until it succeeds
 * or finds the text, and stop early when the shell process has ended.
 */
#include "support/page_text.hpp"

#include <filesystem>
#include <stdexcept>

#include "support/eventually.hpp"

namespace quorval::test {
namespace {

const std::string kReader = std::string(QUORVAL_SOURCE_DIR) + "/tests/support/page_text.py";

}  // namespace

AccessibilityBus::AccessibilityBus(const XvfbDisplay& display, const DbusSession& bus) {
  // Services the session starts get the environment set here: the accessibility bus then keeps its socket in
  // this folder and announces itself on this display.
  std::filesystem::permissions(dir_.path(), std::filesystem::perms::owner_all);
  auto env = inherited_environment();
  env["DBUS_SESSION_BUS_ADDRESS"] = bus.address();
  auto r = run_command({"dbus-update-activation-environment", "DISPLAY=" + display.name(),
                        "XDG_RUNTIME_DIR=" + dir_.path().string()},
                       env);
  if (r.exit_code != 0) throw std::runtime_error("could not set the session's activation environment");
}

std::map<std::string, std::string> AccessibilityBus::shell_env() { return {{"NO_AT_BRIDGE", "0"}}; }

std::string page_text(ShellUnderTest& shell) {
  auto r = run_command({"/usr/bin/python3", kReader, std::to_string(shell.process().pid())}, shell.display_env(),
                       std::chrono::seconds(20));
  // A failed run gives an empty string, which looks the same as an empty page.
  return r.exit_code == 0 ? r.output : std::string();
}

bool press_button(ShellUnderTest& shell, const std::string& name, std::chrono::milliseconds limit) {
  bool pressed = false;
  eventually(
      [&] {
        auto r = run_command({"/usr/bin/python3", kReader, std::to_string(shell.process().pid()), "--press", name},
                             shell.display_env(), std::chrono::seconds(20));
        pressed = r.exit_code == 0;
        // Retried while the shell runs; the result tells only whether a press succeeded.
        return pressed || !shell.process().running();
      },
      limit);
  return pressed;
}

std::string wait_for_page_text(ShellUnderTest& shell, const std::string& expected, std::chrono::milliseconds limit) {
  std::string text;
  eventually(
      [&] {
        text = page_text(shell);
        // The last text read is returned even when it lacks `expected`, so callers must check it.
        return text.find(expected) != std::string::npos || !shell.process().running();
      },
      limit);
  return text;
}

}  // namespace quorval::test
