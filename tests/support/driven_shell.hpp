// A shell whose pages the test drives: a shell executable serving the bundle tests/e2e/bundles/driven, on a display
// and bus of the test's own, with a runtime (support/driven_runtime) that announces this fixture's harness server as
// its port. Each window's page takes the test's orders (calls of the shell's commands, any number at a time), and
// reports their answers, the update events it hears and the close requests of its window. What a test asks of the
// shell thus goes through the real IPC path of a real window.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/util/json.hpp"
#include "support/display.hpp"
#include "support/harness_server.hpp"

namespace quorval::test {

class DrivenShell {
 public:
  // Where the shell's runtime comes from: support/driven_runtime, named by QUORVAL_RUNTIME_BIN; or the file that the
  // shell finds beside its executable, which must be a copy of it (an installed release's packaged runtime).
  enum class Runtime { Named, Beside };

  // Starts `options.executable` (a shell built with the driven bundle) with the runtime's settings in its
  // environment, and waits until window "main"'s page is ready for orders. Fails the test when it is not.
  DrivenShell(const VirtualDisplay& display, const DbusSession& bus, ShellUnderTest::Options options,
              Runtime runtime = Runtime::Named);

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
  // How many times a page of `window` has become ready for orders (a restarted shell's page again).
  int page_loads(const std::string& window);

  // The runtime's starts so far, in order.
  struct RuntimeStart {
    pid_t pid = -1;
    pid_t shell = -1;  // the shell that started it
    std::string path;  // the file it was started from
  };
  std::vector<RuntimeStart> runtime_starts() const;
  // What the runtime of the last start (or of the start `pid`) read on its standard input so far.
  std::string runtime_input() const;
  std::string runtime_input(pid_t pid) const;

  // The shell restarted itself (an installed update) as process `pid`: from now on the pages are that process's,
  // and waits for their answers end early when it ends rather than the first one.
  void restarted_as(pid_t pid) { restarted_ = pid; }

  // What the harness got and the shell said, for a failure message.
  std::string diagnostics() const;

 private:
  // Whether the shell whose pages answer is still running.
  bool shell_running();
  // How many reports the pages posted to `path`.
  int posts_to(const std::string& path) const;

  TempDir dir_;
  HarnessServer harness_;
  std::unique_ptr<ShellUnderTest> shell_;
  pid_t restarted_ = -1;
  int next_id_ = 1;
};

}  // namespace quorval::test
