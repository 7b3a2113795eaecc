// A plain HTTP server on 127.0.0.1 (a free port) inside the test process, to which code under test (a page
// in the webview, a runtime, a script) reports. It records every request and answers each with 200, an empty
// body (or one the test queued for its path) and permissive CORS headers, preflights included, so a page of
// any origin may post to it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "support/eventually.hpp"

namespace quorval::test {

class HarnessServer {
 public:
  struct Request {
    std::string method;
    std::string path;   // as sent, without the query
    std::string query;  // after "?", as sent; empty when there is none
    std::string body;   // bodies with a Content-Length; chunked bodies are not read
  };

  // Listens on 127.0.0.1 at once; throws when it cannot.
  HarnessServer();
  ~HarnessServer();
  HarnessServer(const HarnessServer&) = delete;
  HarnessServer& operator=(const HarnessServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(std::string_view path = "/") const;
  // The body of the first request to `path` other than a CORS preflight (OPTIONS), waiting up to `limit`
  // for it; nothing when none came.
  std::optional<std::string> wait_for(std::string_view path, std::chrono::milliseconds limit);
  // The same, giving up as soon as `alive()` turns false (the peer that was to send it has ended), so that
  // a test does not wait its whole `limit` for a report that can no longer come.
  template <class Alive>
  std::optional<std::string> wait_for_while(std::string_view path, std::chrono::milliseconds limit, Alive alive) {
    std::optional<std::string> body;
    eventually([&] { return (body = wait_for(path, std::chrono::milliseconds(250))).has_value() || !alive(); },
               limit, std::chrono::milliseconds(0));
    return body;
  }
  // Every request received so far, preflights included, in order of arrival.
  std::vector<Request> requests() const;
  // Queues `body` as the answer to a later request to `path`: each request to it (preflights aside) takes the
  // oldest body queued, and gets an empty one when none is. So a test hands a page what to do next.
  void queue_answer(const std::string& path, std::string body);

 private:
  void serve();

  int listener_ = -1;
  int wake_[2] = {-1, -1};  // a byte on wake_[1] ends the thread
  int port_ = 0;
  mutable std::mutex mutex_;  // guards requests_ and answers_
  std::condition_variable arrived_;
  std::vector<Request> requests_;
  std::map<std::string, std::deque<std::string>> answers_;  // by path, oldest first
  std::thread thread_;
};

}  // namespace quorval::test
