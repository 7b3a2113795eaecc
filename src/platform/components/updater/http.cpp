/*
 * Performs one libcurl GET per call on a fresh easy handle, set up with the request's headers,
 * allowed schemes, time limits, proxy and optional extra certificate file. The header and body
 * callbacks share a Transfer record. The header callback tracks the length the latest response
 * announces, and the body callback reports status and length to the sink once before it passes on
 * chunks. Afterwards a callback's failure wins over a sink stop, which wins over libcurl's own
 * error. The helpers parse Content-Length values, name status codes, extract URL schemes and check
 * header names and values.
 */
#include "platform/components/updater/http.hpp"

#include <curl/curl.h>

#include <charconv>
#include <fstream>
#include <memory>
#include <mutex>
#include <new>
#include <sstream>

#include "platform/util/ascii.hpp"
#include "platform/util/fmt.hpp"

namespace quorval::updater {
namespace {

constexpr std::string_view kInvalidHeaderName = "invalid HTTP header name";
constexpr std::string_view kInvalidHeaderValue = "failed to parse header value";
constexpr std::string_view kUnknownStatus = "<unknown status code>";
constexpr const char* kUserAgent = "quorval-updater/1";
constexpr std::string_view kExtraCaUnreadable = "could not read the extra certificate file {}";
constexpr std::string_view kNoMemory = "not enough memory to receive the response";
constexpr std::string_view kNotReceived = "the response could not be received: {}";

// A connection must be made within this time, and a transfer that moves no byte for this long has stalled.
// Without them a lost peer would hold the check or the download (and every one queued behind it) forever.
constexpr long kConnectTimeoutSeconds = 30;
constexpr long kStallSeconds = 60;
constexpr long kMaxRedirects = 10;
constexpr long kReceiveBufferBytes = 256 * 1024;

// curl_global_init must run once before any handle is made; call_once makes concurrent first
// callers wait for that single run.
void init_curl() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// One deleter type serves both owners used here: easy handles are cleaned up, and header lists are
// freed whole.
struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Header lines reach on_header with their CRLF, so the back also drops CR and LF; for example "
// 42\r\n" becomes "42".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// The state of one transfer, shared with libcurl's callbacks. No exception may leave a callback: libcurl is C,
// and one unwinding through it would end the process.
struct Transfer {
  // Not owned. The Transfer lives on http_get's stack for the length of curl_easy_perform.
  BodySink* sink = nullptr;
  CURL* curl = nullptr;
  std::optional<std::uint64_t> length;  // of the response whose headers came last
  // Set before the sink is asked, so on_response is called at most once per transfer, even when it
  // throws.
  bool responded = false;
  // Set when the sink returned false; http_get then reports StoppedBySink instead of libcurl's
  // write error.
  bool stopped = false;
  std::optional<std::string> failure;  // what a callback met instead of returning

  bool respond() {
    responded = true;
    long status = 0;
    // The code of the last response libcurl received, which after redirects is the final one.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    return sink->on_response(status, length);
  }
};

// Runs one callback's work; an exception stops the transfer with its text.
template <class Work>
std::size_t guarded(Transfer* t, Work work) {
  try {
    return work();
  } catch (const std::bad_alloc&) {
    t->failure = std::string(kNoMemory);
  } catch (const std::exception& e) {
    t->failure = format(kNotReceived, e.what());
  } catch (...) {
    t->failure = format(kNotReceived, "unknown error");
  }
  // A zero return makes libcurl abort with a write error, and http_get reports the stored failure
  // in its place.
  return 0;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.substr(0, 5) == "HTTP/") {
    t->length.reset();  // a new response (after a redirect or an interim response) starts
  } else if (auto colon = line.find(':'); colon != std::string_view::npos &&
                                           ascii_iequals(trim(line.substr(0, colon)), "content-length")) {
    // A repeated Content-Length replaces the earlier one, and a value such as "12abc" leaves no
    // length.
    t->length = parse_content_length(trim(line.substr(colon + 1)));
  }
  // Always the full size, so header handling never stops the transfer.
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  return guarded(t, [&]() -> std::size_t {
    // The first body chunk triggers the single on_response call. A false from either sink method
    // returns 0, which aborts the transfer.
    if (!t->responded && !t->respond()) {
      t->stopped = true;
      return 0;
    }
    if (!t->sink->on_chunk(data, size * count)) {
      t->stopped = true;
      return 0;
    }
    return size * count;
  });
}

// Only a failure to open is reported, with the path; the text is the extra-certificate message.
Result<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return err(format(kExtraCaUnreadable, path));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

// "+42" gives 42, and " 42" fails the digit loop because the space passes the first loop.
// "18446744073709551616" (2^64) passes both loops, but from_chars reports it out of range, so
// there is no length.
std::optional<std::uint64_t> parse_content_length(std::string_view value) {
  for (char c : value)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7e))) return std::nullopt;
  if (!value.empty() && value.front() == '+') value.remove_prefix(1);
  if (value.empty()) return std::nullopt;
  for (char c : value)
    if (c < '0' || c > '9') return std::nullopt;
  std::uint64_t n = 0;
  auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
  if (ec != std::errc() || end != value.data() + value.size()) return std::nullopt;
  return n;
}

std::string status_text(long status) {
  static constexpr std::pair<long, std::string_view> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"},
      {200, "OK"}, {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"},
      {204, "No Content"}, {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"},
      {208, "Already Reported"}, {226, "IM Used"},
      {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
      {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"},
      {411, "Length Required"}, {412, "Precondition Failed"}, {413, "Payload Too Large"},
      {414, "URI Too Long"}, {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"}, {418, "I'm a teapot"}, {421, "Misdirected Request"},
      {422, "Unprocessable Entity"}, {423, "Locked"}, {424, "Failed Dependency"}, {425, "Too Early"},
      {426, "Upgrade Required"}, {428, "Precondition Required"}, {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"},
      {503, "Service Unavailable"}, {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
      {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
      {510, "Not Extended"}, {511, "Network Authentication Required"},
  };
  // A linear search: 404 gives "404 Not Found", and 299 gives "299 <unknown status code>".
  for (const auto& [code, reason] : kReasons)
    if (code == status) return std::to_string(status) + " " + std::string(reason);
  return std::to_string(status) + " " + std::string(kUnknownStatus);
}

std::string_view user_agent() { return kUserAgent; }

std::optional<std::string> url_scheme(const std::string& url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  char* scheme = nullptr;
  // libcurl's URL parser does the work, so a text it rejects, such as a relative path, gives none.
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK ||
      curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK)
    return std::nullopt;
  // Copied out before curl_free releases libcurl's string.
  std::string s = scheme;
  curl_free(scheme);
  return s;
}

Result<void> check_header(std::string_view name, std::string_view value) {
  constexpr std::string_view kTokenSymbols = "!#$%&'*+-.^_`|~";
  if (name.empty()) return err(std::string(kInvalidHeaderName));
  for (char c : name) {
    // For example "X-Token" passes, and "X Token" fails on the space.
    if (!is_ascii_alnum(c) && kTokenSymbols.find(c) == std::string_view::npos) return err(std::string(kInvalidHeaderName));
  }
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    // Compared unsigned, so bytes from 0x80 up pass; only controls other than tab, and DEL, fail.
    if ((u < 0x20 && u != '\t') || u == 0x7f) return err(std::string(kInvalidHeaderValue));
  }
  return ok();
}

Result<GetOutcome> http_get(const GetRequest& request, BodySink& sink) {
  init_curl();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return err(curl_easy_strerror(CURLE_FAILED_INIT));
  CURL* c = curl.get();
  // Precondition: request.settings is not null, because it is dereferenced without a check.
  const RequestSettings& settings = *request.settings;

  // Headers are checked when the settings are read; the Accept header is added unless one is given.
  std::unique_ptr<curl_slist, CurlDeleter> headers;
  bool has_accept = false;
  // curl_slist_append returns the list's head, which is the same pointer for a non-empty list, or
  // null on failure with the old list intact. Releasing first keeps reset from freeing the list it
  // is about to own, and a failed append just leaves that header out.
  auto append = [&](const std::string& line) {
    if (curl_slist* head = curl_slist_append(headers.get(), line.c_str())) {
      (void)headers.release();
      headers.reset(head);
    }
  };
  for (const auto& [name, value] : settings.headers) {
    // Case-insensitive, so a header named "ACCEPT" also suppresses the default one.
    has_accept |= ascii_iequals(name, "accept");
    // "Name:" alone would make libcurl drop the header; "Name;" sends it with an empty value.
    append(value.empty() ? name + ";" : name + ": " + value);
  }
  if (!has_accept) append("Accept: " + request.accept);

  std::string ca_blob;
  // Zeroed so that an empty first byte means libcurl wrote no detailed message.
  char error_buffer[CURL_ERROR_SIZE] = {};
  Transfer transfer{.sink = &sink, .curl = c};

  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, request.protocols.c_str());
  // The first URL and every redirect target are both limited to the listed schemes.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, request.protocols.c_str());
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Keeps libcurl from using signals, as a multi-threaded process requires.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // TLS 1.2 is the lowest version accepted.
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  // Under 1 byte per second for kStallSeconds (60) counts as stalled and aborts the transfer.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, kStallSeconds);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
  if (settings.timeout) curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.timeout->count()));
  if (settings.proxy) curl_easy_setopt(c, CURLOPT_PROXY, settings.proxy->c_str());
  if (!settings.extra_ca_file.empty()) {
    // The extra certificate is trusted beside the system's store, not instead of it.
    char* system_bundle = nullptr;
    // libcurl's default bundle path, which may be null. An unreadable bundle is skipped, and the
    // blob then holds only the extra file.
    curl_easy_getinfo(c, CURLINFO_CAINFO, &system_bundle);
    if (system_bundle) {
      if (auto bundle = read_file(system_bundle); bundle.ok()) ca_blob = std::move(bundle).value() + "\n";
    }
    // Unlike the system bundle, an unreadable extra file fails the request before anything is
    // sent.
    ca_blob += QV_TRY(read_file(settings.extra_ca_file));
    // With CURL_BLOB_NOCOPY libcurl reads ca_blob in place, so the string must outlive
    // curl_easy_perform, as it does here.
    curl_blob blob{.data = ca_blob.data(), .len = ca_blob.size(), .flags = CURL_BLOB_NOCOPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
  }

  // Blocks until the transfer ends; the callbacks run on this thread meanwhile.
  CURLcode code = curl_easy_perform(c);
  // The order matters: a callback's failure and a sink stop both make libcurl return a write
  // error, which must not be reported in their place.
  if (transfer.failure) return err(std::move(*transfer.failure));
  if (transfer.stopped) return GetOutcome::StoppedBySink;
  if (code != CURLE_OK) return err(error_buffer[0] ? std::string(error_buffer) : std::string(curl_easy_strerror(code)));
  // An empty body never calls on_body, so the response is reported here, still guarded. For
  // example, a 204 reaches the sink only at this point.
  if (!transfer.responded && guarded(&transfer, [&]() -> std::size_t { return transfer.respond() ? 1 : 0; }) == 0)
    return transfer.failure ? Result<GetOutcome>(err(std::move(*transfer.failure))) : GetOutcome::StoppedBySink;
  return GetOutcome::Completed;
}

}  // namespace quorval::updater
