// Serves every entry of the synthetic bundle through the asset scheme and reports the time per request (the
// median of repeated requests) by kind, and the time to serve every entry once.
//   bench_assets [--dump FOLDER]   with --dump, also writes each stream to FOLDER/<n>.br for `brotli -d`
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "lib/assets/embedded_assets.hpp"
#include "platform/app/asset_scheme.hpp"

namespace quorval::assets {
// The synthetic bundle's table. Its entries carry each key, the stored block, the stored size
// (`size`) and the unpacked size (`raw_size`).
const WebAssetTable& bench_bundle_assets();
}

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Groups entries by the text from the last dot on, so "app/main.js" gives ".js", and a key with no
// dot falls under "(none)".
std::string kind_of(std::string_view key) {
  auto dot = key.rfind('.');
  return dot == std::string_view::npos ? "(none)" : std::string(key.substr(dot));
}

// Totals for one kind: raw and compressed bytes summed over its entries, `ms` the sum of their
// medians, and `worst_ms` the largest single median.
struct Kind {
  int count = 0;
  double raw = 0, compressed = 0, ms = 0, worst_ms = 0;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace quorval;
  const assets::WebAssetTable& table = assets::bench_bundle_assets();
  assets::EmbeddedAssets provider(table);
  platform::SecurityConfig security{"default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'",
                                    {"style-src"}};

  // The dump happens only with exactly two arguments, and before any timing. Files are numbered in
  // table order (0.br, 1.br, …), each holding the stored block unchanged; the temporary ofstream
  // closes its file at the end of the statement.
  if (argc == 3 && std::string(argv[1]) == "--dump") {
    std::filesystem::create_directories(argv[2]);
    int n = 0;
    for (const auto& e : table.entries) {
      auto block = table.block(e);
      std::ofstream(std::filesystem::path(argv[2]) / (std::to_string(n++) + ".br"), std::ios::binary)
          .write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size()));
    }
  }

  std::map<std::string, Kind> kinds;
  std::uint64_t served_bytes = 0;
  for (const auto& e : table.entries) {
    // Repeat until about 50 ms have passed (at least 5 requests) and take the median.
    std::vector<double> times;
    auto started = Clock::now();
    // Takes at least 5 requests, then keeps going until 50 ms have passed, up to 1000 requests: at
    // 0.02 ms a request, it stops at 1000 after about 20 ms.
    while (times.size() < 5 || (ms_since(started) < 50 && times.size() < 1000)) {
      auto t = Clock::now();
      platform::AssetResponse r = platform::serve_asset(provider, security, e.key);
      times.push_back(ms_since(t));
      // A response counts only with status 200 and a body of `raw_size` bytes, the unpacked entry;
      // the first failure ends the program with 1.
      if (r.status != 200 || r.body.size() != e.raw_size) {
        std::fprintf(stderr, "failed to serve %.*s\n", static_cast<int>(e.key.size()), e.key.data());
        return 1;
      }
    }
    // Places only the middle element rather than sorting. With an even count it takes the upper
    // middle, for example index 3 of 6.
    std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2), times.end());
    double median = times[times.size() / 2];
    Kind& k = kinds[kind_of(e.key)];
    k.count++;
    k.raw += static_cast<double>(e.raw_size);
    k.compressed += static_cast<double>(e.size);
    k.ms += median;
    k.worst_ms = std::max(k.worst_ms, median);
    served_bytes += e.raw_size;
  }

  // MB/s divides raw bytes by the summed medians: 2,000,000 bytes in 4 ms gives 2 / 0.004 = 500.
  std::printf("%-8s %6s %12s %12s %14s %14s %10s\n", "kind", "files", "bytes", "compressed", "sum of medians",
              "largest file", "MB/s");
  Kind all;
  for (const auto& [name, k] : kinds) {
    std::printf("%-8s %6d %12.0f %12.0f %11.3f ms %11.3f ms %10.1f\n", name.c_str(), k.count, k.raw, k.compressed,
                k.ms, k.worst_ms, k.raw / 1e6 / (k.ms / 1e3));
    all.count += k.count;
    all.raw += k.raw;
    all.compressed += k.compressed;
    all.ms += k.ms;
    all.worst_ms = std::max(all.worst_ms, k.worst_ms);
  }
  std::printf("%-8s %6d %12.0f %12.0f %11.3f ms %11.3f ms %10.1f\n", "all", all.count, all.raw, all.compressed,
              all.ms, all.worst_ms, all.raw / 1e6 / (all.ms / 1e3));

  // Every entry once, in table order, ten times over.
  std::vector<double> rounds;
  // Each round times one pass over every entry, checking only the body size. Of the ten sorted
  // rounds, index 5 is the median and index 0 the best.
  for (int round = 0; round < 10; ++round) {
    auto t = Clock::now();
    for (const auto& e : table.entries) {
      auto r = platform::serve_asset(provider, security, e.key);
      if (r.body.size() != e.raw_size) return 1;
    }
    rounds.push_back(ms_since(t));
  }
  std::sort(rounds.begin(), rounds.end());
  // `served_bytes` holds one `raw_size` per entry, summed in the first loop, so it is the bytes of
  // a single pass.
  std::printf("every entry once: median %.3f ms, best %.3f ms (%llu bytes)\n", rounds[rounds.size() / 2], rounds[0],
              static_cast<unsigned long long>(served_bytes));
  return 0;
}
