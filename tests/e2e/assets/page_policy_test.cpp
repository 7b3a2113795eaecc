// The page's security policy as the real webview applies it: a shell serving a bundle of the tests' own
// (tests/e2e/bundles/csp), whose module probes what the policy admits and posts its findings to the test.
// The page learns the harness server's port as the runtime's port: a fake runtime announces it, and the
// page asks for it with runtime_connection over IPC, as the interface does.
#include <gtest/gtest.h>

#include <string>

#include "platform/util/json.hpp"
#include "support/display.hpp"
#include "support/fake_runtime.hpp"
#include "support/harness_server.hpp"

namespace quorval::test {
namespace {

struct Finding {
  const char* name;      // the member of the page's report
  const char* expected;  // its value
  const char* meaning;
};

// What the page must find, in the order it probes.
const Finding kFindings[] = {
    {"inline_script", "ran", "the inline script runs: its hash is in the page's policy"},
    {"module_script", "ran", "a module script of the bundle runs"},
    {"style_attribute", "123px", "an inline style attribute applies"},
    {"style_element", "45px", "an inline style element applies"},
    {"injected_inline_script", "blocked", "an inline script whose text is among no hash is blocked"},
    {"injected_inline_violation", "script-src-elem", "it is blocked by script-src"},
    {"data_script", "blocked (error)", "a script from a data: URL does not run"},
    {"data_script_violation", "script-src-elem", "it is blocked by script-src"},
    {"data_image", "shown 7x5", "an image from a data: URL shows"},
    {"connect_by_address", "status 200", "a connection to 127.0.0.1 is allowed"},
    {"connect_by_name", "refused", "a connection to the loopback host by name is refused"},
    {"connect_by_name_violation", "connect-src", "it is refused by connect-src"},
    {"missing_module", "error", "a module requested by a wrong name does not run"},
    {"missing_module_status", "status 200", "it gets no error status"},
    {"missing_module_is_page", "the page", "it gets the page's bytes"},
    {"missing_module_type", "text/html", "it gets them as HTML"},
};

TEST(PagePolicy, the_webview_runs_what_the_policy_admits_and_refuses_the_rest) {
  HarnessServer harness;
  TempDir dir;
  FakeRuntime runtime(dir, "harness-runtime",
                      "echo '{\"event\":\"ready\",\"port\":" + std::to_string(harness.port()) +
                          ",\"token\":\"t\"}'\nexec cat > /dev/null");
  XvfbDisplay display;
  DbusSession bus;
  ShellUnderTest::Options options;
  options.env = {{"QUORVAL_RUNTIME_BIN", runtime.path().string()}};
  options.executable = QUORVAL_CSP_SHELL;
  ShellUnderTest shell(display, bus, options);

  auto report = harness.wait_for("/report", std::chrono::seconds(90));
  ASSERT_TRUE(report) << "no report from the page; the shell said:\n" << shell.stderr_text();
  Json findings = Json::parse(*report, nullptr, false);
  ASSERT_TRUE(findings.is_object()) << *report;
  ASSERT_FALSE(findings.contains("error")) << findings["error"];
  for (const auto& f : kFindings) {
    ASSERT_TRUE(findings.contains(f.name)) << f.name << " missing from " << *report;
    EXPECT_EQ(findings[f.name], Json(f.expected)) << f.meaning;
  }
  EXPECT_NE(findings.value("page_policy", "").find("; script-src 'self' 'sha256-"), std::string::npos)
      << findings["page_policy"];

  // What reached the harness: the connection by address, never the one by name.
  bool by_address = false;
  for (const auto& request : harness.requests()) {
    EXPECT_NE(request.path, "/by-name");
    if (request.path == "/connect" && request.body == "by address") by_address = true;
  }
  EXPECT_TRUE(by_address);
}

}  // namespace
}  // namespace quorval::test
