// The update commands' bodies with the real updater component against an HTTPS server on 127.0.0.1 (certificate
// and minisign keys made at test time), on the real task runtime, without a display: what they remember, how
// their locks order them, and what an installation leaves behind.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>

#include "lib/ipc/commands/inline_commands.hpp"
#include "platform/components/updater/component.hpp"
#include "platform/util/json.hpp"
#include "sidecar/launch.hpp"
#include "support/eventually.hpp"
#include "support/fake_app.hpp"
#include "support/fake_runtime.hpp"
#include "support/https_server.hpp"
#include "support/process.hpp"
#include "support/signing.hpp"
#include "updates/update_commands.hpp"

namespace quorval::test {

using namespace quorval::updates;
namespace {

using namespace std::chrono_literals;
using Route = test::HttpsServer::Route;

constexpr std::size_t kPackageSize = 3'000'000;

// Runs a command's body on the task runtime; its answer arrives in the future.
std::future<Result<Json>> start(tasks::TaskRuntime& runtime, tasks::Task<Result<Json>> body) {
  auto promise = std::make_shared<std::promise<Result<Json>>>();
  auto answer = promise->get_future();
  auto run = [](tasks::Task<Result<Json>> task, std::shared_ptr<std::promise<Result<Json>>> out) -> tasks::Task<void> {
    out->set_value(co_await std::move(task));
  };
  runtime.spawn(run(std::move(body), std::move(promise)));
  return answer;
}

// The answer as the page would see it: the value's JSON, or the error text.
std::string text_of(std::future<Result<Json>>& answer) {
  if (answer.wait_for(60s) != std::future_status::ready) return "<no answer>";
  auto result = answer.get();
  return result.ok() ? result->dump() : result.error_text();
}

class UpdateCommands : public ::testing::Test {
 protected:
  UpdateCommands() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(name);
    package_ = server_.dir().write("package.AppImage", test::random_bytes(kPackageSize, 23));
    signature_ = test::sign_file(key_, package_);
    server_.route("/package", Route{.body_file = package_});
    Json settings{{"endpoints", {server_.url("/latest.json")}}, {"pubkey", key_.public_base64}};
    app_.states().manage(updater::UpdaterComponent(
        {updater::Settings::from_json(settings, server_.ca_file().string()).value(),
         SemVer::parse("0.2.0-alpha.28").value(), updater::PackageKind::AppImage},
        updater::InstallOptions{.kind = updater::PackageKind::AppImage, .appimage = image_}));
    app_.states().manage(pending_);  // shares its state with pending_
    app_.events().listen_native("quorval://update", [this](const std::string& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back(Json::parse(payload));
    });
  }

  void offer(const std::string& version, const std::string& path = "/package", const std::string& mode = "normal") {
    Json manifest{{"version", version},
                  {"platforms", {{"linux-x86_64-appimage", {{"signature", signature_}, {"url", server_.url(path)}}}}}};
    server_.route("/latest.json", Route{.body = manifest.dump(), .mode = mode});
  }

  std::string check() {
    auto answer = start(*app_.tasks(), update_check(app_, pending_));
    return text_of(answer);
  }
  std::string download() {
    auto answer = start(*app_.tasks(), update_download(app_, pending_));
    return text_of(answer);
  }

  // The remembered version and whether its bytes are there, as "0.3.0 with bytes", "0.3.0" or "empty".
  std::string state() {
    std::lock_guard lock(pending_.slot().mutex);
    const auto& entry = pending_.slot().entry;
    if (!entry) return "empty";
    return entry->update.version + (entry->bytes ? " with bytes" : "");
  }

  std::size_t events() {
    std::lock_guard lock(mutex_);
    return events_.size();
  }
  std::vector<Json> events_from(std::size_t from) {
    std::lock_guard lock(mutex_);
    return {events_.begin() + static_cast<std::ptrdiff_t>(std::min(from, events_.size())), events_.end()};
  }

  // Offers 0.3.0 from a route that holds the second half of its package back until open_gate(), checks, and
  // starts a download of it.
  std::future<Result<Json>> start_held_download() {
    server_.route("/gated", Route{.body_file = package_, .mode = "gate:" + (dir_ / "gate").string()});
    offer("0.3.0", "/gated");
    EXPECT_EQ(check(), R"({"version":"0.3.0","notes":null})");
    return start(*app_.tasks(), update_download(app_, pending_));
  }
  void open_gate() { dir_.write("gate", ""); }

  std::size_t requests_to(const std::string& path) {
    std::size_t n = 0;
    for (const auto& r : server_.requests()) n += r["path"] == path;
    return n;
  }

  test::TempDir dir_;
  test::HttpsServer server_;
  test::MinisignKey key_ = test::make_minisign_key(server_.dir(), "release");
  std::filesystem::path package_;
  std::string signature_;
  std::filesystem::path image_ = dir_ / "Quorval.AppImage";
  test::FakeApp app_;
  PendingUpdate pending_;
  std::mutex mutex_;  // guards events_
  std::vector<Json> events_;
};

TEST_F(UpdateCommands, a_check_remembers_what_it_finds_and_keeps_bytes_only_for_the_same_version) {
  offer("0.3.0");
  EXPECT_EQ(check(), R"({"version":"0.3.0","notes":null})");
  EXPECT_EQ(state(), "0.3.0");
  EXPECT_EQ(download(), "null");
  EXPECT_EQ(state(), "0.3.0 with bytes");

  // The same version again keeps the package; a download then answers at once, fetching and telling nothing.
  EXPECT_EQ(check(), R"({"version":"0.3.0","notes":null})");
  std::size_t told = events();
  EXPECT_EQ(download(), "null");
  EXPECT_EQ(requests_to("/package"), 1u);
  EXPECT_EQ(events(), told);

  // A failed check changes nothing: the package stays installable.
  server_.route("/latest.json", Route{.status = 500, .body = "down"});
  EXPECT_EQ(check(), "Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(state(), "0.3.0 with bytes");

  offer("0.3.1");
  EXPECT_EQ(check(), R"({"version":"0.3.1","notes":null})");
  EXPECT_EQ(state(), "0.3.1");
  EXPECT_EQ(download(), "null");
  offer("0.2.0-alpha.27");  // older than the running version: nothing is offered, and everything is forgotten
  EXPECT_EQ(check(), "null");
  EXPECT_EQ(state(), "empty");
  EXPECT_EQ(download(), "no update has been found");
}

TEST_F(UpdateCommands, checks_run_one_at_a_time_and_the_second_sees_what_the_first_left) {
  offer("0.3.0", "/package", "gate:" + (dir_ / "gate").string());
  auto first = start(*app_.tasks(), update_check(app_, pending_));
  ASSERT_TRUE(test::eventually([&] { return requests_to("/latest.json") == 1; }, 30s));
  auto second = start(*app_.tasks(), update_check(app_, pending_));
  // The second waits for the lock, holding no thread, and asks the server nothing meanwhile.
  ASSERT_TRUE(test::eventually([&] { return pending_.check_lock().waiting() == 1; }, 30s));
  EXPECT_EQ(requests_to("/latest.json"), 1u);
  EXPECT_EQ(download(), "no update has been found");  // a download is not held up by the checks

  offer("0.3.1");  // what the second check will read
  open_gate();
  EXPECT_EQ(text_of(first), R"({"version":"0.3.0","notes":null})");
  EXPECT_EQ(text_of(second), R"({"version":"0.3.1","notes":null})");
  EXPECT_EQ(state(), "0.3.1");
}

TEST_F(UpdateCommands, downloads_run_one_at_a_time_and_a_second_finds_the_bytes_there) {
  auto first = start_held_download();
  ASSERT_TRUE(test::eventually([&] { return requests_to("/gated") == 1; }, 30s));
  auto second = start(*app_.tasks(), update_download(app_, pending_));
  ASSERT_TRUE(test::eventually([&] { return pending_.download_lock().waiting() == 1; }, 30s));
  // A check goes through meanwhile, offering the same version: the first download still keeps its package.
  EXPECT_EQ(check(), R"({"version":"0.3.0","notes":null})");

  open_gate();
  EXPECT_EQ(text_of(first), "null");
  EXPECT_EQ(text_of(second), "null");
  EXPECT_EQ(requests_to("/gated"), 1u);
  EXPECT_EQ(state(), "0.3.0 with bytes");
  // Exactly one download told its progress: one first event.
  std::size_t firsts = 0;
  for (const auto& e : events_from(0)) firsts += e["downloaded"] == 0;
  EXPECT_EQ(firsts, 1u);
}

TEST_F(UpdateCommands, a_check_offering_another_version_during_a_download_drops_its_package) {
  auto downloading = start_held_download();
  ASSERT_TRUE(test::eventually([&] { return events() >= 2; }, 30s));  // bytes have arrived
  offer("0.3.1");
  EXPECT_EQ(check(), R"({"version":"0.3.1","notes":null})");
  open_gate();
  EXPECT_EQ(text_of(downloading), "the update changed while it was downloading");
  EXPECT_EQ(state(), "0.3.1");
}

TEST_F(UpdateCommands, a_failed_install_keeps_the_package_and_a_successful_one_tells_the_runtime_and_restarts) {
  test::TempDir runtime_dir;
  test::FakeRuntime runtime(runtime_dir, "runtime",
                            "echo '{\"event\":\"ready\",\"port\":4242,\"token\":\"t\"}'\n"
                            "exec cat > \"$dir/input\"");
  auto supervisor = sidecar::launch_runtime(runtime.path().string(), err("unused"), [](std::string_view) {});
  ASSERT_TRUE(test::eventually([&] { return std::holds_alternative<sidecar::Ready>(supervisor.status()); }, 30s));
  app_.states().manage(supervisor);

  EXPECT_EQ(ipc::update_install(app_, pending_).error_text(), "no update has been downloaded");
  offer("0.3.0");
  ASSERT_EQ(check(), R"({"version":"0.3.0","notes":null})");
  EXPECT_EQ(ipc::update_install(app_, pending_).error_text(), "no update has been downloaded");
  ASSERT_EQ(download(), "null");

  // The image is not there yet: the installation fails and keeps the entry for another try.
  EXPECT_EQ(ipc::update_install(app_, pending_).error_text(),
            "could not replace " + image_.string() + ": No such file or directory (os error 2)");
  EXPECT_EQ(state(), "0.3.0 with bytes");
  EXPECT_TRUE(std::holds_alternative<sidecar::Ready>(supervisor.status()));

  dir_.write("Quorval.AppImage", "old release", true);
  EXPECT_THROW((void)ipc::update_install(app_, pending_), test::Restarted);
  EXPECT_EQ(app_.restarts(), 1);
  EXPECT_EQ(test::read_file(image_), test::read_file(package_));
  EXPECT_EQ(state(), "empty");
  // The runtime read the control line, then the end of its input, and was stopped.
  EXPECT_EQ(test::read_file(runtime_dir / "input"), "{\"event\":\"updated\"}\n");
  EXPECT_TRUE(std::holds_alternative<sidecar::Stopped>(supervisor.status()));
}

TEST_F(UpdateCommands, an_install_restarts_also_when_no_runtime_was_ever_found) {
  auto supervisor = sidecar::launch_runtime(std::nullopt, err("no path"), [](std::string_view) {});
  app_.states().manage(supervisor);
  dir_.write("Quorval.AppImage", "old release", true);
  offer("0.3.0");
  ASSERT_EQ(check(), R"({"version":"0.3.0","notes":null})");
  ASSERT_EQ(download(), "null");
  EXPECT_THROW((void)ipc::update_install(app_, pending_), test::Restarted);
  EXPECT_EQ(test::read_file(image_), test::read_file(package_));
  EXPECT_TRUE(std::holds_alternative<sidecar::Stopped>(supervisor.status()));
}

}  // namespace
}  // namespace quorval::test
