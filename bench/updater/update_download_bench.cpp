// Download and verification of a 100 MB package from the loopback HTTPS server, beside `curl` fetching the
// same URL to /dev/null plus `minisign -V` on the same file. Also the peak resident memory of this process,
// which holds nothing but the downloaded package. Run by hand: bench_update_download [megabytes] [rounds]
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <fstream>
#include <string>

#include "platform/components/updater/updater.hpp"
#include "platform/util/base64.hpp"
#include "measure.hpp"
#include "platform/util/json.hpp"
#include "support/https_server.hpp"
#include "support/process.hpp"

using namespace quorval;
using Clock = std::chrono::steady_clock;

namespace {

using bench::run_timed;
using bench::status_kib;

}  // namespace

// Takes an optional package size in megabytes and a round count, and ends with status 1 on the
// first download that fails or returns the wrong number of bytes.
int main(int argc, char** argv) {
  const long megabytes = argc > 1 ? std::atol(argv[1]) : 100;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  // Megabytes are decimal: the default 100 gives 100,000,000 bytes, the size the download must
  // match below.
  const std::uint64_t size = static_cast<std::uint64_t>(megabytes) * 1000 * 1000;
  // Without proxy variables, both the updater and curl connect straight to the loopback server.
  for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"}) unsetenv(name);

  test::HttpsServer server;
  const auto& dir = server.dir();
  auto package = dir / "package.AppImage";
  // The package, the key and the signature are made by child processes, so this process holds no copy.
  run_timed({"openssl", "rand", "-out", package.string(), std::to_string(size)});
  // The key pair is written without a password (-W) and overwrites any old one (-f), so the
  // signing below runs without a prompt.
  run_timed({"minisign", "-G", "-W", "-f", "-p", (dir / "k.pub").string(), "-s", (dir / "k.key").string()});
  run_timed({"minisign", "-S", "-s", (dir / "k.key").string(), "-m", package.string(), "-x", (dir / "p.sig").string()});
  server.route("/package", {.body_file = package});

  Json settings_json = {{"endpoints", {server.url("/latest.json")}}, {"pubkey", base64::encode(test::read_file(dir / "k.pub"))}};
  auto settings = updater::Settings::from_json(settings_json, server.ca_file().string()).value();
  // The update is built directly from the settings rather than found by a check, so only the
  // package route is used.
  updater::Update update{.version = "9.9.9", .url = server.url("/package"),
                         .signature = base64::encode(test::read_file(dir / "p.sig")), .kind = updater::PackageKind::AppImage,
                         .request = settings.request, .settings = settings};

  // The baseline before any download, to set against the peak printed at the end.
  const long rss_before = status_kib("VmRSS:");
  double best_ours = 1e9, best_curl = 1e9, best_minisign = 1e9;
  for (int round = 0; round < rounds; ++round) {
    auto start = Clock::now();
    std::uint64_t received = 0;
    // Set by the second callback when the transfer ends; the time after it, until download
    // returns, is counted as verification.
    Clock::time_point finished;
    // The bytes live only for this round, so each download in turn is the one package this process
    // holds.
    auto bytes = update.download([&](std::size_t n, std::optional<std::uint64_t>) { received += n; },
                                 [&] { finished = Clock::now(); });
    double ours = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("round %d: transfer %.3f s, verification %.3f s\n", round + 1,
                std::chrono::duration<double>(finished - start).count(),
                std::chrono::duration<double>(Clock::now() - finished).count());
    if (!bytes.ok() || bytes->size() != size) {
      std::fprintf(stderr, "download failed: %s\n", bytes.ok() ? "wrong size" : bytes.error_text().c_str());
      return 1;
    }
    best_ours = std::min(best_ours, ours);
    // curl and minisign are timed as whole processes, start-up included, and keep only their best
    // round.
    best_curl = std::min(best_curl, run_timed({"curl", "-sS", "--cacert", server.ca_file().string(), "-o", "/dev/null",
                                                server.url("/package")}));
    best_minisign = std::min(best_minisign, run_timed({"minisign", "-Vq", "-p", (dir / "k.pub").string(), "-m",
                                                        package.string(), "-x", (dir / "p.sig").string()}));
  }
  // VmHWM is the highest resident size over the process's whole life, not just this loop.
  const long peak = status_kib("VmHWM:");

  const double mb = static_cast<double>(size) / 1e6;
  const double ours_rate = mb / best_ours;
  // The reference runs fetch and verify one after the other: 100 MB with curl 0.5 s and minisign
  // 0.3 s gives 125 MB/s.
  const double reference_rate = mb / (best_curl + best_minisign);
  std::printf("package: %.0f MB, best of %d rounds\n", mb, rounds);
  std::printf("updater download + verify: %.3f s, %.1f MB/s\n", best_ours, ours_rate);
  std::printf("curl to /dev/null: %.3f s (%.1f MB/s); minisign -V: %.3f s (%.1f MB/s); combined %.1f MB/s\n", best_curl,
              mb / best_curl, best_minisign, mb / best_minisign, reference_rate);
  std::printf("ratio to combined: %.2f (goal >= 0.9)\n", ours_rate / reference_rate);
  // KiB times 1.024 / 1000 gives MB, and peak KiB times 1024 over the size gives multiples of the
  // package.
  std::printf("peak resident: %.1f MB (%.1f MB before downloading); %.2f x package (goal <= 1.3)\n", peak * 1.024 / 1000.0,
              rss_before * 1.024 / 1000.0, peak * 1024.0 / static_cast<double>(size));
  return 0;
}
