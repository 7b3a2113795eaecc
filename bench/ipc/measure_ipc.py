#!/usr/bin/python3
"""IPC figures of the shell against the IPC floor program.

Builds what it runs, in two folders of its own under build/:
  bench-ipc-floor  the project with the benchmarks (no tests); target ipc_floor. Configuring it stages the bench
                   bundle (bench/ipc/bundle with web/assets/quorval-ipc.js) in bench/ipc/bundle of that folder;
  bench-ipc        the shell alone (-DQUORVAL_TESTS=OFF -DQUORVAL_BENCH=OFF) with the staged bundle compiled in
                   (-DQUORVAL_FRONTEND_DIR); target quorval-desktop.
Then it starts its own Xvfb and a private D-Bus session, and runs the floor and the shell one after the other.
The page (bench/ipc/bundle/assets/bench.js) runs the measurements in the webview and posts them to this
script's HTTP server on 127.0.0.1; the shell's page learns the server's port through runtime_connection from
a fake runtime (QUORVAL_RUNTIME_BIN) that announces it, the floor's from its command line.

Figures: latency of a trivial command over sequential calls (median, 99th percentile), the time of a batch of
concurrent calls, and an 85 MB argument answered back (the request direction alone through
plugin:path|is_absolute, both directions through plugin:path|basename) with the peak resident memory growth
of each program's UI process (VmHWM after the call less VmRSS before it, the peak reset through clear_refs).

Usage: /usr/bin/python3 bench/ipc/measure_ipc.py [--sequential N] [--large-runs N] [--only shell|floor] [...]
"""
import argparse
import http.server
import json
import os
import random
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "startup"))
from measure_startup import Session, descendants, end_tree, program_env, rss_kib  # noqa: E402

# A 64 MiB file as Base64: 4 characters for every 3 bytes, the last group padded.
LARGE_CHARS = 4 * ((64 * 1024 * 1024 + 2) // 3)
TRIVIAL = [["plugin:path|basename", {"path": "/home/trader/reports/2024-q3.csv"}], ["plugin:app|version", {}]]
REPORT_LIMIT_S = 1800
MIB = 1024 * 1024


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


def run(argv, **kwargs):
    log("$ " + " ".join(argv))
    subprocess.run(argv, check=True, **kwargs)


def build(args):
    """Builds the floor and the shell; returns (floor, shell, bundle)."""
    floor_dir = os.path.join(ROOT, "build", "bench-ipc-floor")
    shell_dir = os.path.join(ROOT, "build", "bench-ipc")
    bundle = os.path.join(floor_dir, "bench", "ipc", "bundle")
    if not args.no_build:
        quiet = {"stdout": subprocess.DEVNULL}
        run(["cmake", "-S", ROOT, "-B", floor_dir, "-G", "Ninja", "-DQUORVAL_TESTS=ON", "-DQUORVAL_BENCH=ON"],
            **quiet)
        run(["cmake", "--build", floor_dir, "--target", "ipc_floor", "bench_ipc_handler"], **quiet)
        run(["cmake", "-S", ROOT, "-B", shell_dir, "-G", "Ninja", f"-DQUORVAL_FRONTEND_DIR={bundle}",
             "-DQUORVAL_TESTS=OFF", "-DQUORVAL_BENCH=OFF"], **quiet)
        run(["cmake", "--build", shell_dir, "--target", "quorval-desktop"], **quiet)
    return os.path.join(floor_dir, "bench", "ipc", "ipc_floor"), os.path.join(shell_dir, "quorval-desktop"), bundle


# ---------------------------------------------------------------------------------------------------------------
# Memory of the program under measurement


def status_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def processes_of(pid):
    """The UI process and its WebKit children, by role."""
    found = {"ui": pid}
    for child, (comm, _) in descendants(pid).items():
        if comm.startswith("WebKitWebProces"):
            found["web"] = child
        elif comm.startswith("WebKitNetworkPr"):
            found["network"] = child
    return found


class Memory:
    """Peak resident memory growth of each process across a phase of the page; with `strace_to`, the system
    calls of the UI process (all its threads) during each large round trip are counted too."""

    def __init__(self):
        self.pid = None
        self.baseline = {}
        self.strace_to = None
        self.tracer = None
        self.traces = 0

    def start(self, name):
        if self.strace_to and name == "round-trip":
            self.traces += 1
            out = f"{self.strace_to}-{self.traces}.txt"
            self.tracer = subprocess.Popen(["strace", "-c", "-f", "-p", str(self.pid), "-o", out],
                                           stderr=subprocess.DEVNULL)
            time.sleep(1.0)  # strace attaches to every thread before the call starts
        self.baseline = {}
        for role, pid in processes_of(self.pid).items():
            try:
                with open(f"/proc/{pid}/clear_refs", "w") as f:
                    f.write("5")  # resets VmHWM to the present VmRSS
            except OSError:
                pass
            self.baseline[role] = (pid, rss_kib(pid))
        return {role: rss for role, (_, rss) in self.baseline.items()}

    def done(self):
        if self.tracer:
            self.tracer.send_signal(signal.SIGINT)
            self.tracer.wait()
            self.tracer = None
        figures = {}
        for role, (pid, before) in self.baseline.items():
            peak = status_kib(pid, "VmHWM")
            if peak is not None:
                figures[role] = {"before_kib": before, "peak_kib": peak, "growth_kib": peak - before}
        return figures


# ---------------------------------------------------------------------------------------------------------------
# The harness's HTTP server


class Harness(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, settings):
        super().__init__(("127.0.0.1", 0), Handler)
        self.settings = settings
        self.memory = Memory()
        self.report = None
        self.reported = threading.Event()
        self.large = None

    def large_reply(self):
        if self.large is None:
            block = bytes(random.Random(7).choices(b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+=",
                                                   k=1 << 20))
            chars = self.settings["large_chars"]
            self.large = b'"' + (block * (chars // len(block) + 1))[:chars] + b'"'
        return self.large

    @property
    def port(self):
        return self.server_address[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *_):
        pass

    def answer(self, value):
        self.send_json(json.dumps(value).encode())

    def send_json(self, body):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Access-Control-Allow-Origin", "*")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/large":
            # The same large value over loopback HTTP, for comparison with the IPC scheme's answer.
            self.send_json(self.server.large_reply())
        else:
            self.answer(self.server.settings if self.path == "/settings" else None)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0"))).decode()
        if self.path == "/phase":
            memory = self.server.memory
            self.answer(memory.done() if body.endswith("-done") else memory.start(body))
        elif self.path == "/report":
            self.answer(None)
            self.server.report = json.loads(body)
            self.server.reported.set()
        else:
            self.answer(None)


# ---------------------------------------------------------------------------------------------------------------
# One program


def measure(name, argv, env, harness, tmp):
    log(f"{name}: {' '.join(argv)}")
    harness.report = None
    harness.reported.clear()
    out = open(os.path.join(tmp, f"{name}.log"), "wb")
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    out.close()
    harness.memory.pid = proc.pid
    known = {}
    try:
        deadline = time.monotonic() + REPORT_LIMIT_S
        while not harness.reported.wait(0.5):
            if proc.poll() is not None:
                raise SystemExit(f"{name} ended with {proc.returncode} before reporting; see {tmp}/{name}.log")
            if time.monotonic() > deadline:
                raise SystemExit(f"{name} did not report within {REPORT_LIMIT_S} s")
        known = descendants(proc.pid)
    finally:
        end_tree(proc, known)
    report = harness.report
    if "error" in report:
        raise SystemExit(f"{name}: the page failed: {report['error']}")
    return report


def fake_runtime(tmp, port):
    path = os.path.join(tmp, "fake-runtime")
    with open(path, "w") as f:
        f.write("#!/bin/sh\n"
                f"echo '{{\"event\":\"ready\",\"port\":{port},\"token\":\"t\"}}'\n"
                "exec cat > /dev/null\n")
    os.chmod(path, 0o755)
    return path


# ---------------------------------------------------------------------------------------------------------------
# Report


def cell(value, digits=3):
    return "-" if value is None else f"{value:.{digits}f}"


def ratio(shell, floor):
    return f"{shell / floor:.2f}" if shell is not None and floor else "-"


def print_rows(title, rows, programs):
    print()
    print(title)
    # Each program beside the floor, when the floor ran.
    compared = [p for p in programs if p != "floor"] if "floor" in programs else []
    header = f"{'':<44}" + "".join(f"{p:>11}" for p in programs)
    header += "".join(f"{p + '/floor':>14}" for p in compared)
    print(header)
    for label, values, digits in rows:
        line = f"{label:<44}" + "".join(f"{cell(values.get(p), digits):>11}" for p in programs)
        line += "".join(f"{ratio(values.get(p), values.get('floor')):>14}" for p in compared)
        print(line)


def reply_share(run):
    steps, request = run["round_trip_steps_ms"], run["request_steps_ms"]
    return max(0.0, steps["until_head"] - request["until_head"]) + steps["read_body"]


def report(reports, settings, loads):
    """Prints the figures; `reports` holds each program's page reports, one per round."""
    programs = [p for p in ("floor", "shell", "other") if reports.get(p)]
    rounds = len(reports[programs[0]])
    print()
    print(f"{os.cpu_count()} cores; load average {loads[0]:.1f} before, {loads[1]:.1f} after; {rounds} rounds, "
          "the programs alternating; performance.now() step: "
          + ", ".join(f"{p} {reports[p][0]['timer_step_ms'] * 1000:.0f} us" for p in programs))
    for index, (command, _) in enumerate(settings["trivial"]):
        # Each figure: the median of the rounds' figures.
        pick = lambda key: {p: statistics.median(r["trivial"][index]["sequential"][key] for r in reports[p])
                            for p in programs}
        rows = [(f"{settings['sequential']} sequential calls, each timed: median (ms)", pick("median_ms"), 3),
                ("  90th percentile (ms)", pick("p90_ms"), 3),
                ("  99th percentile (ms)", pick("p99_ms"), 3),
                ("  mean (ms)", pick("mean_ms"), 3)]
        back = pick("back_to_back_ms")
        rows.append((f"{settings['sequential']} calls back to back (s)", {p: v / 1000 for p, v in back.items()}, 2))
        rows.append(("  per call (ms)", {p: v / settings["sequential"] for p, v in back.items()}, 3))
        concurrent = {p: [ms for r in reports[p] for ms in r["trivial"][index]["concurrent_ms"]] for p in programs}
        rows.append((f"{settings['concurrent']} concurrent calls: median of {len(concurrent[programs[0]])} (ms)",
                     {p: statistics.median(v) for p, v in concurrent.items()}, 1))
        rows.append(("  fastest (ms)", {p: min(v) for p, v in concurrent.items()}, 1))
        print_rows(f"{command}; medians of the rounds", rows, programs)

    if settings["large_runs"] <= 0:
        return
    size = settings["large_chars"]
    runs = {p: [run for r in reports[p] for run in r["large"]["runs"]] for p in programs}
    med = lambda f: {p: statistics.median(f(r) for r in rs) for p, rs in runs.items()}
    rows = [
        ("both directions, invoke() (ms)", med(lambda r: r["round_trip_ms"]), 0),
        ("  make the body (JSON.stringify)", med(lambda r: r["round_trip_steps_ms"]["stringify"]), 0),
        ("  send it, until the answer's head", med(lambda r: r["round_trip_steps_ms"]["until_head"]), 0),
        ("  read the body: text() and JSON.parse", med(lambda r: r["round_trip_steps_ms"]["read_body"]), 0),
        ("  stepwise total", med(lambda r: r["round_trip_steps_ms"]["total"]), 0),
        ("  read the body with json() instead", med(lambda r: r["round_trip_json_steps_ms"]["read_body"]), 0),
        ("  read it with arrayBuffer() + TextDecoder",
         med(lambda r: r["round_trip_bytes_steps_ms"]["read_body"]), 0),
        ("request direction, invoke() (ms) [floor: echo]", med(lambda r: r["request_ms"]), 0),
        ("  send it, until the answer's head", med(lambda r: r["request_steps_ms"]["until_head"]), 0),
        # The reply's own share: what making the answer adds before its head (the head of a call answered
        # with a boolean less that of the same call answered with the text), and reading the answer's body.
        ("reply direction: making it + reading it (ms)", med(reply_share), 0),
        ("the same reply over loopback HTTP, GET (ms)", med(lambda r: r["http_steps_ms"]["total"]), 0),
        ("  until the head", med(lambda r: r["http_steps_ms"]["until_head"]), 0),
        ("  read the body", med(lambda r: r["http_steps_ms"]["read_body"]), 0),
    ]
    for role, label in (("ui", "UI process"), ("network", "network process"), ("web", "web process")):
        growth = lambda key: (lambda r: r[key].get(role, {}).get("growth_kib", 0) / 1024)
        rows.append((f"peak RSS growth, {label}, both ways (MiB)", med(growth("round_trip_memory")), 0))
        rows.append((f"peak RSS growth, {label}, request (MiB)", med(growth("request_memory")), 0))
    ui = med(lambda r: r["round_trip_memory"]["ui"]["growth_kib"] * 1024 / size)
    rows.append(("UI process growth / reply size, both ways", ui, 2))
    print_rows(f"{size} characters ({size / MIB:.1f} MiB) as the argument; medians of {len(runs[programs[0]])} runs",
               rows, programs)
    for p in programs:
        if not all(r["reply_intact"] for r in runs[p]):
            print(f"{p}: the reply did not come back intact")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--sequential", type=int, default=10000, help="sequential calls (default 10000)")
    parser.add_argument("--warmup", type=int, default=500, help="unmeasured calls first (default 500)")
    parser.add_argument("--concurrent", type=int, default=1000, help="calls of a concurrent batch (default 1000)")
    parser.add_argument("--concurrent-rounds", type=int, default=5, help="concurrent batches (default 5)")
    parser.add_argument("--large-chars", type=int, default=LARGE_CHARS, help="size of the large argument")
    parser.add_argument("--large-runs", type=int, default=3, help="large calls of each kind (default 3)")
    parser.add_argument("--only", choices=("shell", "floor"), help="run one program only")
    parser.add_argument("--other-shell", metavar="PATH",
                        help="another shell build (an earlier one, say) measured in the same rounds as \"other\"")
    parser.add_argument("--no-build", action="store_true", help="use the programs already built")
    parser.add_argument("--rounds", type=int, default=3, help="runs of each program, alternating (default 3)")
    parser.add_argument("--strace", action="store_true",
                        help="count the UI processes' system calls during each large round trip (slows it down)")
    parser.add_argument("--json", help="also write the pages' reports to this file")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder with the programs' logs")
    args = parser.parse_args()

    floor, shell, bundle = build(args)
    settings = {"trivial": TRIVIAL, "warmup": args.warmup, "sequential": args.sequential,
                "concurrent": args.concurrent, "concurrent_rounds": args.concurrent_rounds,
                "large_chars": args.large_chars, "large_runs": args.large_runs}

    tmp = tempfile.mkdtemp(prefix="quorval-ipc-")
    traces = os.path.dirname(shell)
    harness = Harness(settings)
    threading.Thread(target=harness.serve_forever, name="harness", daemon=True).start()
    session = Session(tmp)
    reports = {"floor": [], "shell": [], "other": []}
    programs = [p for p in ("floor", "shell") if args.only in (None, p)]
    if args.other_shell:
        programs.append("other")
    loads = [os.getloadavg()[0]]
    try:
        log(f"display {session.display_name}, harness port {harness.port}, logs in {tmp}")
        envs = {p: program_env(session, os.path.join(tmp, p)) for p in programs}
        for name in ("shell", "other"):
            if name in envs:
                envs[name]["QUORVAL_RUNTIME_BIN"] = fake_runtime(tmp, harness.port)
        argvs = {"floor": [floor, str(harness.port)], "shell": [shell], "other": [args.other_shell]}
        for round in range(1, args.rounds + 1):
            for name in programs:
                if args.strace:
                    harness.memory.strace_to = os.path.join(traces, f"strace-{name}-round{round}")
                reports[name].append(measure(f"{name}-{round}", argvs[name], envs[name], harness, tmp))
        loads.append(os.getloadavg()[0])
    finally:
        harness.shutdown()
        session.close()
        if args.keep:
            log(f"kept {tmp}")
        else:
            subprocess.run(["rm", "-rf", tmp])
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"settings": settings, "reports": reports}, f, indent=1)
    report(reports, settings, loads)
    if args.strace:
        print(f"\nsystem call counts of the large round trips: {traces}/strace-*.txt")


if __name__ == "__main__":
    main()
