/*
 * Builds a DrivenShell by starting ShellUnderTest with the harness port and a runtime folder in
 * its environment, then reads what the pages post back to the harness server. Orders are queued on
 * the harness as answers to the page's /orders/<window> poll, and results come back as posts to
 * /answer/<id>. Waits end early once the shell that answers stops running, which restarted_as()
 * redirects to the restarted process.
 */
#include "support/driven_shell.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/util/json.hpp"

namespace quorval::test {

DrivenShell::DrivenShell(const VirtualDisplay& display, const DbusSession& bus, ShellUnderTest::Options options,
                         Runtime runtime) {
  // harness_ and dir_ are declared before shell_ and so exist by now, which makes the port and the
  // folder known before the shell starts.
  options.env["QUORVAL_TEST_HARNESS_PORT"] = std::to_string(harness_.port());
  options.env["QUORVAL_TEST_RUNTIME_DIR"] = dir_.path().string();
  if (runtime == Runtime::Named) {
    options.env["QUORVAL_RUNTIME_BIN"] = std::string(QUORVAL_SOURCE_DIR) + "/tests/support/driven_runtime";
  }
  shell_ = std::make_unique<ShellUnderTest>(display, bus, std::move(options));
  // A page that never becomes ready only fails the test here; construction still finishes.
  EXPECT_TRUE(wait_for_page("main")) << diagnostics();
}

bool DrivenShell::wait_for_page(const std::string& window, std::chrono::milliseconds limit) {
  return harness_.wait_for_while("/ready/" + window, limit, [&] { return shell_running(); }).has_value();
}

bool DrivenShell::shell_running() {
  // restarted_ stays -1 until restarted_as() is called, so any positive value means the restarted
  // process is the one watched.
  return restarted_ > 0 ? process_alive(restarted_) : shell_->process().running();
}

std::vector<int> DrivenShell::order_together(const std::string& window, const std::vector<Call>& calls) {
  std::vector<int> ids;
  Json orders = Json::array();
  for (const auto& c : calls) {
    // Ids come from one counter per fixture and are never reused: with next_id_ at 3, two calls
    // get ids 3 and 4 and leave the counter at 5.
    ids.push_back(next_id_++);
    orders.push_back(Json{{"id", ids.back()}, {"command", c.command}, {"args", c.args}});
  }
  // All the calls go out as one JSON array in a single answer, so the page receives them together.
  harness_.queue_answer("/orders/" + window, orders.dump());
  return ids;
}

int DrivenShell::order(const std::string& window, const std::string& command, Json args) {
  return order_together(window, {Call{command, std::move(args)}}).front();
}

std::optional<Json> DrivenShell::outcome(int id, std::chrono::milliseconds limit) {
  auto body = harness_.wait_for_while("/answer/" + std::to_string(id), limit, [&] { return shell_running(); });
  if (!body) {
    ADD_FAILURE() << "order " << id << " was not answered\n" << diagnostics();
    return std::nullopt;
  }
  return Json::parse(*body);
}

bool DrivenShell::answered(int id) {
  // A zero limit only looks at what has already arrived and does not wait.
  return harness_.wait_for("/answer/" + std::to_string(id), std::chrono::milliseconds(0)).has_value();
}

Json DrivenShell::call(const std::string& window, const std::string& command, Json args) {
  return outcome(order(window, command, std::move(args))).value_or(Json());
}

std::vector<std::string> DrivenShell::events(const std::string& window) {
  std::vector<std::string> payloads;
  for (const auto& r : harness_.requests())
    if (r.method == "POST" && r.path == "/event/" + window) payloads.push_back(Json::parse(r.body).get<std::string>());
  return payloads;
}

int DrivenShell::close_requests(const std::string& window) { return posts_to("/close-requested/" + window); }

int DrivenShell::page_loads(const std::string& window) { return posts_to("/ready/" + window); }

int DrivenShell::posts_to(const std::string& path) const {
  int n = 0;
  for (const auto& r : harness_.requests())
    if (r.method == "POST" && r.path == path) ++n;
  return n;
}

std::vector<DrivenShell::RuntimeStart> DrivenShell::runtime_starts() const {
  std::vector<RuntimeStart> starts;
  std::istringstream in(read_file(dir_ / "starts"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    RuntimeStart start;
    fields >> start.pid >> start.shell;
    // The path is the rest of the line after the leading spaces, so a path that contains spaces
    // stays whole.
    std::getline(fields >> std::ws, start.path);
    starts.push_back(start);
  }
  return starts;
}

std::string DrivenShell::runtime_input() const {
  auto starts = runtime_starts();
  // Empty when the runtime has not started yet.
  return starts.empty() ? std::string() : runtime_input(starts.back().pid);
}

std::string DrivenShell::runtime_input(pid_t pid) const { return read_file(dir_ / ("input." + std::to_string(pid))); }

std::string DrivenShell::diagnostics() const {
  std::string text = "the harness got:\n";
  for (const auto& r : harness_.requests()) {
    // Polls with an empty body are skipped; an orders request that carried a body is still listed.
    if (r.path.rfind("/orders/", 0) == 0 && r.body.empty()) continue;  // the pages' polls
    text += "  " + r.method + " " + r.path + " " + r.body.substr(0, 300) + "\n";
  }
  return text + "the shell said:\n" + shell_->stderr_text();
}

}  // namespace quorval::test
