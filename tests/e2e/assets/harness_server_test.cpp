// The harness server that pages and runtimes under test report to, against a real HTTP client (curl).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

#include "support/harness_server.hpp"
#include "support/process.hpp"

namespace quorval::test {
namespace {

// Runs curl with these arguments appended, in the test's inherited environment; the result gives
// its exit code and its output.
CommandResult curl(std::vector<std::string> args) {
  // --include puts the status line and headers before the body in the output, which the tests
  // search; --noproxy "*" keeps any proxy set in the environment off the loopback request;
  // --show-error keeps errors that --silent would hide.
  std::vector<std::string> argv{"curl", "--silent", "--show-error", "--include", "--noproxy", "*"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_command(argv, inherited_environment());
}

TEST(HarnessServer, records_path_query_and_body_and_answers_with_permissive_cors) {
  HarnessServer server;
  // --data-binary sends the body as given, newline included, as a POST.
  auto r = curl({"--data-binary", "one\ntwo", server.url("/report?step=1&x=%20")});
  ASSERT_EQ(r.exit_code, 0);
  // rfind from position 0 answers 0 only when the output starts with this status line.
  EXPECT_EQ(r.output.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << r.output;
  EXPECT_NE(r.output.find("Access-Control-Allow-Origin: *\r\n"), std::string::npos) << r.output;

  auto body = server.wait_for("/report", std::chrono::seconds(5));
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "one\ntwo");
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/report");
  // The query is recorded as sent: "%20" stays encoded.
  EXPECT_EQ(requests[0].query, "step=1&x=%20");
}

TEST(HarnessServer, a_preflight_is_answered_but_waiting_looks_past_it) {
  HarnessServer server;
  auto preflight = curl({"-X", "OPTIONS", "-H", "Origin: quorval://localhost", "-H",
                         "Access-Control-Request-Method: PUT", server.url("/report")});
  ASSERT_EQ(preflight.exit_code, 0);
  EXPECT_NE(preflight.output.find("Access-Control-Allow-Methods: *\r\n"), std::string::npos) << preflight.output;
  // The OPTIONS request did reach /report, yet waiting for a report there finds none within 200
  // ms.
  EXPECT_FALSE(server.wait_for("/report", std::chrono::milliseconds(200)));

  // A client that connected and sent nothing does not hold up the next one.
  int idle = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(server.port()));
  // The idle connection stays open and silent while curl's PUT runs; --max-time 10 ends curl if
  // the server is stuck on it.
  ASSERT_EQ(connect(idle, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  auto put = curl({"--max-time", "10", "-X", "PUT", "--data-binary", "late", server.url("/report")});
  // Closed only after the PUT has ended, so the server held both connections at once.
  close(idle);
  EXPECT_EQ(put.exit_code, 0);
  auto body = server.wait_for("/report", std::chrono::seconds(10));
  ASSERT_TRUE(body);
  EXPECT_EQ(*body, "late");
}

TEST(HarnessServer, waiting_for_a_report_that_never_comes_ends_at_the_limit) {
  HarnessServer server;
  // Nothing was sent, so the wait runs its full 100 ms and answers nothing.
  EXPECT_FALSE(server.wait_for("/never", std::chrono::milliseconds(100)));
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace quorval::test
