#include "support/driven_shell.hpp"

#include <gtest/gtest.h>

namespace quorval::test {

DrivenShell::DrivenShell(const XvfbDisplay& display, const DbusSession& bus, ShellUnderTest::Options options) {
  // Ready at once; afterwards it keeps what it reads on its standard input until that closes.
  runtime_ = std::make_unique<FakeRuntime>(
      dir_, "runtime",
      "echo '{\"event\":\"ready\",\"port\":" + std::to_string(harness_.port()) +
          ",\"token\":\"driven\"}'\nexec cat > \"$dir/runtime-input\"");
  options.env["QUORVAL_RUNTIME_BIN"] = runtime_->path().string();
  shell_ = std::make_unique<ShellUnderTest>(display, bus, std::move(options));
  EXPECT_TRUE(wait_for_page("main")) << diagnostics();
}

bool DrivenShell::wait_for_page(const std::string& window, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // In slices, so that a shell that has ended is noticed at once.
  while (std::chrono::steady_clock::now() < deadline) {
    if (harness_.wait_for("/ready/" + window, std::chrono::milliseconds(250))) return true;
    if (!shell_->process().running()) return false;
  }
  return false;
}

std::vector<int> DrivenShell::order_together(const std::string& window, const std::vector<Call>& calls) {
  std::vector<int> ids;
  Json orders = Json::array();
  for (const auto& c : calls) {
    ids.push_back(next_id_++);
    orders.push_back(Json{{"id", ids.back()}, {"command", c.command}, {"args", c.args}});
  }
  harness_.queue_answer("/orders/" + window, orders.dump());
  return ids;
}

int DrivenShell::order(const std::string& window, const std::string& command, Json args) {
  return order_together(window, {Call{command, std::move(args)}}).front();
}

std::optional<Json> DrivenShell::outcome(int id, std::chrono::milliseconds limit) {
  const std::string path = "/answer/" + std::to_string(id);
  auto deadline = std::chrono::steady_clock::now() + limit;
  std::optional<std::string> body;
  while (!(body = harness_.wait_for(path, std::chrono::milliseconds(250))) &&
         std::chrono::steady_clock::now() < deadline && shell_->process().running()) {
  }
  if (!body) {
    ADD_FAILURE() << "order " << id << " was not answered\n" << diagnostics();
    return std::nullopt;
  }
  return Json::parse(*body);
}

bool DrivenShell::answered(int id) {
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

int DrivenShell::close_requests(const std::string& window) {
  int n = 0;
  for (const auto& r : harness_.requests())
    if (r.method == "POST" && r.path == "/close-requested/" + window) ++n;
  return n;
}

std::string DrivenShell::runtime_input() const { return read_file(dir_ / "runtime-input"); }

pid_t DrivenShell::runtime_pid() const {
  auto starts = runtime_->starts();
  return starts.empty() ? -1 : starts.back();
}

std::string DrivenShell::diagnostics() const {
  std::string text = "the harness got:\n";
  for (const auto& r : harness_.requests()) {
    if (r.path.rfind("/orders/", 0) == 0 && r.body.empty()) continue;  // the pages' polls
    text += "  " + r.method + " " + r.path + " " + r.body.substr(0, 300) + "\n";
  }
  return text + "the shell said:\n" + shell_->stderr_text();
}

}  // namespace quorval::test
