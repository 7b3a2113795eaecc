#!/bin/bash
# Runs the asset benchmarks and prints the figures:
#   bench/assets/run.sh BUILD_FOLDER
# The build folder must be configured with benchmarks on (the default in a top-level build).
# 1. the generator's time and peak memory on the synthetic 25 MB bundle (at the configured quality);
# 2. the compiler's time and peak memory for the generated index, and the link of the bench program;
# 3. the bench program's size against the compressed bundle;
# 4. serving every entry, beside `brotli -d` of the same streams as the floor.
set -euo pipefail
build="$(cd "$1" && pwd)"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --build "$build" --target bench_assets >/dev/null
bench_dir="$build/bench/assets"
quality="$(grep -E '^QUORVAL_ASSET_QUALITY:' "$build/CMakeCache.txt" | cut -d= -f2)"

echo "== generator (quality $quality) on $(find "$bench_dir/bundle" -type f | wc -l) files," \
  "$(du -sb "$bench_dir/bundle" | cut -f1) bytes"
/usr/bin/time -f "wall %e s, cpu %U s user + %S s system, peak memory %M KB" \
  "$build/tools/asset_gen/quorval_asset_gen" --input "$bench_dir/bundle" --output "$work/gen" --name bench_bundle \
  --function bench_bundle_assets --quality "$quality"
compressed=$(stat -c %s "$work/gen/bench_bundle.bin")
echo "compressed bundle: $compressed bytes; index source: $(stat -c %s "$work/gen/bench_bundle_index.cpp") bytes"

echo "== compiler"
compile_cmd="$(ninja -C "$build" -t commands bench_assets | grep 'bench_bundle_index.cpp' | grep -- ' -c ' | tail -1)"
link_cmd="$(ninja -C "$build" -t commands bench_assets | tail -1 | sed -e "s/^: && //" -e "s/ && :$//")"
(cd "$build" && eval "/usr/bin/time -f 'compile of the index: wall %e s, peak memory %M KB' $compile_cmd")
(cd "$build" && eval "/usr/bin/time -f 'link of the bench program: wall %e s, peak memory %M KB' $link_cmd")

echo "== size"
exe="$bench_dir/bench_assets"
strip -o "$work/stripped" "$exe"
size=$(stat -c %s "$exe")
stripped=$(stat -c %s "$work/stripped")
echo "bench program: $size bytes ($stripped stripped); compressed bundle + 6 MB = $((compressed + 6000000)) bytes"

echo "== serving"
"$exe" --dump "$work/streams"

echo "== floor: brotli -d of the same streams, one process per stream"
: > "$work/empty"
brotli -f -o "$work/empty.br" "$work/empty"
floor() {  # prints the best of 5 runs in ms of decoding the given streams one process each
  local best=""
  for _ in 1 2 3 4 5; do
    local t0 t1
    t0=$(date +%s%N)
    for f in "$@"; do brotli -d -c "$f" >/dev/null; done
    t1=$(date +%s%N)
    local ms=$(( (t1 - t0) / 1000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}
streams=("$work"/streams/*.br)
empties=()
for _ in "${streams[@]}"; do empties+=("$work/empty.br"); done
all_us=$(floor "${streams[@]}")
start_us=$(floor "${empties[@]}")
echo "all ${#streams[@]} streams: $((all_us / 1000)) ms; process start-up alone: $((start_us / 1000)) ms;" \
  "decoding: $(((all_us - start_us) / 1000)) ms"
largest="$(ls -S "$work"/streams/*.br | head -1)"
one_us=$(floor "$largest")
one_empty_us=$(floor "$work/empty.br")
echo "largest stream ($(stat -c %s "$largest") bytes): $(((one_us - one_empty_us)))  µs decoding"
