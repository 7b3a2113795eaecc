// The shell's own share of a 64 MiB pick, without the webview: from the dialog's answer (the path) to the
// reply's text ready in its pieces: the file's metadata, reading it from the page cache and encoding it into
// the reply. Each iteration makes its reply afresh, as every pick does.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "lib/ipc/commands/file_commands.hpp"

namespace {

void BM_PickedFileReply(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  char path[] = "/tmp/quorval-pick-bench.XXXXXX";
  int fd = ::mkstemp(path);
  std::string bytes(size, '\0');
  std::uint64_t seed = 0x9e3779b97f4a7c15ull;
  for (auto& b : bytes) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<char>(seed >> 56);
  }
  if (fd < 0 || ::write(fd, bytes.data(), size) != static_cast<ssize_t>(size)) state.SkipWithError("no file");
  ::close(fd);
  for (auto _ : state) {
    auto reply = quorval::ipc::read_picked_files({path});
    if (!reply) state.SkipWithError(reply.error_text().c_str());
    benchmark::DoNotOptimize(reply);
  }
  ::unlink(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

BENCHMARK(BM_PickedFileReply)->Arg(64 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
