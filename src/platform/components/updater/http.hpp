// The updater's HTTP client: one GET on libcurl, its body handed to a sink chunk by chunk.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/util/result.hpp"

namespace quorval::updater {

using Headers = std::vector<std::pair<std::string, std::string>>;

// How requests are made: the settings' extra headers, time-out and proxy, and the tests' extra trusted
// certificate file.
struct RequestSettings {
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;  // the whole transfer; none by default
  std::optional<std::string> proxy;                  // none: libcurl's default (the proxy variables)
  std::string extra_ca_file;                         // tests only: trusted besides the system store
  friend bool operator==(const RequestSettings&, const RequestSettings&) = default;
};

// What a GET delivers, in order: the final response's status and announced length once (before any body
// byte, or after the transfer when the body is empty), then the body's chunks. Returning false stops the
// transfer; the sink then holds the reason. An exception from the sink (an allocation that fails) also stops
// it, and comes back as an error text.
class BodySink {
 public:
  virtual ~BodySink() = default;
  virtual bool on_response(long status, std::optional<std::uint64_t> length) = 0;
  virtual bool on_chunk(const char* data, std::size_t size) = 0;
};

struct GetRequest {
  std::string url;
  std::string accept;  // sent unless the settings' headers hold an Accept header
  std::string protocols;  // the URL schemes allowed, also for redirects: "https" or "http,https"
  const RequestSettings* settings = nullptr;
};

enum class GetOutcome { Completed, StoppedBySink };

// Performs the GET. Fails with libcurl's own text for a client, network or TLS failure, or with a text of its
// own when the sink threw.
Result<GetOutcome> http_get(const GetRequest& request, BodySink& sink);

// The package length a "Content-Length" value announces: visible ASCII or tab only, an optional leading "+",
// then decimal digits that fit 64 bits. Anything else is no length.
std::optional<std::uint64_t> parse_content_length(std::string_view value);

// "404 Not Found"; "599 <unknown status code>" for a code without a standard reason phrase.
std::string status_text(long status);

// The scheme of an absolute URL, in lower case, or none when the text is not one.
std::optional<std::string> url_scheme(const std::string& url);

// The User-Agent the updater sends.
std::string_view user_agent();

// Checks a header of the settings: a token name and a value without control characters other than tab.
// Fails with "invalid HTTP header name" or "failed to parse header value".
Result<void> check_header(std::string_view name, std::string_view value);

}  // namespace quorval::updater
