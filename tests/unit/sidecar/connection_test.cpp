/*
 * Tests how a call for the runtime connection turns a supervisor's status into an answer. A
 * settled status (Ready, Failed or Stopped) answers at once. Starting makes the call wait for the
 * next settled status or until its time limit passes, and dropping the last supervisor handle ends
 * the wait with an error. Each test builds an idle supervisor whose status moves only through
 * publish_status, starts calls on an Asio executor through call, and reads their futures with
 * answer_of or still_waiting. The last test checks how HostRuntimeConnection is written as JSON.
 */
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <gtest/gtest.h>

#include "sidecar/connection.hpp"
#include "platform/util/json.hpp"
#include "support/runtime_connection_call.hpp"

namespace quorval::test {

using namespace quorval::sidecar;
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using Answer = Result<HostRuntimeConnection>;

// A supervisor that never starts anything: the tests move its status by hand.
SidecarSupervisor idle_supervisor(SidecarStatus initial) {
  // The lambda drops each notice line it is given, so nothing is printed.
  return SidecarSupervisor::create(LaunchConfig{}, std::move(initial), {}, [](std::string_view) {});
}

// The limit defaults to kRuntimeConnectionWait, so only the time-out test passes its own.
template <class Executor>
std::future<Answer> call(const Executor& executor, SidecarSupervisor sidecar,
                         std::chrono::steady_clock::duration limit = kRuntimeConnectionWait) {
  return test::call_runtime_connection(executor, std::move(sidecar), limit);
}

// 20 s is far above every limit these tests pass, so only a call that never answers comes near it.
Answer answer_of(std::future<Answer>& f) { return test::answer_within(f, 20s); }

// A 50 ms wait that times out shows the call is still pending; it cannot show that the call will
// never answer.
bool still_waiting(std::future<Answer>& f) { return f.wait_for(50ms) == std::future_status::timeout; }

// One table row: the status the supervisor starts in and the answer a call must give at once.
struct Settled {
  const char* name;
  SidecarStatus status;
  Answer expected;
};

TEST(RuntimeConnection, answers_a_settled_status_at_once) {
  // The Failed text passes through unchanged, while Stopped answers with its own fixed text.
  const Settled cases[] = {
      {"ready", Ready{4242, "tok"}, HostRuntimeConnection{4242, "tok"}},
      {"failed", Failed{"quorval-runtime printed no ready line within 60s"},
       err("quorval-runtime printed no ready line within 60s")},
      {"stopped", Stopped{}, err("quorval-runtime was stopped")},
  };
  // One thread is enough, because a settled status needs nothing else to be published.
  asio::thread_pool pool(1);
  for (const auto& c : cases) {
    // Each case gets a fresh supervisor, so no status carries over from the one before.
    auto sidecar = idle_supervisor(c.status);
    auto f = call(pool.get_executor(), sidecar);
    EXPECT_EQ(answer_of(f), c.expected) << c.name;
  }
  pool.join();
}

TEST(RuntimeConnection, waits_while_starting_and_answers_with_the_next_settled_status) {
  asio::thread_pool pool(2);
  auto sidecar = idle_supervisor(Starting{});
  auto f = call(pool.get_executor(), sidecar);
  EXPECT_TRUE(still_waiting(f));
  publish_status(sidecar, Starting{});  // a restart publishes Starting again: still waiting
  EXPECT_TRUE(still_waiting(f));
  // The first status other than Starting ends the wait, and the answer carries its port and token.
  publish_status(sidecar, Ready{5001, "new"});
  EXPECT_EQ(answer_of(f), Answer(HostRuntimeConnection{5001, "new"}));
  pool.join();
}

TEST(RuntimeConnection, gives_up_with_the_still_starting_text_when_the_limit_passes) {
  asio::thread_pool pool(1);
  auto sidecar = idle_supervisor(Starting{});
  // A 250 ms limit shows up as 0.25s in the message, because the duration is written in seconds
  // with its fraction.
  auto f = call(pool.get_executor(), sidecar, 250ms);
  EXPECT_EQ(answer_of(f), Answer(err("quorval-runtime is still starting after 0.25s")));
  // The supervisor carries on; a new call sees the later outcome.
  publish_status(sidecar, Ready{1, "t"});
  // The earlier time-out left nothing behind, so a new call on the same supervisor answers at once
  // from Ready.
  auto again = call(pool.get_executor(), sidecar, 250ms);
  EXPECT_EQ(answer_of(again), Answer(HostRuntimeConnection{1, "t"}));
  pool.join();
}

TEST(RuntimeConnection, answers_that_the_supervisor_stopped_when_its_last_handle_goes) {
  asio::thread_pool pool(1);
  auto sidecar = idle_supervisor(Starting{});
  auto f = call(pool.get_executor(), sidecar);
  EXPECT_TRUE(still_waiting(f));
  // Assigning an empty supervisor releases the test's handle; the waiting call then answers with
  // the stopped error instead of going on waiting.
  sidecar = SidecarSupervisor();
  EXPECT_EQ(answer_of(f), Answer(err("sidecar supervisor stopped")));
  pool.join();
}

TEST(RuntimeConnection, many_waiting_calls_hold_no_thread_and_all_get_the_same_answer) {
  // One thread serves every call: a call that held it while waiting would keep the others from starting.
  asio::io_context io;
  // The work guard keeps io.run from returning while no call is queued, so the runner thread lives
  // until the guard is reset.
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  auto sidecar = idle_supervisor(Starting{});
  std::vector<std::future<Answer>> calls;
  // Fifty calls are queued on the single io_context thread before any status changes.
  for (int i = 0; i < 50; ++i) calls.push_back(call(io.get_executor(), sidecar));
  // Only the last call is probed; it was queued after the other 49.
  EXPECT_TRUE(still_waiting(calls.back()));
  publish_status(sidecar, Ready{7000, "shared"});
  // One publication answers all 50 calls with the same port and token.
  for (auto& f : calls) EXPECT_EQ(answer_of(f), Answer(HostRuntimeConnection{7000, "shared"}));
  // Resetting the guard lets io.run return once its queue is empty, so join does not hang.
  work.reset();
  runner.join();
}

TEST(RuntimeConnection, writes_port_then_token) {
  // The quote inside the token must come out escaped in the dump.
  Json json = HostRuntimeConnection{4242, "a\"b"};
  EXPECT_EQ(json.dump(), R"({"port":4242,"token":"a\"b"})");
}

}  // namespace
}  // namespace quorval::test
