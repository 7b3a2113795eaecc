// Reading what the shell's page shows as a user's screen reader does: through the accessibility bus, which
// the session bus starts on demand and to which the window and its web content export their text.
#pragma once

#include <chrono>
#include <map>
#include <string>

#include "support/display.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {

// Makes the accessibility bus of a test's own D-Bus session private to that test. Create it after the session
// and before the shell. Left alone, the bus that the session starts puts its socket at one path per user,
// which tests running in parallel would take from each other.
class AccessibilityBus {
 public:
  AccessibilityBus(const XvfbDisplay& display, const DbusSession& bus);

  // Entries for ShellUnderTest::Options::env that keep the shell's accessibility export on.
  static std::map<std::string, std::string> shell_env();

 private:
  TempDir dir_;
};

// The page's text, one line per piece in document order; empty while the page cannot be read (yet).
std::string page_text(ShellUnderTest& shell);

// Presses the first enabled button of the page named `name`, as a screen reader user does, waiting up to `limit`
// for one to be there. True when one was pressed.
bool press_button(ShellUnderTest& shell, const std::string& name,
                  std::chrono::milliseconds limit = std::chrono::seconds(30));

// Reads the page until its text holds `expected` or `limit` passes, and gives the last text read.
std::string wait_for_page_text(ShellUnderTest& shell, const std::string& expected,
                               std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace quorval::test
