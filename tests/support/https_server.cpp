/*
 * Runs a Python HTTPS server as a child process and talks to it through files in a temporary
 * folder: a certificate and key made by openssl, a routes table passed to it, and a log of
 * requests as JSON lines. The constructor blocks until the child prints its two port numbers on
 * its stdout. `route` rewrites the whole table on each change, and `requests` parses the log
 * afresh on each call. `run_program` runs openssl and captures what it prints.
 */
#include "support/https_server.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "platform/util/json.hpp"

namespace quorval::test {
namespace {

// The pointers point into `argv`'s strings, so `argv` must outlive the result; the trailing
// nullptr ends the list as exec requires.
std::vector<char*> c_args(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

int run_program(const std::vector<std::string>& argv, std::string* output) {
  auto args = c_args(argv);
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid == 0) {
    // Both stdout and stderr go into one pipe; the O_CLOEXEC ends close on exec, leaving only
    // descriptors 1 and 2. A failed exec exits with 127.
    dup2(out[1], 1);
    dup2(out[1], 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  // The parent must drop its write end, or the read loop would never see end of file.
  close(out[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(out[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
    if (n > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (output) *output = text;
  // A child killed by SIGKILL (9) gives 128 + 9 = 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

HttpsServer::HttpsServer() {
  std::string log;
  int made = run_program({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                          "-nodes", "-keyout", (dir_ / "key.pem").string(), "-out", (dir_ / "cert.pem").string(),
                          "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"},
                         &log);
  if (made != 0) throw std::runtime_error("openssl could not make a certificate: " + log);
  std::ofstream(dir_ / "routes.json") << "{}";
  std::ofstream(dir_ / "requests.jsonl") << "";

  std::vector<std::string> argv = {"/usr/bin/python3", std::string(QUORVAL_SOURCE_DIR) + "/tests/support/https_server.py",
                                    "--cert", (dir_ / "cert.pem").string(), "--key", (dir_ / "key.pem").string(),
                                    "--routes", (dir_ / "routes.json").string(), "--log",
                                    (dir_ / "requests.jsonl").string()};
  auto args = c_args(argv);
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    // The server ends with the test process, even when the test is killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The child reads from the `in` pipe; the parent keeps only its write end in `stdin_fd_`,
    // which the destructor closes first.
    dup2(in[0], 0);
    dup2(out[1], 1);
    execv(args[0], args.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  stdin_fd_ = in[1];

  std::string line;
  pollfd p{.fd = out[0], .events = POLLIN};
  // Each wait allows 20 s. The first line must hold two positive numbers, such as "43125 43127",
  // else the constructor throws.
  while (line.find('\n') == std::string::npos && poll(&p, 1, 20000) > 0) {
    char buffer[64];
    ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  close(out[0]);
  if (std::sscanf(line.c_str(), "%d %d", &port_, &plain_port_) != 2 || port_ <= 0 || plain_port_ <= 0)
    throw std::runtime_error("the HTTPS server did not start");
}

HttpsServer::~HttpsServer() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (pid_ > 0) {
    // SIGTERM, then a blocking wait that reaps the child.
    kill(pid_, SIGTERM);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

void HttpsServer::route(const std::string& path, Route r) {
  routes_[path] = std::move(r);
  // Every route is written out each time, each header as a [name, value] pair and either `body` or
  // `body_file` per route.
  Json all = Json::object();
  for (const auto& [p, route] : routes_) {
    Json j = {{"status", route.status}, {"mode", route.mode}};
    if (route.body_file.empty()) {
      j["body"] = route.body;
    } else {
      j["body_file"] = route.body_file.string();
    }
    j["headers"] = Json::array();
    for (const auto& [name, value] : route.headers) j["headers"].push_back({name, value});
    all[p] = j;
  }
  // Written beside and renamed, so the server never reads half a table.
  auto temp = dir_ / "routes.json.new";
  std::ofstream(temp) << all.dump();
  std::filesystem::rename(temp, dir_ / "routes.json");
}

std::string HttpsServer::url(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + path;
}

std::string HttpsServer::plain_url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(plain_port_) + path;
}

std::vector<Json> HttpsServer::requests() const {
  std::vector<Json> out;
  std::ifstream in(dir_ / "requests.jsonl");
  // Blank lines are skipped; every other line is one JSON request record.
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(Json::parse(line));
  return out;
}

}  // namespace quorval::test
