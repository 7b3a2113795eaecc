/*
 * Checks how the shell starts. A context that cannot be built ends the process with code 101 and
 * two lines of text, and assemble registers its parts with the app builder in a fixed order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/assembly.hpp"
#include "shell/run.hpp"

namespace quorval::test {

using namespace quorval::shell;
namespace {

Result<ShellContext> failing_context() { return err("called `Result::unwrap()` on an `Err` value: bad version"); }

TEST(StartUpDeathTest, a_context_that_cannot_be_built_ends_the_process_with_code101) {
  // The threadsafe style runs the death test in a fresh run of the test binary.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The expected text is a regular expression, so its parentheses and brackets are escaped.
  EXPECT_EXIT(run_with_context(failing_context), ::testing::ExitedWithCode(101),
              "thread 'quorval-context' failed: called `Result::unwrap\\(\\)` on an `Err` value: bad version\n"
              "\\[quorval-desktop\\] the generated context failed during its creation");
}

TEST(StartUp, registers_the_menu_handler_components_setup_and_dispatcher_in_order) {
  auto context = build_context();
  ASSERT_TRUE(context.ok()) << context.error_text();
  platform::AppBuilder builder;
  assemble(builder, *context);
  std::vector<std::string> expected = {"menu-event handler", "file-dialog component", "opener component",
                                       "notification component", "updater component", "setup",
                                       "IPC command dispatcher"};
  EXPECT_EQ(builder.registrations(), expected);
}

}  // namespace
}  // namespace quorval::test
