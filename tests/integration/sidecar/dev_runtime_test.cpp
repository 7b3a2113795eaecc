// The development runtime honours the runtime's process contract.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "sidecar/launch.hpp"
#include "sidecar/process.hpp"
#include "sidecar/ready_line.hpp"
#include "support/eventually.hpp"
#include "support/process.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {

using namespace quorval::sidecar;
namespace {

using namespace std::chrono_literals;

// The development runtime as the build folder holds it.
const std::string kDevRuntime = std::string(QUORVAL_BINARY_DIR) + "/quorval-runtime";

// Reads the first line of `fd`, waiting at most 20 s for it.
std::string first_line(int fd) {
  // Reads a byte at a time so that nothing after the line is taken from the pipe; on a timeout,
  // end of file or read error it returns what it has so far. Each byte gets its own 20 s wait.
  std::string line;
  char c;
  while (true) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 20000) <= 0) return line;
    if (read(fd, &c, 1) != 1 || c == '\n') return line;
    line.push_back(c);
  }
}

// The process's exit, waited for at most 20 s (then it is killed by its handle).
std::optional<ExitStatus> exit_of(Child& child) {
  std::optional<ExitStatus> status;
  test::eventually(
      [&] {
        auto r = child.try_wait();
        // try_wait gives an empty value while the child still runs; only a reported exit ends the
        // wait.
        if (r.ok() && r.value()) status = *r.value();
        return status.has_value();
      },
      20s);
  return status;
}

bool accepts_connections(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // True only if something listens on the loopback port; the socket is closed either way.
  const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

// The runtime as the supervisor starts it: piped standard input and output, a session of its own.
quorval::SpawnOptions runtime_options(std::string program, std::vector<std::string> args, const std::filesystem::path& data_dir) {
  return {.program = std::move(program),
          .args = std::move(args),
          .env = with_variables(current_environment(), {{"QUORVAL_DATA_DIR", data_dir.string()}}),
          .standard_input = Stream::Pipe,
          .standard_output = Stream::Pipe,
          .new_session = true};
}

quorval::SpawnOptions dev_runtime(const std::filesystem::path& data_dir) {
  return runtime_options(kDevRuntime, {"serve", "--port", "0"}, data_dir);
}

TEST(DevelopmentRuntime, announces_its_port_and_a_fresh_token_and_stops_at_end_of_input) {
  test::TempDir dir;
  std::vector<std::string> tokens;
  // Two runs on the same data folder: the token must be 64 lowercase hex digits and differ between
  // them.
  for (int run = 0; run < 2; ++run) {
    auto spawned = spawn(dev_runtime(dir.path()));
    ASSERT_TRUE(spawned.ok()) << spawned.error_text();
    auto ready = parse_ready_line(first_line(spawned->stdout_read.get()));
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->token.size(), 64u);
    EXPECT_EQ(ready->token.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_TRUE(accepts_connections(ready->port));
    tokens.push_back(ready->token);

    // Dropping the write end of standard input is the end of input that must make the runtime exit
    // with status 0.
    spawned->stdin_write.reset();
    auto status = exit_of(spawned->child);
    ASSERT_TRUE(status);
    EXPECT_EQ(describe_exit(*status), "exit status: 0");
  }
  EXPECT_NE(tokens[0], tokens[1]);
}

TEST(DevelopmentRuntime, exits_with_code_three_naming_the_instance_that_holds_its_data_folder) {
  test::TempDir dir;
  auto first = spawn(dev_runtime(dir / "data"));
  ASSERT_TRUE(first.ok());
  ASSERT_TRUE(parse_ready_line(first_line(first->stdout_read.get())));

  // The second instance's standard error goes to a file through a small shell wrapper.
  const auto log = dir / "second.log";
  // exec replaces the shell with the runtime, so the exit status seen is the runtime's own; the
  // program and log path reach sh -c as $0 and $1.
  auto other = spawn(runtime_options(
      "/bin/sh", {"-c", "exec \"$0\" serve --port 0 2>\"$1\"", kDevRuntime, log.string()}, dir / "data"));
  ASSERT_TRUE(other.ok());
  auto status = exit_of(other->child);
  ASSERT_TRUE(status);
  EXPECT_EQ(describe_exit(*status), "exit status: 3");
  // The second instance's message must name the PID of the first instance, which still holds the
  // data folder.
  EXPECT_NE(test::read_file(log).find("PID " + std::to_string(first->child.pid())), std::string::npos)
      << test::read_file(log);

  first->stdin_write.reset();
  ASSERT_TRUE(exit_of(first->child));
}

TEST(DevelopmentRuntime, runs_under_the_supervisor_and_takes_the_update_notice) {
  test::TempDir dir;
  auto launch = found_launch_config(kDevRuntime);
  launch.envs = {{"QUORVAL_DATA_DIR", (dir / "data").string()}};
  auto sidecar = SidecarSupervisor::create(std::move(launch), Starting{}, {}, [](std::string_view) {});
  spawn_runtime(sidecar);
  // The runtime announces its port, and the supervisor publishes it as Ready.
  ASSERT_TRUE(test::eventually([&] { return std::holds_alternative<Ready>(sidecar.status()); }, 20s));
  EXPECT_TRUE(accepts_connections(std::get<Ready>(sidecar.status()).port));
  notify_runtime_updated(sidecar);
  // The update notice returns with the supervisor already Stopped; one remaining reference means
  // its threads have ended and only this test's handle is left.
  EXPECT_EQ(sidecar.status(), SidecarStatus(Stopped{}));
  EXPECT_TRUE(test::eventually([&] { return sidecar.references() == 1; }, 20s));
}

}  // namespace
}  // namespace quorval::test
