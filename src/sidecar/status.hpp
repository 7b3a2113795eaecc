// The runtime's status as the supervisor publishes it, and the single-value broadcast channel that carries
// it: readers take copies of the latest value or wait, without holding a thread, until it is replaced or
// the channel closes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

namespace quorval::sidecar {

// A start is under way, or its process has not printed a valid ready line yet.
struct Starting {
  friend bool operator==(const Starting&, const Starting&) = default;
};
// The runtime announced its port and token.
struct Ready {
  std::uint16_t port = 0;
  std::string token;
  friend bool operator==(const Ready&, const Ready&) = default;
};
// The runtime is not available; the message says why, in words for the user.
struct Failed {
  std::string message;
  friend bool operator==(const Failed&, const Failed&) = default;
};
// The shell stopped the runtime.
struct Stopped {
  friend bool operator==(const Stopped&, const Stopped&) = default;
};

using SidecarStatus = std::variant<Starting, Ready, Failed, Stopped>;

// "Starting", "Ready(port 4242)", "Failed(could not start ...)", "Stopped": for logs and test output. The
// token is left out, since it is the runtime's secret.
std::string describe(const SidecarStatus& status);

inline bool is_starting(const SidecarStatus& s) { return std::holds_alternative<Starting>(s); }

// The channel's shared cell: the latest value, its version and the closed flag, behind the cell's own lock.
// Waiters registered here are woken, outside the lock, by the next replacement or by the closing.
class StatusCell {
 public:
  explicit StatusCell(SidecarStatus initial) : value_(std::move(initial)) {}

  // A copy of the latest value and its version.
  std::pair<SidecarStatus, std::uint64_t> current() const;
  void replace(SidecarStatus value);
  // Replaces the value only when `allowed()`, asked under the cell's lock, says so. True when replaced.
  bool replace_if(const std::function<bool()>& allowed, SidecarStatus value);
  void close();
  bool closed() const;

  // Calls `wake(closed)` once, from the thread that replaces the value or closes the channel, after the
  // version moved past `seen` or the channel closed. When that has already happened nothing is registered
  // and the result says so: {true, closed}. Otherwise the result is {false, id} for `cancel`.
  struct Registration {
    bool at_once = false;
    bool closed = false;
    std::uint64_t id = 0;
  };
  Registration when_changed(std::uint64_t seen, std::function<void(bool closed)> wake);
  // Forgets a waiter. True when it had not been woken yet, so it never will be.
  bool cancel(std::uint64_t id);

 private:
  void wake_all(bool closed);

  mutable std::mutex mutex_;  // guards everything below
  SidecarStatus value_;
  std::uint64_t version_ = 0;
  bool closed_ = false;
  std::uint64_t next_id_ = 1;
  std::map<std::uint64_t, std::function<void(bool)>> waiters_;
};

// One reader of the channel. It remembers the version it has seen; a new receiver counts the current value
// as seen. Used by one task at a time.
class StatusReceiver {
 public:
  explicit StatusReceiver(std::shared_ptr<StatusCell> cell);

  // A copy of the latest value, which now counts as seen.
  SidecarStatus read_and_mark_seen();
  // A copy of the latest value; what counts as seen does not change.
  SidecarStatus peek() const { return cell_->current().first; }
  // The number of publications so far: each replacement advances it by one.
  std::uint64_t version() const { return cell_->current().second; }

  // Waits until the value is replaced after the one last seen, or the channel closes. Completes with
  // (error_code, closed): no error and `closed` false for a new value, no error and `closed` true when the
  // channel closed, operation_aborted when the wait was cancelled through the handler's cancellation slot.
  // The completion runs on the handler's associated executor (else `io_executor`), never inside this call,
  // and the executor counts as having work while the wait is pending.
  template <class Executor, class CompletionToken>
  auto async_changed(const Executor& io_executor, CompletionToken&& token) {
    return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code, bool)>(
        [](auto handler, std::shared_ptr<StatusCell> cell, std::uint64_t seen, Executor io_ex) {
          start_wait(std::move(handler), std::move(cell), seen, std::move(io_ex));
        },
        token, cell_, seen_, io_executor);
  }

 private:
  template <class Handler, class Executor>
  static void start_wait(Handler handler, std::shared_ptr<StatusCell> cell, std::uint64_t seen, Executor io_ex);

  std::shared_ptr<StatusCell> cell_;
  std::uint64_t seen_ = 0;
};

// The sending side, held by the supervisor record alone. Destroying it closes the channel.
class StatusSender {
 public:
  explicit StatusSender(SidecarStatus initial) : cell_(std::make_shared<StatusCell>(std::move(initial))) {}
  StatusSender(const StatusSender&) = delete;
  StatusSender& operator=(const StatusSender&) = delete;
  ~StatusSender() { cell_->close(); }

  void send(SidecarStatus value) { cell_->replace(std::move(value)); }
  bool send_if(const std::function<bool()>& allowed, SidecarStatus value) {
    return cell_->replace_if(allowed, std::move(value));
  }
  SidecarStatus current() const { return cell_->current().first; }
  StatusReceiver subscribe() const { return StatusReceiver(cell_); }

 private:
  std::shared_ptr<StatusCell> cell_;
};

template <class Handler, class Executor>
void StatusReceiver::start_wait(Handler handler, std::shared_ptr<StatusCell> cell, std::uint64_t seen,
                                Executor io_ex) {
  namespace asio = boost::asio;
  auto ex = asio::get_associated_executor(handler, io_ex);
  using WorkGuard = asio::executor_work_guard<decltype(ex)>;

  // The pending wait: finished exactly once, on the handler's executor.
  struct Pending {
    std::optional<Handler> handler;
    std::optional<WorkGuard> work;
    asio::associated_cancellation_slot_t<Handler> slot;
    std::uint64_t id = 0;
    // Held by the thread that posts the finish until every copy of the executor it made is gone. Once the
    // finish has run, the executor's owner may end its context, so the posting thread (the supervisor's, which
    // publishes the status) must not be left holding a piece of it: the finish waits for this lock first.
    std::mutex posting;

    void finish(boost::system::error_code ec, bool closed) {
      { std::lock_guard poster_done(posting); }
      if (slot.is_connected()) slot.clear();
      Handler h = std::move(*handler);
      handler.reset();
      work.reset();
      std::move(h)(ec, closed);
    }
  };
  auto slot = asio::get_associated_cancellation_slot(handler);
  auto pending = std::make_shared<Pending>();
  pending->handler.emplace(std::move(handler));
  pending->work.emplace(ex);
  pending->slot = slot;

  auto post_finish = [pending](boost::system::error_code ec, bool closed) {
    std::lock_guard posting(pending->posting);
    asio::post(pending->work->get_executor(), [pending, ec, closed] { pending->finish(ec, closed); });
  };

  auto reg = cell->when_changed(seen, [post_finish](bool closed) { post_finish({}, closed); });
  if (reg.at_once) {
    post_finish({}, reg.closed);
    return;
  }
  pending->id = reg.id;
  if (slot.is_connected()) {
    std::weak_ptr<StatusCell> weak_cell = cell;
    const std::uint64_t id = reg.id;
    slot.assign([weak_cell, id, post_finish](asio::cancellation_type) {
      auto c = weak_cell.lock();
      // Only a waiter that was still registered is finished here; a woken one is already on its way.
      if (c && c->cancel(id)) post_finish(asio::error::operation_aborted, false);
    });
  }
}

}  // namespace quorval::sidecar
