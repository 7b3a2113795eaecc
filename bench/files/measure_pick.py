#!/usr/bin/python3
"""A 64 MiB pick in the real webview, in the shell and in the IPC floor.

Builds, in build/bench-files (-DQUORVAL_TESTS=OFF -DQUORVAL_BENCH=ON), the IPC floor (bench/ipc/ipc_floor.cpp)
and pick_shell (the shell, whose file dialog answers every open at once with the file named by
QUORVAL_BENCH_PICK). Writes a file of 67,108,864 pseudo-random bytes, starts its own Xvfb and private D-Bus
session and an HTTP server on 127.0.0.1, and runs the bench page (bench/files/bundle) in each program in turn:

  shell  pick_files, timed from the call to the page holding the parsed answer: the dialog's answer, reading
         and encoding the file into the reply's text, sending it, the page reading and parsing it;
  floor  the same answer text (89,478,488 characters of Base64 in the same JSON) given back by the floor's bare
         echo from a tiny call ("kept"), the page having handed it over once beforehand: what any program pays
         for the page to receive that answer.

Around each run the UI process's peak resident memory growth is read (VmHWM after less VmRSS before, the peak
reset through clear_refs), and set beside the reply's size.

Usage: /usr/bin/python3 bench/files/measure_pick.py [--runs N] [--warmup N] [--rounds N] [--no-build]
"""
import argparse
import base64
import json
import os
import random
import statistics
import subprocess
import sys
import tempfile
import threading

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "bench", "ipc"))
sys.path.insert(0, os.path.join(ROOT, "bench", "startup"))
import measure_ipc  # noqa: E402
from measure_startup import Session, program_env  # noqa: E402

PICK_BYTES = 64 * 1024 * 1024
MIB = 1024 * 1024


def build(args):
    folder = os.path.join(ROOT, "build", "bench-files")
    if not args.no_build:
        quiet = {"stdout": subprocess.DEVNULL}
        measure_ipc.run(["cmake", "-S", ROOT, "-B", folder, "-G", "Ninja", "-DQUORVAL_TESTS=OFF",
                         "-DQUORVAL_BENCH=ON"], **quiet)
        measure_ipc.run(["cmake", "--build", folder, "--target", "ipc_floor", "pick_shell", "bench_base64",
                         "bench_pick_reply"], **quiet)
    return (os.path.join(folder, "bench", "ipc", "ipc_floor"), os.path.join(folder, "bench", "files", "pick_shell"),
            os.path.join(folder, "bench", "files", "bundle"))


class PickHandler(measure_ipc.Handler):
    def do_GET(self):
        if self.path == "/reply":
            self.send_json(self.server.reply)
        else:
            super().do_GET()


class PickHarness(measure_ipc.Harness):
    def __init__(self, settings, reply):
        super().__init__(settings)
        self.RequestHandlerClass = PickHandler
        self.reply = reply


def write_pick_file(tmp):
    path = os.path.join(tmp, "pick-64mib.bin")
    content = random.Random(11).randbytes(PICK_BYTES)
    with open(path, "wb") as f:
        f.write(content)
    # The answer exactly as the shell writes it: keys in their order, no spaces.
    reply = json.dumps([{"name": os.path.basename(path), "path": path,
                         "dataBase64": base64.b64encode(content).decode()}], separators=(",", ":"))
    return path, reply.encode()


def report(reports, reply_size, loads):
    programs = [p for p in ("floor", "shell") if reports.get(p)]
    runs = {p: [run for r in reports[p] for run in r["runs"]] for p in programs}
    med = lambda f: {p: statistics.median(f(run) for run in rs) for p, rs in runs.items()}
    print()
    print(f"{os.cpu_count()} cores; load average {loads[0]:.1f} before, {loads[1]:.1f} after; "
          f"{len(runs[programs[0]])} runs of each program; the answer is {reply_size} characters "
          f"({reply_size / MIB:.1f} MiB)")
    rows = [("from the call to the value (ms)", med(lambda r: r["steps_ms"]["total"]), 0),
            ("  until the answer's head", med(lambda r: r["steps_ms"]["until_head"]), 0),
            ("  reading its text", med(lambda r: r["steps_ms"]["read_text"]), 0),
            ("  JSON.parse", med(lambda r: r["steps_ms"]["parse"]), 0),
            ("  fastest run (ms)", {p: min(r["steps_ms"]["total"] for r in rs) for p, rs in runs.items()}, 0)]
    for role, label in (("ui", "UI process"), ("network", "network process"), ("web", "web process")):
        rows.append((f"peak RSS growth, {label} (MiB)",
                     med(lambda r, role=role: r["memory"].get(role, {}).get("growth_kib", 0) / 1024), 0))
    rows.append(("UI process growth / answer size",
                 med(lambda r: r["memory"].get("ui", {}).get("growth_kib", 0) * 1024 / reply_size), 2))
    measure_ipc.print_rows("medians of the runs", rows, programs)
    for p in programs:
        if not all(r["intact"] for r in runs[p]):
            print(f"{p}: an answer did not come back whole")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--runs", type=int, default=5, help="measured runs per round (default 5)")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured runs first (default 1)")
    parser.add_argument("--rounds", type=int, default=3, help="starts of each program, alternating (default 3)")
    parser.add_argument("--no-build", action="store_true", help="use the programs already built")
    args = parser.parse_args()

    floor, shell, bundle = build(args)
    tmp = tempfile.mkdtemp(prefix="quorval-pick-")
    path, reply = write_pick_file(tmp)
    settings = {"runs": args.runs, "warmup": args.warmup, "expected_chars": 4 * ((PICK_BYTES + 2) // 3),
                "large_chars": 0}
    harness = PickHarness(settings, reply)
    threading.Thread(target=harness.serve_forever, name="harness", daemon=True).start()
    session = Session(tmp)
    reports = {"floor": [], "shell": []}
    loads = [os.getloadavg()[0]]
    try:
        envs = {p: program_env(session, os.path.join(tmp, p)) for p in reports}
        envs["shell"]["QUORVAL_RUNTIME_BIN"] = measure_ipc.fake_runtime(tmp, harness.port)
        envs["shell"]["QUORVAL_BENCH_PICK"] = path
        argvs = {"floor": [floor, str(harness.port), bundle], "shell": [shell]}
        for round in range(1, args.rounds + 1):
            for name in reports:
                reports[name].append(measure_ipc.measure(f"{name}-{round}", argvs[name], envs[name], harness, tmp))
        loads.append(os.getloadavg()[0])
    finally:
        harness.shutdown()
        session.close()
        subprocess.run(["rm", "-rf", tmp])
    report(reports, len(reply), loads)


if __name__ == "__main__":
    main()
