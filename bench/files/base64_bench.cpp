// Base64 on one core beside memcpy of the same bytes: encoding into a text of its final size (as a pick writes
// the reply) and decoding into a buffer of its final size (as a save fills the bytes it writes), on 64 MiB (a
// picked file at the limit; main memory) and 1 MiB (in cache). The buffers are made once, so what is measured
// is the coding, not the first touch of fresh memory, which the last two measure apart. Bytes per second count
// the binary side: the bytes encoded, or the bytes a text decodes to.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/util/base64.hpp"
#include "platform/util/large_buffer.hpp"

namespace {

std::vector<std::uint8_t> sample_bytes(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (auto& b : bytes) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    b = static_cast<std::uint8_t>(state >> 56);
  }
  return bytes;
}

void BM_Encode(benchmark::State& state) {
  auto bytes = sample_bytes(static_cast<std::size_t>(state.range(0)));
  std::string text(quorval::base64::encoded_size(bytes.size()), '\0');
  for (auto _ : state) {
    quorval::base64::encode_into(bytes, text.data());
    benchmark::DoNotOptimize(text.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_Decode(benchmark::State& state) {
  auto bytes = sample_bytes(static_cast<std::size_t>(state.range(0)));
  std::string text = quorval::base64::encode(bytes);
  std::vector<std::uint8_t> out(quorval::base64::decoded_size(text));
  for (auto _ : state) {
    auto fault = quorval::base64::decode_into(text, out);
    benchmark::DoNotOptimize(fault);
    benchmark::ClobberMemory();
  }
  if (out != bytes) state.SkipWithError("decoded bytes differ");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

// Decoding as save_file does it: into a buffer made for each text, so fresh memory is touched each time (a
// `LargeBuffer`, backed by huge pages where the kernel has them), beside decode() into a plain vector.
void BM_DecodeIntoAFreshBuffer(benchmark::State& state) {
  auto bytes = sample_bytes(static_cast<std::size_t>(state.range(0)));
  std::string text = quorval::base64::encode(bytes);
  for (auto _ : state) {
    quorval::LargeBuffer out(quorval::base64::decoded_size(text));
    auto fault = quorval::base64::decode_into(text, {reinterpret_cast<std::uint8_t*>(out.data()), out.capacity()});
    benchmark::DoNotOptimize(fault);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_DecodeIntoAFreshVector(benchmark::State& state) {
  auto bytes = sample_bytes(static_cast<std::size_t>(state.range(0)));
  std::string text = quorval::base64::encode(bytes);
  for (auto _ : state) benchmark::DoNotOptimize(quorval::base64::decode(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

void BM_Memcpy(benchmark::State& state) {
  auto bytes = sample_bytes(static_cast<std::size_t>(state.range(0)));
  std::vector<std::uint8_t> out(bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), bytes.data(), bytes.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}

constexpr std::int64_t kPickLimit = 64 << 20;
constexpr std::int64_t kInCache = 1 << 20;

BENCHMARK(BM_Encode)->Arg(kPickLimit)->Arg(kInCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Arg(kPickLimit)->Arg(kInCache)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeIntoAFreshBuffer)->Arg(kPickLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeIntoAFreshVector)->Arg(kPickLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Memcpy)->Arg(kPickLimit)->Arg(kInCache)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
