/*
 * Integration tests of the updater's check and download against a loopback HTTPS server, with a
 * certificate and minisign keys created for the suite. The fixture builds the server, two keys, a
 * random 3 MB package and its signature once, and each test routes paths on that shared server to
 * manifests or package bodies, some in modes that slow, cut short or alter the response. The check
 * helpers run Updater::check for the running version 0.2.0-alpha.28 as an AppImage. update_for
 * builds an Update straight from an in-memory manifest, so downloads can be tried with any URL and
 * signature. Outcomes are compared as error texts or through a Progress record of the download
 * callbacks.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <new>

#include "platform/components/updater/updater.hpp"
#include "platform/util/json.hpp"
#include "support/signing.hpp"
#include "support/https_server.hpp"

namespace quorval::test {

using namespace quorval::updater;
namespace {

using Route = test::HttpsServer::Route;

// Large enough that the body arrives in more than one chunk, which the download test requires.
constexpr std::size_t kPackageSize = 3'000'000;

// A port on 127.0.0.1 on which nothing listens.
int closed_port() {
  // Binding port 0 makes the kernel pick a free ephemeral port; closing the socket then leaves
  // nothing listening on it.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  // The port is read in network byte order and converted before it is returned.
  return ntohs(a.sin_port);
}

class UpdateFlow : public ::testing::Test {
 protected:
  // Runs once for the whole suite, so every test adds routes to, and reads requests from, one
  // server whose request log keeps growing.
  static void SetUpTestSuite() {
    // Requests go straight to the loopback server, whatever proxy the machine's environment names.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(name);
    // Raw pointers let these be built only after the proxy variables are gone; TearDownTestSuite
    // frees them in reverse order of creation.
    server_ = new test::HttpsServer;
    key_ = new test::MinisignKey(test::make_minisign_key(server_->dir(), "release"));
    other_key_ = new test::MinisignKey(test::make_minisign_key(server_->dir(), "other"));
    package_ = new std::string(test::random_bytes(kPackageSize, 11));
    package_file_ = new std::filesystem::path(server_->dir().write("quorval.AppImage", *package_));
    // Only the release key signs the package; other_key_ exists to produce a signature that must
    // be refused.
    signature_ = new std::string(test::sign_file(*key_, *package_file_));
  }
  static void TearDownTestSuite() {
    delete signature_;
    delete package_file_;
    delete package_;
    delete other_key_;
    delete key_;
    delete server_;
  }

  // One endpoint and the release public key, with `extra` merged over them. Without trust_server
  // no CA file is given, so the test certificate cannot be verified. value() assumes the JSON is
  // accepted.
  static Settings settings(std::string endpoint, bool trust_server = true, Json extra = Json::object()) {
    Json json = {{"endpoints", {std::move(endpoint)}}, {"pubkey", key_->public_base64}};
    json.update(extra);
    return Settings::from_json(json, trust_server ? server_->ca_file().string() : std::string()).value();
  }

  // Reduces a check to one string: the error text, "no update", or "update " followed by the
  // offered version.
  static std::string check_text(const Settings& s) {
    auto updater = Updater::create(s, SemVer::parse("0.2.0-alpha.28").value(), PackageKind::AppImage);
    auto r = updater->check();
    if (!r.ok()) return r.error_text();
    return r->has_value() ? "update " + (*r)->version : "no update";
  }

  // The only platform key is linux-x86_64-appimage, the first name an AppImage build looks for.
  static std::string manifest(const std::string& version, const std::string& url, const std::string& signature) {
    return Json{{"version", version},
                {"notes", "Faster charts"},
                {"pub_date", "2025-03-01T10:00:00Z"},
                {"platforms", {{"linux-x86_64-appimage", {{"signature", signature}, {"url", url}}}}}}
        .dump();
  }

  static Result<std::optional<Update>> check(const std::string& path, bool trust_server = true) {
    auto updater = Updater::create(settings(server_->url(path), trust_server), SemVer::parse("0.2.0-alpha.28").value(),
                                   PackageKind::AppImage);
    // A failure to create the updater is returned as the check's own error.
    if (!updater.ok()) return updater.error();
    return updater->check();
  }

  static std::string check_text(const std::string& path, bool trust_server = true) {
    auto r = check(path, trust_server);
    if (!r.ok()) return r.error_text();
    return r->has_value() ? "update " + (*r)->version : "no update";
  }

  // An update offering the package at `path` with `signature`.
  static Update update_for(const std::string& path, const std::string& signature) {
    // No request is made here; 0.3.0 is newer than 0.2.0-alpha.28, so there is an update for `**u`
    // to dereference.
    auto u = evaluate_manifest(manifest("0.3.0", server_->url(path), signature), settings(server_->url("/latest.json")),
                               SemVer::parse("0.2.0-alpha.28").value(), PackageKind::AppImage);
    return **u;
  }

  // Records the download callbacks: bytes and chunks received, each announced total in the order
  // it changed, and how often the finish callback ran.
  struct Progress {
    std::uint64_t received = 0;
    std::size_t chunks = 0;
    std::vector<std::optional<std::uint64_t>> totals;
    int finished = 0;
  };

  static Result<std::vector<std::uint8_t>> download(const Update& update, Progress& progress) {
    return update.download(
        [&](std::size_t n, std::optional<std::uint64_t> total) {
          progress.received += n;
          ++progress.chunks;
          // A total is pushed only when it differs from the last one, so 3000000 announced on
          // every chunk leaves just {3000000}.
          if (progress.totals.empty() || progress.totals.back() != total) progress.totals.push_back(total);
        },
        [&] { ++progress.finished; });
  }

  static inline test::HttpsServer* server_ = nullptr;
  static inline test::MinisignKey* key_ = nullptr;
  static inline test::MinisignKey* other_key_ = nullptr;
  static inline std::string* package_ = nullptr;
  static inline std::filesystem::path* package_file_ = nullptr;
  static inline std::string* signature_ = nullptr;
};

TEST_F(UpdateFlow, check_finds_the_newer_release_for_this_package_kind) {
  // The manifest says v0.3.0; the check reports 0.3.0, so the leading v is dropped.
  server_->route("/found.json", Route{.body = manifest("v0.3.0", server_->url("/p"), *signature_)});
  auto r = check("/found.json");
  ASSERT_TRUE(r.ok()) << r.error_text();
  ASSERT_TRUE(r->has_value());
  const Update& u = **r;
  EXPECT_EQ(u.version, "0.3.0");
  EXPECT_EQ(u.notes, "Faster charts");
  EXPECT_EQ(u.url, server_->url("/p"));
  EXPECT_EQ(u.signature, *signature_);
  EXPECT_EQ(u.target, "linux-x86_64-appimage");

  bool seen = false;
  for (const auto& request : server_->requests()) {
    if (request["path"] != "/found.json") continue;
    seen = true;
    // Header names are read in lowercase from the recorded request.
    EXPECT_EQ(request["headers"]["accept"], "application/json");
    EXPECT_EQ(request["headers"]["user-agent"], "quorval-updater/1");
  }
  EXPECT_TRUE(seen);
}

TEST_F(UpdateFlow, check_answers_each_failure_in_the_components_words) {
  server_->route("/same.json", Route{.body = manifest("0.2.0-alpha.28", server_->url("/p"), "s")});
  server_->route("/windows.json",
                 Route{.body = R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"https://x.invalid/","signature":"s"}}})"});
  server_->route("/no-url.json", Route{.body = R"({"version":"0.3.0","platforms":{"linux-x86_64":{"signature":"s"}}})"});
  server_->route("/broken.json", Route{.body = R"({"version":"0.3.0",)"});
  server_->route("/error.json", Route{.status = 500, .body = manifest("0.3.0", server_->url("/p"), "s")});
  // 5 << 20 is 5 MiB of spaces; it gets the same text as a 500.
  server_->route("/huge.json", Route{.body = std::string(5 << 20, ' ')});
  struct Case {
    const char* path;
    const char* expected;
  } cases[] = {
      {"/same.json", "no update"},
      {"/windows.json",
       "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {"/no-url.json", "the `url` field was not set on the updater response at line 1 column 64"},
      {"/broken.json",
       "syntax error while parsing object key - unexpected end of input; expected string literal at line 1 column 20"},
      {"/missing.json", "Could not fetch a valid release JSON from the remote"},
      {"/error.json", "Could not fetch a valid release JSON from the remote"},
      {"/huge.json", "Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& c : cases) EXPECT_EQ(check_text(c.path), c.expected) << c.path;
}

TEST_F(UpdateFlow, network_and_certificate_failures_are_the_http_clients_own_texts) {
  server_->route("/found.json", Route{.body = manifest("0.3.0", server_->url("/p"), *signature_)});
  // Without the CA file the test certificate fails verification; only the prefix of the message is
  // compared.
  EXPECT_EQ(check_text("/found.json", false).substr(0, 24), "SSL certificate problem:");

  auto updater = Updater::create(settings("https://127.0.0.1:" + std::to_string(closed_port()) + "/latest.json"),
                                 SemVer::parse("0.2.0").value(), PackageKind::AppImage);
  auto r = updater->check();
  ASSERT_FALSE(r.ok());
  // The port number and reason that follow the prefix are not compared.
  EXPECT_EQ(r.error_text().substr(0, 31), "Failed to connect to 127.0.0.1 ") << r.error_text();
}

TEST_F(UpdateFlow, an_accept_header_of_the_settings_replaces_the_default_one) {
  // The manifest offers 0.1.0 against a running 0.2.0, so the check succeeds with no update.
  server_->route("/accept.json", Route{.body = manifest("0.1.0", server_->url("/p"), "s")});
  auto updater = Updater::create(settings(server_->url("/accept.json"), true,
                                          {{"headers", {{"accept", "application/vnd.quorval+json"}}}}),
                                 SemVer::parse("0.2.0").value(), PackageKind::AppImage);
  ASSERT_TRUE(updater->check().ok());
  auto requests = server_->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back()["path"], "/accept.json");
  // The configured accept header replaces the default application/json.
  EXPECT_EQ(requests.back()["headers"]["accept"], "application/vnd.quorval+json");
}

TEST_F(UpdateFlow, download_reports_every_chunk_with_the_announced_length_and_verifies_the_package) {
  server_->route("/p", Route{.body_file = *package_file_});
  Progress progress;
  auto bytes = download(update_for("/p", *signature_), progress);
  ASSERT_TRUE(bytes.ok()) << bytes.error_text();
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), *package_);
  EXPECT_EQ(progress.received, kPackageSize);
  EXPECT_GT(progress.chunks, 1u);
  // A single entry means the same length, 3000000, came with every chunk.
  EXPECT_EQ(progress.totals, (std::vector<std::optional<std::uint64_t>>{kPackageSize}));
  EXPECT_EQ(progress.finished, 1);
  // Package downloads ask for application/octet-stream rather than the manifest's JSON type.
  EXPECT_EQ(server_->requests().back()["headers"]["accept"], "application/octet-stream");
}

TEST_F(UpdateFlow, download_reports_a_length_only_when_the_header_is_an_unsigned_decimal) {
  struct Case {
    const char* mode;
    std::optional<std::uint64_t> total;
  } cases[] = {
      {"no_length", std::nullopt},
      {"length:3000000 bytes", std::nullopt},
      {"length:+3000000", kPackageSize},
  };
  for (const auto& c : cases) {
    server_->route("/p", Route{.body_file = *package_file_, .mode = c.mode});
    Progress progress;
    auto bytes = download(update_for("/p", *signature_), progress);
    ASSERT_TRUE(bytes.ok()) << c.mode << ": " << bytes.error_text();
    EXPECT_EQ(progress.received, kPackageSize) << c.mode;
    EXPECT_EQ(progress.totals, (std::vector<std::optional<std::uint64_t>>{c.total})) << c.mode;
  }
}

TEST_F(UpdateFlow, download_failures_are_told_and_nothing_is_answered) {
  // One byte at offset 100 changes, so the length is unchanged but the signature no longer
  // matches.
  auto tampered = server_->dir().write("tampered.AppImage", std::string(*package_).replace(100, 1, "x"));
  server_->route("/slow", Route{.body_file = *package_file_, .mode = "slow"});
  server_->route("/broken", Route{.body_file = *package_file_, .mode = "broken"});
  server_->route("/tampered", Route{.body_file = tampered});
  server_->route("/error", Route{.status = 500, .body = "oops"});
  server_->route("/unknown", Route{.status = 599, .body = ""});
  server_->route("/p", Route{.body_file = *package_file_});
  auto by_other = test::sign_file(*other_key_, *package_file_);
  // The true argument makes sign_file produce the legacy signature form, for the good and for the
  // tampered package.
  auto legacy = test::sign_file(*key_, *package_file_, true);
  auto tampered_legacy = test::sign_file(*key_, tampered, true);
  struct Case {
    const char* path;
    std::string signature;
    std::string expected;
  } cases[] = {
      {"/slow", *signature_, "verified"},
      {"/p", legacy, "verified"},
      {"/p", tampered_legacy, "The signature verification failed"},
      {"/missing", *signature_, "Download request failed with status: 404 Not Found"},
      {"/error", *signature_, "Download request failed with status: 500 Internal Server Error"},
      {"/unknown", *signature_, "Download request failed with status: 599 <unknown status code>"},
      {"/broken", *signature_, "transfer closed with 1500000 bytes remaining to read"},
      {"/tampered", *signature_, "The signature verification failed"},
      {"/p", by_other, "The signature was created with a different key than the one provided"},
      {"/p", "not-base64!", "The signature not-base64! could not be decoded, please check if it is a valid base64 "
                            "string. The signature must be the contents of the package's .sig file, given as a string."},
  };
  for (const auto& c : cases) {
    Progress progress;
    auto bytes = download(update_for(c.path, c.signature), progress);
    EXPECT_EQ(bytes.ok() ? "verified" : bytes.error_text(), c.expected) << c.path;
    // A failed status stops the transfer before any body chunk reaches the progress callback.
    if (std::string(c.path) == "/missing") {
      EXPECT_EQ(progress.chunks, 0u);
    }
  }
}

TEST_F(UpdateFlow, each_manifest_request_ends_at_its_deadline_while_a_download_may_take_longer) {
  // Two bytes a second: the stall limit alone would never cut it off.
  server_->route("/trickle.json", Route{.body = manifest("0.3.0", server_->url("/p"), *signature_), .mode = "trickle"});
  Settings s = settings(server_->url("/trickle.json"));
  // The route sends two bytes a second, so only this 1500 ms deadline can end the request.
  s.manifest_deadline = std::chrono::milliseconds(1500);
  EXPECT_EQ(check_text(s).substr(0, 25), "Operation timed out after");
  // The settings' own time-out wins when it is the shorter one.
  s.request.timeout = std::chrono::milliseconds(500);
  std::string text = check_text(s);
  ASSERT_EQ(text.substr(0, 26), "Operation timed out after ") << text;
  // std::stoi reads the milliseconds that follow the prefix; they must be below the 1500 ms
  // deadline.
  EXPECT_LT(std::stoi(text.substr(26)), 1500) << text;

  // A download of about a second is not held to a manifest's deadline.
  server_->route("/slow", Route{.body_file = *package_file_, .mode = "slow"});
  Update update = update_for("/slow", *signature_);
  // The deadline is lowered in this update's own settings, so a success shows that downloads are
  // not held to it.
  update.settings.manifest_deadline = std::chrono::milliseconds(300);
  Progress progress;
  auto bytes = download(update, progress);
  EXPECT_TRUE(bytes.ok()) << bytes.error_text();
}

TEST_F(UpdateFlow, packages_come_over_https_only_redirects_included) {
  server_->route("/p", Route{.body_file = *package_file_});
  server_->route("/to-plain", Route{.status = 302, .headers = {{"Location", server_->plain_url("/p")}}});
  server_->route("/to-https", Route{.status = 302, .headers = {{"Location", server_->url("/p")}}});
  Update over_plain = update_for("/p", *signature_);
  // This update points straight at the plain HTTP listener.
  over_plain.url = server_->plain_url("/p");
  struct Case {
    Update update;
    std::string expected;
  } cases[] = {
      {update_for("/to-https", *signature_), "verified"},
      {update_for("/to-plain", *signature_), "Protocol \"http\" not supported"},
      {over_plain, "Protocol \"http\" not supported"},
  };
  for (const auto& c : cases) {
    Progress progress;
    auto bytes = download(c.update, progress);
    std::string got = bytes.ok() ? "verified" : bytes.error_text();
    // Only as many leading characters as the expected text has are compared.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.update.url << ": " << got;
  }
  // The plain listener serves the package all right: only the scheme stopped it.
  bool plain_reached = false;
  // /to-plain was requested and answered over HTTPS, so the refusal came when its redirect was
  // followed.
  for (const auto& request : server_->requests()) plain_reached |= request["path"] == "/to-plain";
  EXPECT_TRUE(plain_reached);
}

// A sink that runs out of memory: what libcurl calls must never throw through it.
class ThrowingSink final : public BodySink {
 public:
  bool on_response(long, std::optional<std::uint64_t>) override { return true; }
  // The exception is thrown inside a chunk callback that libcurl calls; http_get must report it as
  // an error instead.
  bool on_chunk(const char*, std::size_t) override { throw std::bad_alloc(); }
};

TEST_F(UpdateFlow, a_failure_inside_the_transfer_is_an_error_text_never_an_exception_through_the_http_client) {
  server_->route("/p", Route{.body_file = *package_file_});
  ThrowingSink sink;
  Settings s = settings(server_->url("/latest.json"));
  // A direct http_get limited to https, without Update::download around it.
  auto r = http_get(GetRequest{.url = server_->url("/p"), .accept = "*/*", .protocols = "https", .settings = &s.request},
                    sink);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error_text(), "not enough memory to receive the response");
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// What the process may map, to be bounded for one download in a child.
std::size_t mapped_bytes() {
  // VmSize is given in kB; multiplying by 1024 gives bytes, and 0 is returned when the line is
  // absent.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}
#endif

TEST_F(UpdateFlow, an_announced_length_reserves_nothing_before_the_bytes_arrive) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's own mappings leave no room for a bound on the address space";
#else
  // Nearly 1 GiB announced, 3 MB sent, in a child that may map only 256 MiB more than the test has now.
  server_->route("/announced", Route{.body_file = *package_file_, .mode = "length:1073741823"});
  Update update = update_for("/announced", *signature_);
  // The current virtual size plus 256 MiB (268435456 bytes); reserving the announced 1073741823
  // bytes up front would go past this bound.
  const std::size_t limit = mapped_bytes() + (std::size_t{256} << 20);
  // Forking confines the address-space limit to the child.
  pid_t child = fork();
  if (child == 0) {
    rlimit bound{limit, limit};
    setrlimit(RLIMIT_AS, &bound);
    // No callbacks are given. 3 MB are sent against about 1 GiB announced, so the transfer must
    // end with the transfer-closed error, not an allocation failure.
    auto bytes = update.download({}, {});
    bool told = !bytes.ok() && bytes.error_text().rfind("transfer closed with", 0) == 0;
    // _exit leaves without running the exit handlers the child inherited from the test process.
    _exit(told ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // The child's exit code carries its result: 0 only when the expected error came back.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
#endif
}

}  // namespace
}  // namespace quorval::test
