/*
 * Tests the status channel that carries the supervisor's status to readers, and the supervisor's
 * rules for publishing. A StatusSender holds the latest status and hands out StatusReceivers. A
 * receiver's async_changed completes once with an error and a closed flag when the value has
 * changed since it was last read, and read_and_mark_seen returns the value and marks it seen.
 * Publications coalesce, destroying the sender wakes waiters as closed, and a cancelled wait ends
 * with operation_aborted. The last tests check what publish_status drops and that describe leaves
 * out the token.
 */
#include <future>
#include <thread>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <gtest/gtest.h>

#include "sidecar/status.hpp"
#include "sidecar/supervisor.hpp"

namespace quorval::test {

using namespace quorval::sidecar;
namespace {

namespace asio = boost::asio;

// Counts completions and keeps the arguments of the last one.
struct Woken {
  int times = 0;
  boost::system::error_code error;
  bool closed = false;
};

// A completion handler that records its calls in `woken`.
auto record_in(Woken& woken) {
  // woken is captured by reference, so it must outlive every run of the io_context.
  return [&woken](boost::system::error_code ec, bool closed) {
    ++woken.times;
    woken.error = ec;
    woken.closed = closed;
  };
}

// Starts one wait on `rx` whose completion is recorded in `woken`.
void wait_once(asio::io_context& io, StatusReceiver& rx, Woken& woken) {
  rx.async_changed(io.get_executor(), record_in(woken));
}

TEST(StatusChannel, publishing_without_readers_still_replaces_the_value) {
  StatusSender sender(Starting{});
  sender.send(Failed{"first"});
  sender.send(Ready{4242, "t"});
  auto rx = sender.subscribe();
  // A receiver made after two sends sees only the last value.
  EXPECT_EQ(rx.read_and_mark_seen(), SidecarStatus(Ready{4242, "t"}));
}

TEST(StatusChannel, two_publications_wake_a_waiting_reader_once_with_the_latest_value) {
  asio::io_context io;
  StatusSender sender(Starting{});
  auto rx = sender.subscribe();
  Woken woken;
  wait_once(io, rx, woken);
  // poll runs only handlers that are ready; none may be, because nothing changed after subscribe.
  io.poll();
  EXPECT_EQ(woken.times, 0);  // the current value counts as seen

  sender.send(Ready{1, "old"});
  sender.send(Ready{2, "new"});
  // run returns after the single completion, since no other work is queued.
  io.run();
  EXPECT_EQ(woken.times, 1);
  EXPECT_FALSE(woken.error);
  EXPECT_FALSE(woken.closed);
  // The first send is never seen on its own; only the latest value is read.
  EXPECT_EQ(rx.read_and_mark_seen(), SidecarStatus(Ready{2, "new"}));
}

TEST(StatusChannel, a_wait_after_an_unseen_change_completes_at_once_but_not_inside_the_call) {
  asio::io_context io;
  StatusSender sender(Starting{});
  auto rx = sender.subscribe();
  sender.send(Stopped{});
  Woken woken;
  wait_once(io, rx, woken);
  // The completion is posted to the executor, not called from inside async_changed.
  EXPECT_EQ(woken.times, 0);
  io.run();
  EXPECT_EQ(woken.times, 1);
  EXPECT_FALSE(woken.closed);
}

TEST(StatusChannel, destroying_the_sender_wakes_waiting_readers_as_closed) {
  asio::io_context io;
  auto sender = std::make_unique<StatusSender>(Starting{});
  auto rx1 = sender->subscribe();
  auto rx2 = sender->subscribe();
  Woken w1, w2;
  wait_once(io, rx1, w1);
  wait_once(io, rx2, w2);
  // Destroying the sender, not sending, is what ends both waits.
  sender.reset();
  io.run();
  EXPECT_TRUE(w1.closed);
  EXPECT_TRUE(w2.closed);
  // Each reader is woken exactly once.
  EXPECT_EQ(w1.times + w2.times, 2);
}

TEST(StatusChannel, a_waiting_reader_keeps_its_executor_running_until_woken) {
  asio::io_context io;
  StatusSender sender(Starting{});
  auto rx = sender.subscribe();
  Woken woken;
  wait_once(io, rx, woken);
  std::promise<void> ran;
  std::thread runner([&] {
    io.run();
    ran.set_value();
  });
  auto done = ran.get_future();
  // A pending wait counts as work, so run does not return while the wait lasts.
  EXPECT_EQ(done.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  sender.send(Ready{3, "t"});
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  runner.join();
  EXPECT_EQ(woken.times, 1);
}

TEST(StatusChannel, a_cancelled_wait_ends_with_operation_aborted_and_is_not_woken_again) {
  asio::io_context io;
  StatusSender sender(Starting{});
  auto rx = sender.subscribe();
  asio::cancellation_signal cancel;
  Woken woken;
  rx.async_changed(io.get_executor(), asio::bind_cancellation_slot(cancel.slot(), record_in(woken)));
  // Cancellation comes before the send, so the handler runs once with operation_aborted and the
  // later send does not call it again.
  cancel.emit(asio::cancellation_type::terminal);
  sender.send(Ready{1, "t"});
  io.run();
  EXPECT_EQ(woken.times, 1);
  EXPECT_EQ(woken.error, asio::error::operation_aborted);
}

// However late a ready line, a time-out or a restart of the old runtime comes, once a stop has begun nothing
// but Stopped is published; and what belongs to one start is published only while that start is current.
TEST(SupervisorStatus, a_stopped_supervisor_publishes_only_stopped_and_a_start_only_while_it_is_current) {
  auto sidecar = SidecarSupervisor::create(LaunchConfig{}, Starting{}, {}, [](std::string_view) {});
  // A generation one ahead of the record's is not the current start, so its Ready is dropped.
  publish_status(sidecar, Ready{1111, "now"}, /*generation=*/sidecar.record().generation.load() + 1);
  EXPECT_EQ(sidecar.status(), SidecarStatus(Starting{})) << "a start that is not the current one";
  publish_status(sidecar, Ready{1111, "now"}, sidecar.record().generation.load());
  EXPECT_EQ(sidecar.status(), SidecarStatus(Ready{1111, "now"}));

  // A zero grace period; after it the status is Stopped.
  stop(sidecar, std::chrono::seconds(0));
  auto rx = sidecar.subscribe();
  // The version must not move for any of the late statuses below.
  const auto stopped = rx.version();
  for (const SidecarStatus& late : {SidecarStatus(Ready{2222, "late"}), SidecarStatus(Starting{}),
                                    SidecarStatus(Failed{"quorval-runtime printed no ready line within 60s"})}) {
    publish_status(sidecar, late);
    EXPECT_EQ(sidecar.status(), SidecarStatus(Stopped{})) << describe(late);
  }
  EXPECT_EQ(rx.version(), stopped);
  publish_status(sidecar, Stopped{});
  // Publishing Stopped again is let through and bumps the version by one.
  EXPECT_EQ(rx.version(), stopped + 1) << "Stopped may be published again";
}

TEST(StatusDescription, leaves_the_token_out) {
  // Ready is described by its port alone.
  EXPECT_EQ(describe(Ready{4242, "secret"}), "Ready(port 4242)");
  EXPECT_EQ(describe(Failed{"why"}), "Failed(why)");
}

}  // namespace
}  // namespace quorval::test
