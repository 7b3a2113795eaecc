// update_download, the command, beside the updater component's own download of the same package from the
// loopback HTTPS server: throughput (best of N rounds, the two taking turns), the progress events each sends with
// and without an announced length, and the peak resident memory of this process while the command downloads into
// the pending update (the package is held once, also after it moved there).
// Run by hand: bench_update_command [megabytes] [rounds]
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <future>
#include <string>

#include "measure.hpp"
#include "platform/components/updater/component.hpp"
#include "platform/util/base64.hpp"
#include "platform/util/json.hpp"
#include "support/fake_app.hpp"
#include "support/https_server.hpp"
#include "support/process.hpp"
#include "updates/update_commands.hpp"

using namespace quorval;
using Clock = std::chrono::steady_clock;

namespace {

using bench::status_kib;

// Runs update_download on the task runtime and waits for its answer.
Result<Json> download_command(platform::AppHandle& app, const updates::PendingUpdate& pending) {
  std::promise<Result<Json>> promise;
  auto answer = promise.get_future();
  auto run = [](tasks::Task<Result<Json>> body, std::promise<Result<Json>>* out) -> tasks::Task<void> {
    out->set_value(co_await std::move(body));
  };
  app.tasks()->spawn(run(updates::update_download(app, pending), &promise));
  return answer.get();
}

// Remembers `update` without bytes, as a check that found it leaves the pending update.
void remember(const updates::PendingUpdate& pending, const updater::Update& update) {
  std::lock_guard lock(pending.slot().mutex);
  pending.slot().entry = updates::PendingUpdate::Entry{update, std::nullopt};
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

}  // namespace

int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const std::uint64_t size = static_cast<std::uint64_t>(megabytes) * 1000 * 1000;
  const double mb = static_cast<double>(size) / 1e6;
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(name);

  test::HttpsServer server;
  const auto& dir = server.dir();
  auto package = dir / "package.AppImage";
  // The package, the key and the signature are made by child processes, so this process holds no copy.
  bench::run_timed({"openssl", "rand", "-out", package.string(), std::to_string(size)});
  bench::run_timed({"minisign", "-G", "-W", "-f", "-p", (dir / "k.pub").string(), "-s", (dir / "k.key").string()});
  bench::run_timed({"minisign", "-S", "-s", (dir / "k.key").string(), "-m", package.string(), "-x", (dir / "p.sig").string()});
  server.route("/package", {.body_file = package});
  server.route("/package-without-length", {.body_file = package, .mode = "no_length"});
  const std::string signature = base64::encode(test::read_file(dir / "p.sig"));
  Json manifest{{"version", "9.9.9"},
                {"platforms", {{"linux-x86_64-appimage", {{"signature", signature}, {"url", server.url("/package")}}}}}};
  server.route("/latest.json", {.body = manifest.dump()});

  quorval::test::FakeApp app;
  Json settings{{"endpoints", {server.url("/latest.json")}}, {"pubkey", base64::encode(test::read_file(dir / "k.pub"))}};
  updater::UpdaterComponent component(
      {updater::Settings::from_json(settings, server.ca_file().string()).value(), SemVer::parse("0.2.0-alpha.28").value(),
       updater::PackageKind::AppImage},
      updater::InstallOptions{});
  auto update = std::move(**component.create()->check());
  auto without_length = update;
  without_length.url = server.url("/package-without-length");
  updates::PendingUpdate pending;
  app.states().manage(std::move(component));
  std::atomic<int> events{0};
  app.events().listen_native("quorval://update", [&](const std::string&) { ++events; });

  // Memory first, while nothing else has been downloaded: the command's download held in the pending update.
  const long rss_before = status_kib("VmRSS:");
  remember(pending, update);
  if (auto r = download_command(app, pending); !r.ok()) {
    std::fprintf(stderr, "update_download failed: %s\n", r.error_text().c_str());
    return 1;
  }
  const long peak = status_kib("VmHWM:");
  const long rss_held = status_kib("VmRSS:");
  const int events_with_length = events.exchange(0);

  double best_command = 1e9, best_component = 1e9;
  for (int round = 0; round < rounds; ++round) {
    remember(pending, update);  // drops the bytes of the round before
    auto start = Clock::now();
    auto r = download_command(app, pending);
    const double command = seconds_since(start);
    if (!r.ok()) {
      std::fprintf(stderr, "update_download failed: %s\n", r.error_text().c_str());
      return 1;
    }
    remember(pending, update);
    start = Clock::now();
    auto bytes = update.download([](std::size_t, std::optional<std::uint64_t>) {}, [] {});
    const double own = seconds_since(start);
    if (!bytes.ok() || bytes->size() != size) {
      std::fprintf(stderr, "the component's download failed: %s\n", bytes.ok() ? "wrong size" : bytes.error_text().c_str());
      return 1;
    }
    std::printf("round %d: update_download %.3f s, component %.3f s\n", round + 1, command, own);
    best_command = std::min(best_command, command);
    best_component = std::min(best_component, own);
  }

  remember(pending, without_length);
  events = 0;
  const long hwm_before_no_length = status_kib("VmHWM:");
  if (auto r = download_command(app, pending); !r.ok()) {
    std::fprintf(stderr, "update_download without a length failed: %s\n", r.error_text().c_str());
    return 1;
  }
  const int events_without_length = events.load();

  const auto mb_of = [](long kib) { return kib * 1.024 / 1000.0; };
  std::printf("package: %.0f MB from loopback HTTPS, best of %d rounds each\n", mb, rounds);
  std::printf("update_download: %.3f s, %.1f MB/s; the component's download: %.3f s, %.1f MB/s; ratio %.3f (goal >= 0.95)\n",
              best_command, mb / best_command, best_component, mb / best_component, best_component / best_command);
  std::printf("events: %d with a length (goal <= 102), %d without a length\n", events_with_length,
              events_without_length);
  std::printf("memory: %.1f MB resident before, peak %.1f MB = %.2f x package (goal <= 1.3), %.1f MB held after\n",
              mb_of(rss_before), mb_of(peak), peak * 1024.0 / static_cast<double>(size), mb_of(rss_held));
  std::printf("peak after a download without a length: %.1f MB (was %.1f MB)\n", mb_of(status_kib("VmHWM:")),
              mb_of(hwm_before_no_length));
  return 0;
}
