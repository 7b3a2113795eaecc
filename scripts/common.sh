# Shared by scripts/run and scripts/test: the Debian packages the project needs, and the build.
# Source it; do not run it.

QUORVAL_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Building the shell and its tests.
QUORVAL_BUILD_PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libsoup-3.0-dev libglib2.0-dev
  nlohmann-json3-dev libboost1.81-dev libcurl4-openssl-dev libbrotli-dev libsodium-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
# Running it under a virtual display, and the real peers the tests talk to.
QUORVAL_RUN_PACKAGES=(
  xvfb xauth x11-utils x11-xserver-utils xdotool imagemagick python3 python3-xlib
  dbus dbus-x11 at-spi2-core libglib2.0-bin
)
QUORVAL_TEST_PACKAGES=(
  python3 python3-dbusmock python3-xlib python3-pyatspi minisign openssl curl brotli weston
)
# Making the Debian and RPM packages (scripts/package) and checking them.
QUORVAL_PACKAGE_PACKAGES=(
  dpkg-dev rpm file fakeroot lintian appstream desktop-file-utils
)
# Fuzzing the readers of outside input (scripts/fuzz, and the fuzz stage of scripts/test).
QUORVAL_FUZZ_PACKAGES=(clang-14 libfuzzer-14-dev)

# Installs whichever of the given packages are missing (needs root, as on CI).
quorval_ensure_packages() {
  local missing=()
  local pkg
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "[setup] installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Configures and builds into $1 with the extra cmake arguments that follow. QUORVAL_JOBS, when set, caps
# the parallel jobs (a machine shared with other builds).
quorval_build() {
  local dir="$1"
  shift
  cmake -S "$QUORVAL_ROOT" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" --parallel "${QUORVAL_JOBS:-$(nproc)}"
}

# Prints a display number that no X server uses.
quorval_free_display() {
  local n=90
  while [ -e "/tmp/.X${n}-lock" ] || [ -e "/tmp/.X11-unix/X${n}" ]; do n=$((n + 1)); done
  echo "$n"
}

# Builds the libFuzzer targets (fuzz/CMakeLists.txt) with clang into build/fuzz: only the sources they read.
quorval_build_fuzzers() {
  local dir="$QUORVAL_ROOT/build/fuzz"
  CC=clang-14 CXX=clang++-14 cmake -S "$QUORVAL_ROOT" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DQUORVAL_FUZZ=ON -DQUORVAL_TESTS=OFF -DQUORVAL_BENCH=OFF -DQUORVAL_WERROR=ON >/dev/null
  cmake --build "$dir" --parallel "${QUORVAL_JOBS:-$(nproc)}" --target quorval_fuzzers
}

# The names of the fuzz targets, one a line (after quorval_build_fuzzers).
quorval_fuzz_targets() {
  cat "$QUORVAL_ROOT/build/fuzz/fuzz/targets.txt"
}

# Runs one fuzz target for $2 seconds from its seeds (fuzz/corpus/$1, only read) and what earlier runs found
# (build/fuzz/corpus/$1). Prints how many inputs it ran; on a finding, prints the report and fails, leaving
# the input in build/fuzz/artifacts.
quorval_run_fuzzer() {
  local name="$1" seconds="$2" dir="$QUORVAL_ROOT/build/fuzz"
  local log="$dir/logs/$name.log"
  mkdir -p "$dir/corpus/$name" "$dir/artifacts" "$dir/logs"
  if "$dir/fuzz/fuzz_$name" -max_total_time="$seconds" -print_final_stats=1 -timeout=20 -rss_limit_mb=2560 \
      -artifact_prefix="$dir/artifacts/$name-" "$dir/corpus/$name" "$QUORVAL_ROOT/fuzz/corpus/$name" >"$log" 2>&1; then
    local runs
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")"
    echo "[fuzz] $name: ${runs:-?} inputs in $seconds s, no finding; corpus $(find "$dir/corpus/$name" -type f | wc -l) inputs"
  else
    echo "[fuzz] $name: FINDING (see $log and $dir/artifacts/$name-*)"
    tail -n 60 "$log"
    return 1
  fi
}
