// The update flow from a real window: the page of a shell built for tests checks, downloads and installs releases
// that an HTTPS server on 127.0.0.1 offers, with a certificate made at test time and packages signed at test time
// with the minisign tool. The shell runs as from an AppImage (from a folder standing in for the image's mount, with
// APPIMAGE naming its image), so an installation replaces that file and the restart starts it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <memory>
#include <optional>

#include "platform/util/json.hpp"
#include "releases.hpp"
#include "support/driven_shell.hpp"
#include "support/eventually.hpp"
#include "support/https_server.hpp"
#include "support/signing.hpp"

namespace quorval::test {
namespace {

using namespace std::chrono_literals;
using Route = HttpsServer::Route;

constexpr std::size_t kPackageSize = 3'000'000;
constexpr std::uint64_t kMiB = 1 << 20;
const std::string kCheckNothing = "0.2.0-alpha.27";  // older than the shell: nothing is offered

Json value(Json v) { return Json{{"value", std::move(v)}}; }
Json error(const std::string& text) { return Json{{"error", text}}; }
Json found(const std::string& version, Json notes) { return value(Json{{"version", version}, {"notes", notes}}); }

// The release manifest the updater reads; `notes` empty leaves them out.
std::string manifest(const std::string& version, const std::string& url, const std::string& signature,
                     const std::string& notes = "") {
  Json m{{"version", version}};
  if (!notes.empty()) m["notes"] = notes;
  m["pub_date"] = "2025-03-01T10:00:00Z";
  m["platforms"] = {{"linux-x86_64-appimage", {{"signature", signature}, {"url", url}}}};
  return m.dump();
}

class UpdatesInARealWindow : public ::testing::Test {
 protected:
  UpdatesInARealWindow() {
    // The new release says how it was started.
    release_ = server_.dir().write("release.AppImage", release_script(dir_ / "started", kPackageSize));
    release_sig_ = sign_file(key_, release_);
    other_ = server_.dir().write("other.AppImage", random_bytes(kPackageSize, 17));
    other_sig_ = sign_file(key_, other_);
    server_.route("/release", Route{.body_file = release_});
    server_.route("/other-without-length", Route{.body_file = other_, .mode = "no_length"});

    ShellUnderTest::Options options;
    auto [executable, image_env] = from_app_image(QUORVAL_DRIVEN_SHELL, dir_ / "mount", image_);
    options.executable = executable;
    options.args = {"--from-test", "two words"};
    options.env = {{"QUORVAL_TEST_UPDATE_ENDPOINT", server_.url("/latest.json")},
                   {"QUORVAL_TEST_UPDATE_PUBKEY", key_.public_base64},
                   {"QUORVAL_TEST_UPDATE_CA", server_.ca_file().string()},
                   // Straight to the loopback server, whatever proxy the machine's environment names.
                   {"no_proxy", "*"},
                   {"NO_PROXY", "*"}};
    options.env.merge(image_env);
    shell_ = std::make_unique<DrivenShell>(display_, bus_, options);
  }

  void offer(const std::string& manifest_text, const std::string& mode = "normal") {
    server_.route("/latest.json", Route{.body = manifest_text, .mode = mode});
  }

  Json call(const std::string& command) { return shell_->call("main", command); }

  // The update events window "main" heard from the `from`th on, as JSON.
  std::vector<Json> events_from(std::size_t from) {
    std::vector<Json> out;
    auto all = shell_->events("main");
    for (std::size_t i = from; i < all.size(); ++i) out.push_back(Json::parse(all[i]));
    return out;
  }

  // Waits until a download event with bytes in it arrived after the `from`th event.
  bool bytes_arrived_after(std::size_t from) {
    return eventually(
        [&] {
          for (const auto& e : events_from(from))
            if (e["downloaded"].get<std::uint64_t>() > 0) return true;
          return false;
        },
        60s);
  }

  std::size_t requests_to(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r["path"] == path;
    return n;
  }

  TempDir dir_;
  HttpsServer server_;
  MinisignKey key_ = make_minisign_key(server_.dir(), "release");
  MinisignKey other_key_ = make_minisign_key(server_.dir(), "other");
  std::filesystem::path release_, other_;
  std::string release_sig_, other_sig_;
  std::filesystem::path image_ = dir_ / "Quorval.AppImage";
  XvfbDisplay display_;
  DbusSession bus_;
  std::unique_ptr<DrivenShell> shell_;
};

TEST_F(UpdatesInARealWindow, checks_downloads_with_progress_installs_and_restarts_into_the_new_release) {
  EXPECT_EQ(call("update_install"), error("no update has been downloaded"));
  EXPECT_EQ(call("update_download"), error("no update has been found"));

  // A package without a length: the events count whole MiB.
  offer(manifest("0.3.0", server_.url("/other-without-length"), other_sig_, "Faster charts"));
  EXPECT_EQ(call("update_check"), found("0.3.0", "Faster charts"));
  std::size_t before = shell_->events("main").size();
  EXPECT_EQ(call("update_download"), value(nullptr));
  auto events = events_from(before);
  ASSERT_EQ(events.size(), 4u) << shell_->diagnostics();
  EXPECT_EQ(events[0].dump(), R"({"kind":"downloading","version":"0.3.0","downloaded":0,"total":null})");
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["total"], nullptr);
    EXPECT_EQ(events[i]["downloaded"].get<std::uint64_t>() / kMiB, i - 1) << events[i];
  }

  // Another version drops that package; this one has a length, received in many chunks.
  offer(manifest("0.3.1", server_.url("/release"), release_sig_));
  EXPECT_EQ(call("update_check"), found("0.3.1", nullptr));
  before = shell_->events("main").size();
  EXPECT_EQ(call("update_download"), value(nullptr));
  events = events_from(before);
  ASSERT_GE(events.size(), 3u) << shell_->diagnostics();
  EXPECT_LE(events.size(), 102u);
  EXPECT_EQ(events[0].dump(), R"({"kind":"downloading","version":"0.3.1","downloaded":0,"total":null})");
  std::uint64_t last_percent = 0;
  for (std::size_t i = 1; i < events.size(); ++i) {
    EXPECT_EQ(events[i]["total"], kPackageSize);
    auto percent = events[i]["downloaded"].get<std::uint64_t>() * 100 / kPackageSize;
    if (i > 1) {
      EXPECT_GT(percent, last_percent) << events[i];
    }
    last_percent = percent;
  }
  EXPECT_EQ(events.back().dump(),
            R"({"kind":"downloading","version":"0.3.1","downloaded":3000000,"total":3000000})");

  // The image cannot be replaced yet: the failure keeps the package for the next try.
  EXPECT_EQ(call("update_install"),
            error("could not replace " + image_.string() + ": No such file or directory (os error 2)"));
  dir_.write(image_.filename().string(), "old release", true);
  shell_->order("main", "update_install");

  // The runtime hears of the update, the old process ends with 0 and the new release starts with its arguments.
  auto status = shell_->process().wait_for(90s);
  ASSERT_TRUE(status) << shell_->diagnostics();
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n" << shell_->diagnostics();
  EXPECT_EQ(shell_->runtime_input(), "{\"event\":\"updated\"}\n");
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir_ / "started"); }, 30s));
  EXPECT_EQ(read_file(dir_ / "started"), std::string("--from-test\0two words\0", 22));
  EXPECT_EQ(read_file(image_), read_file(release_));
  EXPECT_EQ(requests_to("/release"), 1u);  // the retry installed the same bytes
}

TEST_F(UpdatesInARealWindow, each_failure_is_told_in_its_own_words_and_keeps_nothing_unverified) {
  server_.route("/tampered", Route{.body = std::string(read_file(release_)).replace(2'000'000, 1, "!")});
  const std::string by_other_key = sign_file(other_key_, release_);
  struct Case {
    const char* name;
    std::string url, signature, text;
  } cases[] = {
      {"missing", server_.url("/missing"), release_sig_, "Download request failed with status: 404 Not Found"},
      {"tampered", server_.url("/tampered"), release_sig_, "The signature verification failed"},
      {"other key", server_.url("/release"), by_other_key,
       "The signature was created with a different key than the one provided"},
  };
  for (const auto& c : cases) {
    offer(manifest("0.3.0", c.url, c.signature));
    EXPECT_EQ(call("update_check"), found("0.3.0", nullptr)) << c.name;
    std::size_t before = shell_->events("main").size();
    EXPECT_EQ(call("update_download"), error(c.text)) << c.name;
    auto events = events_from(before);
    ASSERT_FALSE(events.empty()) << c.name;
    EXPECT_EQ(events[0].dump(), R"({"kind":"downloading","version":"0.3.0","downloaded":0,"total":null})");
    if (std::string(c.name) == "missing") {
      EXPECT_EQ(events.size(), 1u);
    }
    EXPECT_EQ(call("update_install"), error("no update has been downloaded")) << c.name;
  }
}

TEST_F(UpdatesInARealWindow, a_check_during_a_download_decides_whether_its_package_is_kept) {
  struct Case {
    const char* name;
    std::string second_offer;
    Json second_answer;
    Json download_answer;
    // What the next update_download and update_install answer (null: not asked).
    Json download_after, install_after;
  } cases[] = {
      {"nothing offered", manifest(kCheckNothing, server_.url("/release"), release_sig_), value(nullptr),
       error("the update changed while it was downloading"), error("no update has been found"),
       error("no update has been downloaded")},
      {"another version", manifest("0.3.1", server_.url("/release"), release_sig_), found("0.3.1", nullptr),
       error("the update changed while it was downloading"), Json(), error("no update has been downloaded")},
      {"the same version", manifest("0.3.0", server_.url("/release"), release_sig_), found("0.3.0", nullptr),
       value(nullptr), value(nullptr), Json()},
  };
  int round = 0;
  for (const auto& c : cases) {
    const std::string gated = "/gated-" + std::to_string(++round);
    const auto gate = dir_ / ("gate-" + std::to_string(round));
    server_.route(gated, Route{.body_file = release_, .mode = "gate:" + gate.string()});
    offer(manifest("0.3.0", server_.url(gated), release_sig_));
    EXPECT_EQ(call("update_check"), found("0.3.0", nullptr)) << c.name;
    std::size_t before = shell_->events("main").size();
    int download = shell_->order("main", "update_download");
    ASSERT_TRUE(bytes_arrived_after(before)) << c.name << "\n" << shell_->diagnostics();

    offer(c.second_offer);
    EXPECT_EQ(call("update_check"), c.second_answer) << c.name;
    dir_.write(gate.filename().string(), "");
    EXPECT_EQ(shell_->outcome(download), c.download_answer) << c.name;
    if (!c.download_after.is_null()) {
      EXPECT_EQ(call("update_download"), c.download_after) << c.name;
    }
    if (!c.install_after.is_null()) {
      EXPECT_EQ(call("update_install"), c.install_after) << c.name;
    }
  }
}

TEST_F(UpdatesInARealWindow, a_stalled_download_holds_up_neither_other_commands_nor_the_window) {
  const auto gate = dir_ / "gate";
  server_.route("/stalled", Route{.body_file = release_, .mode = "gate:" + gate.string()});
  offer(manifest("0.3.0", server_.url("/stalled"), release_sig_));
  EXPECT_EQ(call("update_check"), found("0.3.0", nullptr));
  std::size_t before = shell_->events("main").size();
  int download = shell_->order("main", "update_download");
  ASSERT_TRUE(bytes_arrived_after(before)) << shell_->diagnostics();

  // While the server holds the rest of the package back, commands of other kinds answer, and so does a check.
  EXPECT_EQ(call("notify"), error("invalid args `title` for command `notify`: command notify missing required key title"));
  EXPECT_EQ(shell_->call("main", "notify", {{"title", "While downloading"}}), value(true));
  EXPECT_EQ(call("plugin:window|title"), value("Quorval"));
  EXPECT_EQ(call("update_check"), found("0.3.0", nullptr));
  EXPECT_FALSE(shell_->answered(download));

  dir_.write(gate.filename().string(), "");
  EXPECT_EQ(shell_->outcome(download), value(nullptr));
  // The package is there: another download answers at once, fetching nothing and telling nothing.
  std::size_t events = shell_->events("main").size();
  EXPECT_EQ(call("update_download"), value(nullptr));
  EXPECT_EQ(requests_to("/stalled"), 1u);
  EXPECT_EQ(shell_->events("main").size(), events);
}

TEST_F(UpdatesInARealWindow, two_checks_started_together_run_one_after_the_other) {
  const auto gate = dir_ / "gate";
  offer(manifest("0.3.0", server_.url("/release"), release_sig_, "Faster charts"), "gate:" + gate.string());
  auto checks = shell_->order_together("main", {{"update_check"}, {"update_check"}});
  ASSERT_TRUE(eventually([&] { return requests_to("/latest.json") >= 1; }, 60s)) << shell_->diagnostics();
  // The first check waits for the rest of its manifest; the second waits for the first and asks nothing yet.
  EXPECT_FALSE(eventually([&] { return requests_to("/latest.json") > 1; }, 2s));

  const double opened = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
  dir_.write(gate.filename().string(), "");
  EXPECT_EQ(shell_->outcome(checks[0]), found("0.3.0", "Faster charts"));
  EXPECT_EQ(shell_->outcome(checks[1]), found("0.3.0", "Faster charts"));
  std::vector<double> arrivals;
  for (const auto& r : server_.requests())
    if (r["path"] == "/latest.json") arrivals.push_back(r["time"].get<double>());
  ASSERT_EQ(arrivals.size(), 2u);
  EXPECT_GT(arrivals[1], opened);
}

}  // namespace
}  // namespace quorval::test
