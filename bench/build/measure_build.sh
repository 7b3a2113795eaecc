#!/usr/bin/env bash
# Prints how long the tree takes to build and test: a clean build of the shell executable alone and of every
# target, the slowest translation units of the full build, the preprocessed size and compile time of the
# smallest IPC command, and the wall time of the normal test suite. Run it with the cores it may use, e.g.
#   taskset -c 2-7 bash bench/build/measure_build.sh [build-folder] [jobs]
# The build folder (build/measure by default) is removed and configured afresh.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
dir="${1:-$root/build/measure}"
jobs="${2:-$(nproc)}"
skip_tests="${QUORVAL_MEASURE_NO_TESTS:-0}"

configure() {
  rm -rf "$dir"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVAL_WERROR=ON >/dev/null
}

# Seconds, with two decimals, that the given command takes.
seconds_of() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  echo "$start $end" | awk '{ printf "%.2f", $2 - $1 }'
}

echo "machine: $(nproc) cores visible, $jobs jobs, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "commit: $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo "not a checkout")"

configure
echo "clean build of quorval-desktop: $(seconds_of cmake --build "$dir" --parallel "$jobs" --target quorval-desktop) s"

configure
echo "clean build of everything:      $(seconds_of cmake --build "$dir" --parallel "$jobs") s"
echo "load after the builds: $(cut -d' ' -f1-3 /proc/loadavg)"

# .ninja_log: start and end in milliseconds, then the output. Object files only, the last entry of each.
echo "slowest translation units (ms, full build):"
awk -F'\t' 'NR > 1 && $4 ~ /\.o$/ { t[$4] = $2 - $1 } END { for (o in t) printf "%7d  %s\n", t[o], o }' \
  "$dir/.ninja_log" | sort -rn | head -15 | sed "s|CMakeFiles/[^ ]*\.dir/||"

echo "slowest translation units of src/lib (ms):"
awk -F'\t' 'NR > 1 && $4 ~ /src\/lib\/.*\.o$/ { t[$4] = $2 - $1 } END { for (o in t) printf "%7d  %s\n", t[o], o }' \
  "$dir/.ninja_log" | sort -rn | head -5 | sed "s|CMakeFiles/[^ ]*\.dir/||"

# Each translation unit of src/lib compiled again alone, as CPU seconds (user and system): less disturbed by
# other work on a shared machine than the wall times of the log.
echo "translation units of src/lib, CPU seconds each (slowest first):"
python3 - "$dir/compile_commands.json" "$jobs" <<'PY' | sort -rn | head -15
import json, re, subprocess, sys
from concurrent.futures import ThreadPoolExecutor
entries = [e for e in json.load(open(sys.argv[1])) if "/src/lib/" in e["file"]]
def cpu(entry):
    command = re.sub(r" -o \S+", " -o /dev/null", entry["command"])
    run = subprocess.run(["/usr/bin/time", "-f", "%U %S", "sh", "-c", command],
                         cwd=entry["directory"], capture_output=True, text=True)
    user, system = run.stderr.strip().splitlines()[-1].split()
    return float(user) + float(system), entry["file"].split("/src/", 1)[1]
with ThreadPoolExecutor(int(sys.argv[2])) as pool:
    for seconds, name in pool.map(cpu, entries):
        print(f"{seconds:6.2f}  src/{name}")
PY

# The compile command of quit.cpp, from compile_commands.json, once preprocessed and once compiled alone.
quit_command=$(python3 - "$dir/compile_commands.json" <<'PY'
import json, sys
for entry in json.load(open(sys.argv[1])):
    if entry["file"].endswith("src/lib/ipc/commands/quit.cpp"):
        print(entry["command"])
        break
PY
)
cd "$dir"
pre=$(eval "$(echo "$quit_command" | sed -E 's/ -o [^ ]+/ -o -/; s/ -MD//; s/ -MT [^ ]+//; s/ -MF [^ ]+//; s/ -c / -E /')" | wc -l)
echo "src/lib/ipc/commands/quit.cpp: $pre preprocessed lines"
obj=$(echo "$quit_command" | sed -E 's/.* -o ([^ ]+).*/\1/')
rm -f "$obj"
echo "src/lib/ipc/commands/quit.cpp: $(seconds_of eval "$quit_command") s to compile alone"

if [ "$skip_tests" != 1 ]; then
  start=$(date +%s.%N)
  status=passed
  ctest --test-dir "$dir" --parallel "$jobs" --timeout 600 >"$dir/ctest.log" 2>&1 || status="FAILED (see $dir/ctest.log)"
  end=$(date +%s.%N)
  echo "normal test suite (ctest -j $jobs): $(echo "$start $end" | awk '{ printf "%.2f", $2 - $1 }') s, $status"
fi
