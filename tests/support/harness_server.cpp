/*
 * One background thread polls a wake pipe, the listener and every open connection. It reads each
 * connection until a whole request can be parsed or the peer stops sending, then records the
 * request and answers it with the oldest body queued for its path, or an empty one. Test threads
 * share `requests_` and `answers_` with that thread under `mutex_`, and `arrived_` is notified
 * after each answer so `wait_for` checks again. The destructor writes a byte to the wake pipe and
 * joins the thread before it closes any descriptor the thread polls.
 */
#include "support/harness_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace quorval::test {
namespace {

// Requests larger than this are cut off and answered as they are; reports are small.
constexpr std::size_t kMaxRequest = 16 * 1024 * 1024;

// Every response is 200 whatever was asked. Content-Length comes from `body.size()`, so an empty
// body is sent as "Content-Length: 0".
std::string answer_with(std::string_view body) {
  return "HTTP/1.1 200 OK\r\n"
         "Access-Control-Allow-Origin: *\r\n"
         "Access-Control-Allow-Methods: *\r\n"
         "Access-Control-Allow-Headers: *\r\n"
         "Access-Control-Max-Age: 600\r\n"
         "Content-Type: text/plain\r\n"
         "Content-Length: " + std::to_string(body.size()) + "\r\n"
         "Connection: close\r\n"
         "\r\n" + std::string(body);
}

std::string lower(std::string_view text) {
  std::string out(text);
  // The lambda takes unsigned char so bytes above 127 reach std::tolower as non-negative values,
  // which it requires.
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// One accepted connection and what it has sent so far.
struct Connection {
  // -1 means no socket. Erasing the owning unique_ptr from the connection list runs the
  // destructor, which closes the socket.
  int fd = -1;
  std::string data;
  ~Connection() {
    if (fd >= 0) close(fd);
  }
};

// The request in `data` once it is complete (its head and the announced body), or nothing yet.
std::optional<HarnessServer::Request> parse_complete(const std::string& data, bool peer_done) {
  if (data.empty()) return std::nullopt;
  auto head_end = data.find("\r\n\r\n");
  // With no blank line yet, wait for more unless the peer has stopped or the cap is reached. In
  // either of those cases everything received is taken as the head, and the body is empty.
  if (head_end == std::string::npos) {
    if (!peer_done && data.size() < kMaxRequest) return std::nullopt;
    head_end = data.size();
  }
  std::string_view head(data.data(), head_end);
  auto line_end = head.find("\r\n");
  std::string_view line = head.substr(0, line_end);
  HarnessServer::Request request;
  auto first_space = line.find(' ');
  // When the line has no space, the search starts at `line.size()` and yields npos, so method is
  // the whole line and path stays empty.
  auto second_space = line.find(' ', first_space == std::string_view::npos ? line.size() : first_space + 1);
  request.method = std::string(line.substr(0, first_space));
  if (first_space != std::string_view::npos) {
    std::string_view target = line.substr(first_space + 1, second_space == std::string_view::npos
                                                                ? std::string_view::npos
                                                                : second_space - first_space - 1);
    auto question = target.find('?');
    // For "POST /report?x=1 HTTP/1.1", path is "/report" and query is "x=1".
    request.path = std::string(target.substr(0, question));
    if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
  }
  std::size_t length = 0;
  // `at` sits on the "\r\n" before each header line, and the header is the text up to the next
  // "\r\n". A head with only a request line skips the loop. The name is matched
  // case-insensitively, and a later Content-Length overrides an earlier one.
  for (std::size_t at = line_end; at != std::string_view::npos && at < head.size();) {
    std::size_t next = head.find("\r\n", at + 2);
    std::string_view header = head.substr(at + 2, next == std::string_view::npos ? std::string_view::npos : next - at - 2);
    auto colon = header.find(':');
    if (colon != std::string_view::npos && lower(header.substr(0, colon)) == "content-length")
      length = std::strtoull(std::string(header.substr(colon + 1)).c_str(), nullptr, 10);
    at = next;
  }
  // Clamped because `head_end` may equal `data.size()` when no blank line came, and then the body
  // is empty.
  std::size_t body_start = std::min(head_end + 4, data.size());
  // With Content-Length 10, 4 body bytes received and the peer closed, the request is taken as it
  // is and the body holds those 4 bytes.
  if (data.size() - body_start < length && !peer_done && data.size() < kMaxRequest) return std::nullopt;
  request.body = data.substr(body_start, length);
  return request;
}

// MSG_NOSIGNAL keeps a peer that has gone from raising SIGPIPE. On a full socket it waits up to 5
// s for room and then gives up silently, as it does on any other error.
void send_all(int fd, std::string_view text) {
  while (!text.empty()) {
    ssize_t n = send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      continue;
    }
    if (n <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

HarnessServer::HarnessServer() {
  // Non-blocking, so the accept loop in `serve` drains every pending connection and stops at
  // EAGAIN instead of blocking.
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listener_ < 0) throw std::runtime_error("harness server: socket failed");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which `getsockname` then reads back into `address`.
  address.sin_port = 0;
  socklen_t size = sizeof(address);
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || listen(listener_, 64) != 0 ||
      getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0 ||
      pipe2(wake_, O_CLOEXEC) != 0) {
    close(listener_);
    throw std::runtime_error(std::string("harness server: cannot listen: ") + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
  // Started last, once `port_` and both descriptor sets exist, since `serve` polls them from the
  // start.
  thread_ = std::thread([this] {
    pthread_setname_np(pthread_self(), "harness-http");
    serve();
  });
}

HarnessServer::~HarnessServer() {
  char byte = 0;
  // Retried on EINTR; without the byte the thread's poll, which has no timeout, would never return
  // and join would hang.
  while (write(wake_[1], &byte, 1) < 0 && errno == EINTR) {
  }
  thread_.join();
  close(wake_[0]);
  close(wake_[1]);
  close(listener_);
}

std::string HarnessServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void HarnessServer::serve() {
  // Connections are served side by side: a client may open one and send nothing on it (a speculative
  // connection) while its real request waits on another.
  std::vector<std::unique_ptr<Connection>> connections;
  for (;;) {
    // Rebuilt each round. `fds[i]` for i ≥ 2 matches `connections[i - 2]` because finished
    // connections are erased only after the loop.
    std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
    for (auto& c : connections) fds.push_back({c->fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Any event on the wake pipe ends serving; open connections close as the vector is destroyed.
    if (fds[0].revents != 0) return;
    if (fds[1].revents & POLLIN) {
      for (;;) {
        int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) break;
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connections.push_back(std::move(connection));
      }
    }
    std::vector<Connection*> finished;
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      Connection& c = *connections[i - 2];
      bool peer_done = false;
      char buffer[65536];
      for (;;) {
        ssize_t n = recv(c.fd, buffer, sizeof(buffer), 0);
        if (n > 0) {
          c.data.append(buffer, static_cast<std::size_t>(n));
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // 0 is an orderly close. Errors other than EAGAIN also count as the peer being done, so
        // the connection is dropped.
        peer_done = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
        break;
      }
      auto request = parse_complete(c.data, peer_done);
      if (request) {
        std::string body;
        {
          std::lock_guard lock(mutex_);
          auto queued = answers_.find(request->path);
          // Preflights never take a queued body, and paths with nothing queued get an empty one.
          if (request->method != "OPTIONS" && queued != answers_.end() && !queued->second.empty()) {
            body = std::move(queued->second.front());
            queued->second.pop_front();
          }
          // Recorded under the lock, preflights included, before the answer is sent.
          requests_.push_back(std::move(*request));
        }
        send_all(c.fd, answer_with(body));
        arrived_.notify_all();
      }
      // Each connection carries one request: it is dropped once answered, or when the peer ended
      // without sending anything.
      if (request || peer_done) finished.push_back(&c);
    }
    std::erase_if(connections, [&](const auto& c) {
      return std::find(finished.begin(), finished.end(), c.get()) != finished.end();
    });
  }
}

std::optional<std::string> HarnessServer::wait_for(std::string_view path, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  std::optional<std::string> body;
  // The predicate scans from the oldest request, so one that arrived before the call counts too.
  // On timeout `body` stays empty.
  arrived_.wait_for(lock, limit, [&] {
    for (const auto& r : requests_) {
      if (r.path == path && r.method != "OPTIONS") {
        body = r.body;
        return true;
      }
    }
    return false;
  });
  return body;
}

void HarnessServer::queue_answer(const std::string& path, std::string body) {
  std::lock_guard lock(mutex_);
  // `operator[]` makes the path's queue on first use.
  answers_[path].push_back(std::move(body));
}

std::vector<HarnessServer::Request> HarnessServer::requests() const {
  std::lock_guard lock(mutex_);
  // A copy taken under the lock, so the caller reads it while the thread keeps appending.
  return requests_;
}

}  // namespace quorval::test
