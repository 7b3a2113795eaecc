#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/assembly.hpp"
#include "shell/run.hpp"

namespace quorval::shell {
namespace {

Result<ShellContext> failing_context() { return err("called `Result::unwrap()` on an `Err` value: bad version"); }

TEST(StartUpDeathTest, AContextThatCannotBeBuiltEndsTheProcessWithCode101) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(run_with_context(failing_context), ::testing::ExitedWithCode(101),
              "thread 'quorval-context' failed: called `Result::unwrap\\(\\)` on an `Err` value: bad version\n"
              "\\[quorval-desktop\\] the generated context failed during its creation");
}

TEST(StartUp, RegistersTheMenuHandlerComponentsSetupAndDispatcherInOrder) {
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
}  // namespace quorval::shell
