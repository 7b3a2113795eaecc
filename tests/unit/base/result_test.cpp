/*
 * Checks the Result helpers. The plain QV_TRY macros and the QV_CO_TRY macros used inside a
 * Boost.Asio coroutine must both return the first error met and otherwise pass the value on.
 * Reading the wrong alternative of a Result must end the process.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/util/result.hpp"

namespace quorval::test {
namespace {

// A string result that is either a value or an error.
Result<std::string> word(bool good) {
  if (good) return std::string("word");
  return err("no word");
}

Result<void> check(bool good) {
  if (good) return ok();
  return err("check failed");
}

// Both steps through the early-return helpers: the first failure leaves, otherwise the value flows on.
Result<std::size_t> plain(bool word_good, bool check_good) {
  // QV_TRY gives the value, or returns the error at once, so check is never called when word
  // fails.
  auto w = QV_TRY(word(word_good));
  QV_TRY_VOID(check(check_good));
  return w.size();
}

// The same steps as plain, using the coroutine forms that leave with co_return.
boost::asio::awaitable<Result<std::size_t>> coroutine(bool word_good, bool check_good) {
  auto w = QV_CO_TRY(word(word_good));
  QV_CO_TRY_VOID(check(check_good));
  co_return w.size();
}

Result<std::size_t> run_coroutine(bool word_good, bool check_good) {
  boost::asio::io_context io;
  std::optional<Result<std::size_t>> out;
  // The spawned wrapper stores the coroutine's result in out, which outlives the io_context run.
  auto body = [&]() -> boost::asio::awaitable<void> { out.emplace(co_await coroutine(word_good, check_good)); };
  boost::asio::co_spawn(io, body, boost::asio::detached);
  // run returns once the coroutine has finished and no work is left.
  io.run();
  // If the wrapper never stored a result, an error stands in for it, so the comparison fails
  // instead of reading an empty optional.
  return out.value_or(err("the coroutine did not finish"));
}

TEST(ResultHelpers, the_plain_and_the_coroutine_helpers_leave_at_the_first_failure_with_its_error) {
  struct Case {
    bool word_good;
    bool check_good;
    Result<std::size_t> expected;
  };
  // With both steps failing, the expected error is the first one, which shows the second step was
  // skipped.
  const Case cases[] = {
      {true, true, std::size_t{4}},
      {false, true, err("no word")},
      {true, false, err("check failed")},
      {false, false, err("no word")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(plain(c.word_good, c.check_good), c.expected) << c.word_good << c.check_good;
    EXPECT_EQ(run_coroutine(c.word_good, c.check_good), c.expected) << c.word_good << c.check_good;
  }
}

// The checks are not `assert`s: a release build stops as well, rather than hand out a value that is not there.
TEST(ResultHelpersDeathTest, reading_the_wrong_alternative_stops_the_process_in_every_build) {
  // The threadsafe style runs the death statement in a freshly started copy of the test binary
  // rather than a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  Result<std::string> failed = err("no");
  Result<std::string> succeeded = std::string("yes");
  Result<void> done = ok();
  EXPECT_DEATH((void)failed.value(), "Result::value called on the wrong alternative");
  EXPECT_DEATH((void)succeeded.error(), "Result::error called on the wrong alternative");
  EXPECT_DEATH((void)done.error(), "Result::error called on the wrong alternative");
}

}  // namespace
}  // namespace quorval::test
