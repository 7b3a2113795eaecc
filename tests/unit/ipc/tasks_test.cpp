/*
 * Exercises the task runtime. Coroutines run on threads named quorval-task, and run_blocking moves
 * a function to the blocking pool (quorval-block) and resumes the awaiting coroutine with its
 * result or its exception. Gate parks blocking jobs on a condition variable so pool sizes and
 * queue lengths can be read while they wait, then frees them all at once. Every wait is bounded by
 * 20 seconds, so a hang fails instead of stalling. Other checks: each FakeApp owns a runtime,
 * ending an app drops its pending answers, and a GUI-only command ends the process off the GUI
 * thread.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "ipc_test_support.hpp"
#include "lib/ipc/commands/inline_commands.hpp"
#include "platform/app/gui_thread.hpp"
#include "platform/tasks/task_runtime.hpp"
#include "sidecar/supervisor.hpp"
#include "updates/pending_update.hpp"
#include "platform/util/result.hpp"
#include "support/eventually.hpp"

namespace quorval::test {

using namespace quorval::tasks;
namespace {

using namespace std::chrono_literals;

// Reads the calling thread's name so a test can tell which pool ran a step.
std::string thread_name() {
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  return name;
}

// A gate that blocking jobs wait at until the test opens it.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  void wait() {
    std::unique_lock lock(mutex);
    // Counts arrivals and wakes wait_for_waiters, which shares this condition variable, so the
    // test learns how many jobs are parked.
    ++waiting;
    cv.notify_all();
    // The predicate skips spurious wakeups and the notifications meant for wait_for_waiters.
    cv.wait(lock, [this] { return open; });
  }
  bool wait_for_waiters(int n) {
    std::unique_lock lock(mutex);
    // Returns false if fewer than n jobs reach the gate within 20 seconds; the tests turn that
    // into a failed assertion.
    return cv.wait_for(lock, 20s, [&] { return waiting >= n; });
  }
  void release() {
    {
      // The flag is set under the lock so a waiter checking its predicate cannot miss it.
      // Notifying after unlocking lets the woken threads take the mutex at once.
      std::lock_guard lock(mutex);
      open = true;
    }
    cv.notify_all();
  }
};

TEST(TaskRuntime, runs_a_blocking_function_off_the_task_threads_and_resumes_with_its_result) {
  auto runtime = TaskRuntime::start();
  std::promise<std::string> done;
  // The runtime and the promise are parameters, not captures, because a coroutine lambda's
  // captures live in the lambda object, which here is a temporary gone once spawn holds the task.
  auto task = [](std::shared_ptr<TaskRuntime> rt, std::promise<std::string>* out) -> Task<void> {
    std::string before = thread_name();
    auto job = run_blocking(rt, []() -> Result<int> {
      // Returning an error instead of asserting makes the wrong thread's name show up in the final
      // string.
      if (thread_name() != "quorval-block") return err("ran on " + thread_name());
      return 42;
    });
    Result<int> r = co_await std::move(job);
    std::string after = thread_name();
    out->set_value(before + " " + (r ? std::to_string(*r) : r.error_text()) + " " + after);
  };
  runtime->spawn(task(runtime, &done));
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  // The coroutine is on a task thread both before and after the await, so resumption returns it to
  // the task pool instead of continuing on the blocking thread.
  EXPECT_EQ(f.get(), "quorval-task 42 quorval-task");
}

TEST(TaskRuntime, rethrows_in_the_coroutine_what_the_blocking_function_threw) {
  auto runtime = TaskRuntime::start();
  std::promise<std::string> done;
  auto task = [](std::shared_ptr<TaskRuntime> rt, std::promise<std::string>* out) -> Task<void> {
    try {
      auto job = run_blocking(rt, [] { throw std::runtime_error("disk gone"); });
      // The exception is carried from the blocking thread and thrown again at the co_await.
      co_await std::move(job);
      out->set_value("no exception");
    } catch (const std::runtime_error& e) {
      out->set_value(e.what());
    }
  };
  runtime->spawn(task(runtime, &done));
  auto f = done.get_future();
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(f.get(), "disk gone");
}

TEST(TaskRuntime, keeps_answering_while_any_number_of_blocking_calls_wait) {
  constexpr int kBlocked = 24;  // more than the task pool has threads
  auto runtime = TaskRuntime::start();
  Gate gate;
  std::atomic<int> finished{0};
  auto blocked = [](std::shared_ptr<TaskRuntime> rt, Gate* g, std::atomic<int>* count) -> Task<void> {
    auto wait = [g] { g->wait(); };  // named: see run_blocking
    auto job = run_blocking(std::move(rt), std::move(wait));
    co_await std::move(job);
    ++*count;
  };
  for (int i = 0; i < kBlocked; ++i) runtime->spawn(blocked(runtime, &gate, &finished));
  // All 24 jobs parked at once shows the blocking pool grows past the task pool's size instead of
  // queueing them.
  ASSERT_TRUE(gate.wait_for_waiters(kBlocked));
  EXPECT_GE(runtime->blocking_threads(), static_cast<std::size_t>(kBlocked));

  // Another command, and another blocking call, still get through at once.
  std::promise<int> quick;
  auto answer = [](std::shared_ptr<TaskRuntime> rt, std::promise<int>* out) -> Task<void> {
    auto job = run_blocking(std::move(rt), [] { return 7; });
    int v = co_await std::move(job);
    out->set_value(v);
  };
  runtime->spawn(answer(runtime, &quick));
  auto f = quick.get_future();
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
  EXPECT_EQ(f.get(), 7);
  // The quick job finished while every gated job still waits, so parked blocking calls do not hold
  // up new ones.
  EXPECT_EQ(finished.load(), 0);

  gate.release();
  EXPECT_TRUE(test::eventually([&] { return finished.load() >= kBlocked; }, 20s));
  EXPECT_EQ(finished.load(), kBlocked);
}

TEST(TaskRuntime, more_blocking_jobs_than_the_bound_wait_their_turn_and_all_finish) {
  // With a limit of 2, six jobs show as 2 threads and 4 queued while the first two are parked.
  auto runtime = TaskRuntime::start({.blocking_limit = 2});
  Gate gate;
  constexpr int kJobs = 6;
  std::atomic<int> finished{0};
  std::promise<void> all_done;
  for (int i = 0; i < kJobs; ++i) {
    // The pre-increment lets only the job that brings the count to six set the promise.
    runtime->submit_blocking([&] {
      gate.wait();
      if (++finished == kJobs) all_done.set_value();
    });
  }
  ASSERT_TRUE(gate.wait_for_waiters(2));
  EXPECT_EQ(runtime->blocking_threads(), 2u);
  EXPECT_EQ(runtime->blocking_queued(), static_cast<std::size_t>(kJobs - 2));

  gate.release();
  ASSERT_EQ(all_done.get_future().wait_for(20s), std::future_status::ready);
  EXPECT_EQ(runtime->blocking_queued(), 0u);
  // While the queue drained, the pool must not have grown past its limit.
  EXPECT_LE(runtime->blocking_threads(), 2u);
}

TEST(TaskRuntime, two_applications_in_one_process_have_runtimes_of_their_own) {
  auto first = std::make_unique<test::FakeApp>();
  test::FakeApp second;
  // Each FakeApp creates its own runtime, so both the runtime and its executor differ.
  ASSERT_NE(first->tasks(), second.tasks());
  EXPECT_NE(first->tasks()->executor(), second.tasks()->executor());

  // Ending one application leaves the other's runtime serving.
  first.reset();
  // A supervisor already Ready answers runtime_connection at once, showing the second app's
  // runtime still serves after the first app is destroyed.
  auto supervisor = sidecar::SidecarSupervisor::create(sidecar::LaunchConfig{}, sidecar::Ready{4242, "t"});
  ASSERT_TRUE(second.states().manage(supervisor));
  auto reply = test::call(second, "runtime_connection");
  ASSERT_TRUE(reply->wait().has_value());
  EXPECT_EQ(test::value_of(*reply), (Json{{"port", 4242}, {"token", "t"}}));
}

TEST(TaskRuntime, ending_the_application_ends_its_tasks_without_reaching_what_it_owned) {
  auto app = std::make_unique<test::FakeApp>();
  auto dialogs = std::static_pointer_cast<test::ScriptedFileDialogs>(app->file_dialogs());
  auto starting = sidecar::SidecarSupervisor::create(sidecar::LaunchConfig{}, sidecar::Starting{});
  ASSERT_TRUE(app->states().manage(starting));
  // One call waits in a dialog on the blocking pool, another for the runtime to become ready.
  auto picking = test::call(*app, "pick_files", Json{{"multiple", false}, {"filters", Json::array()}});
  auto connecting = test::call(*app, "runtime_connection");
  // The app is reset only once the dialog is open, so the pick is really pending on the blocking
  // pool when the app ends.
  ASSERT_TRUE(dialogs->wait_for_dialogs(1));

  app.reset();
  // The dialog answers and the runtime becomes ready after the application ended: neither reaches it.
  dialogs->answer(std::vector<std::string>{"/dev/null"});
  // This would wake the waiting runtime_connection call had its app still existed.
  sidecar::publish_status(starting, sidecar::Ready{4242, "t"});
  EXPECT_TRUE(dialogs->wait_until_answered());
  // Neither reply gets any answer, value or error, because the tasks ended with their app.
  EXPECT_FALSE(picking->answer().has_value());
  EXPECT_FALSE(connecting->answer().has_value());
}

TEST(TaskRuntime, gui_only_entry_points_end_the_process_when_called_from_another_thread) {
  // The threadsafe style re-runs the test binary for the death check, which suits a check that
  // starts a thread.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  test::FakeApp app;
  updates::PendingUpdate pending;
  auto off_the_gui_thread = [&] {
    std::thread([&] { (void)ipc::update_install(app, pending); }).join();
  };
  EXPECT_DEATH(off_the_gui_thread(), "update_install called off the GUI thread");
  // On the GUI thread the same call goes on to its own answer.
  auto answer = ipc::update_install(app, pending);
  // On the GUI thread, with nothing pending, the command returns an error instead of ending the
  // process.
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error_text(), ipc::kNothingDownloaded);
}

}  // namespace
}  // namespace quorval::test
