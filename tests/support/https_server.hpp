// A real HTTPS server on 127.0.0.1 (a free port) with a certificate made for it at start (openssl), serving
// routes that a test sets and changes at run time, and recording every request's path and headers.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/util/json.hpp"
#include "support/temp_dir.hpp"

namespace quorval::test {

class HttpsServer {
 public:
  struct Route {
    int status = 200;
    std::string body;                  // the body, unless `body_file` is set
    std::filesystem::path body_file;   // a file streamed as the body
    std::vector<std::pair<std::string, std::string>> headers;
    // "normal" (exact Content-Length), "no_length" (none; the body ends when the connection closes),
    // "length:<text>" (that header text), "slow" (the body in eight slices, 0.1 s apart), "broken" (half of
    // the announced body, then the connection ends), "gate:<file>" (half of the announced body, then the rest
    // once <file> exists), "trickle" (two bytes a second).
    std::string mode = "normal";
  };

  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Serves `route` at `path` from now on; a path without a route answers 404.
  void route(const std::string& path, Route route);
  std::string url(const std::string& path) const;
  // The same routes over plain HTTP, from a listener of its own.
  std::string plain_url(const std::string& path) const;
  // The certificate the server presents, to be trusted by the client.
  std::filesystem::path ca_file() const { return dir_ / "cert.pem"; }
  // The requests received so far: {"path": ..., "headers": {lower-case name: value}, "time": arrival on the
  // monotonic clock (steady_clock), in seconds}.
  std::vector<Json> requests() const;
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::map<std::string, Route> routes_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
  int plain_port_ = 0;
};

// Runs a program (no shell) and waits for it; answers its exit status, and its output when `output` is given.
int run_program(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace quorval::test
