// A shell whose pages the test drives: a shell executable serving the bundle tests/e2e/bundles/driven, on a display
// and bus of the test's own, with a fake runtime that announces this fixture's harness server as its port. Each
// window's page takes the test's orders (calls of the shell's commands, any number at a time), and reports their
// answers, the update events it hears and the close requests of its window. What a test asks of the shell thus
// goes through the real IPC path of a real window.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/util/json.hpp"
#include "support/display.hpp"
#include "support/fake_runtime.hpp"
#include "support/harness_server.hpp"

namespace quorval::test {

class DrivenShell {
 public:
  // Starts `options.executable` (a shell built with the driven bundle) with the fake runtime set in its
  // environment, and waits until window "main"'s page is ready for orders. Fails the test when it is not.
  DrivenShell(const XvfbDisplay& display, const DbusSession& bus, ShellUnderTest::Options options);

  ShellUnderTest& shell() { return *shell_; }
  ChildProcess& process() { return shell_->process(); }
  const TempDir& dir() const { return dir_; }

  // Waits until the page of `window` takes orders.
  bool wait_for_page(const std::string& window, std::chrono::milliseconds limit = std::chrono::seconds(60));

  struct Call {
    std::string command;
    Json args = Json::object();
  };
  // Orders the page of `window` to make these calls at once (started one after the other without waiting for
  // answers), and answers their ids. Pages do not wait for one order's answer before they take the next one.
  std::vector<int> order_together(const std::string& window, const std::vector<Call>& calls);
  // Orders one call; answers its id.
  int order(const std::string& window, const std::string& command, Json args = Json::object());
  // The outcome of order `id`: {"value": ...} or {"error": text}; nothing (and a test failure) when none came.
  std::optional<Json> outcome(int id, std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Whether order `id` has been answered yet.
  bool answered(int id);
  // order() then outcome(): the answer of one call, or null when none came.
  Json call(const std::string& window, const std::string& command, Json args = Json::object());

  // The payloads of "quorval://update" that the page of `window` heard so far, as JSON texts, in order.
  std::vector<std::string> events(const std::string& window);
  // How many close requests the page of `window` has seen.
  int close_requests(const std::string& window);

  // What the runtime read on its standard input so far.
  std::string runtime_input() const;
  // The runtime's process id once it has started, else -1.
  pid_t runtime_pid() const;

  // What the harness got and the shell said, for a failure message.
  std::string diagnostics() const;

 private:
  TempDir dir_;
  HarnessServer harness_;
  std::unique_ptr<FakeRuntime> runtime_;
  std::unique_ptr<ShellUnderTest> shell_;
  int next_id_ = 1;
};

}  // namespace quorval::test
