#!/usr/bin/python3
"""Start-up and idle figures of the shell against the start-up floor program.

Starts its own Xvfb (1920x1080x24 on a free display) and a private D-Bus session, then runs the floor
(bench/startup/startup_floor) and the shell (quorval-desktop) alternately and measures, from the exec of each:

  map     the MapNotify of the program's top-level window (the harness listens on the root window with
          SubstructureNotifyMask from before the exec);
  paint   the page's first paint: the harness polls, with XGetImage, the centre of the window, where the page
          draws the product name in light text (#e6f1f0, 44 px) with the runtime's state line below it, until a
          pixel there is light (every colour channel at least 0x80; the background is #05080B);
  memory  5 s after the first paint, VmRSS of the UI process, and of the UI process with its WebKit child
          processes (the runtime's own memory is shown apart).

With --idle-cpu it then starts the shell once more, waits until the page has painted and the development
runtime listens, lets start-up settle and measures the CPU time (utime + stime) of the UI process and of the
runtime process over 60 s, as a percentage of one core.

Usage: /usr/bin/python3 bench/startup/measure_startup.py BUILD_DIR [--runs N] [--idle-cpu] [...]
"""
import argparse
import ctypes
import os
import random
import select
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, display, error

BACKGROUND = (0x05, 0x08, 0x0B)
LIGHT = 0x80                     # a page pixel counts as painted text when every channel is at least this
REGION = (400, 160)              # the polled region, centred on the window: the product name and the state line
POLL_S = 0.002
START_LIMIT_S = 30.0
IDLE_AFTER_PAINT_S = 5.0
TERM_GRACE_S = 3.0
CHILD_GRACE_S = 2.0
CLK_TCK = os.sysconf("SC_CLK_TCK")
PR_SET_CHILD_SUBREAPER = 36
RUNTIME_COMM = "quorval-runtime"

# Whether a byte is at least LIGHT, as a translation table (1 or 0), so whole channels are tested in C.
IS_LIGHT = bytes(1 if b >= LIGHT else 0 for b in range(256))


def log(*parts):
    print(*parts, file=sys.stderr, flush=True)


# ---------------------------------------------------------------------------------------------------------------
# Processes


def read_stat(pid):
    """(comm, ppid, utime, stime, starttime) of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            raw = f.read().decode(errors="replace")
    except OSError:
        return None
    comm = raw[raw.index("(") + 1:raw.rindex(")")]
    fields = raw[raw.rindex(")") + 2:].split()
    # Fields after the name start at "state" (field 3): ppid is field 4, utime 14, stime 15, starttime 22.
    return comm, int(fields[1]), int(fields[11]), int(fields[12]), int(fields[19])


def descendants(root):
    """Every live descendant of root as {pid: (comm, starttime)}."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            st = read_stat(int(name))
            if st:
                parents[int(name)] = st
    found, frontier = {}, [root]
    while frontier:
        parent = frontier.pop()
        for pid, st in parents.items():
            if st[1] == parent and pid not in found:
                found[pid] = (st[0], st[4])
                frontier.append(pid)
    return found


def rss_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def cpu_ticks(pid):
    st = read_stat(pid)
    return (st[2] + st[3]) if st else None


def same_process(pid, starttime):
    st = read_stat(pid)
    return st is not None and st[4] == starttime


def reap(pid):
    """Reaps pid if it is (now) our child and has exited; True once it is gone."""
    try:
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            return True
    except ChildProcessError:
        pass
    st = read_stat(pid)
    return st is None


def end_tree(proc, known):
    """Ends the program (SIGTERM, then SIGKILL) and every descendant seen, and reaps them all.

    The harness is a child subreaper, so descendants orphaned by the program's end become its children and
    are reaped here; each is signalled only while it is still the process that was recorded.
    """
    known = dict(known)
    known.update(descendants(proc.pid))
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(TERM_GRACE_S)
        except subprocess.TimeoutExpired:
            known.update(descendants(proc.pid))
            proc.kill()
            proc.wait()
    # The web processes and the runtime end by themselves once the program is gone; give them a moment.
    end_processes(known)


def end_processes(known):
    """Waits a moment for the processes to end, kills those still there, and reaps them."""
    pending = dict(known)
    for final in (False, True):
        deadline = time.monotonic() + CHILD_GRACE_S
        while pending and time.monotonic() < deadline:
            pending = {pid: v for pid, v in pending.items() if not reap(pid)}
            if pending:
                time.sleep(0.02)
        if final:
            break
        for pid, (_, starttime) in pending.items():
            if same_process(pid, starttime):
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
    if pending:
        log(f"  warning: processes not reaped: {sorted(pending)}")


def runtime_listens(pid):
    """True when the process holds a listening TCP socket."""
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except OSError:
        return False
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        try:
            with open(table) as f:
                next(f)
                for line in f:
                    cols = line.split()
                    if cols[3] == "0A" and cols[9] in inodes:
                        return True
        except OSError:
            pass
    return False


# ---------------------------------------------------------------------------------------------------------------
# The display, the bus and the folders


class Session:
    """A private Xvfb display and D-Bus session bus, ended on close."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.xvfb = None
        # A high display number, away from the ones desktops and other tools assume, so no foreign client
        # lands on this display; a taken one makes Xvfb fail and the next is tried.
        for number in random.sample(range(6000, 10000), 20):
            if os.path.exists(f"/tmp/.X{number}-lock") or os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            if self._start_xvfb(number):
                break
        else:
            raise SystemExit("Xvfb did not start")
        self.display_name = f":{number}"
        self.bus_address = f"unix:path={tmp}/bus"
        self.dbus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", f"--address={self.bus_address}",
             "--print-address=1"],
            stdout=subprocess.PIPE, stderr=open(f"{tmp}/dbus.log", "wb"))
        if not self.dbus.stdout.readline():
            self.close()
            raise SystemExit("dbus-daemon did not start")

    def _start_xvfb(self, number):
        """Starts Xvfb on the display; True once it accepts clients (it writes the number to -displayfd)."""
        read_end, write_end = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", f":{number}", "-displayfd", str(write_end), "-screen", "0", "1920x1080x24", "-nolisten", "tcp",
             "-br", "-noreset"],
            pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=open(f"{self.tmp}/xvfb.log", "ab"))
        os.close(write_end)
        announced = b""
        while not announced.endswith(b"\n") and select.select([read_end], [], [], 15)[0]:
            chunk = os.read(read_end, 16)
            if not chunk:
                break
            announced += chunk
        os.close(read_end)
        if announced.strip() == str(number).encode():
            return True
        self.close()
        return False

    def close(self):
        for proc in (getattr(self, "dbus", None), self.xvfb):
            if proc and proc.poll() is None:
                proc.terminate()
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
        # Services the bus started (the accessibility bus and its registry) were orphaned to the harness.
        end_processes(descendants(os.getpid()))


def program_env(session, home):
    """The environment of one program: the private display and bus, and XDG folders of its own."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k != "WAYLAND_DISPLAY"}
    env["DISPLAY"] = session.display_name
    env["DBUS_SESSION_BUS_ADDRESS"] = session.bus_address
    env["GDK_BACKEND"] = "x11"
    for name, sub in (("XDG_CONFIG_HOME", "config"), ("XDG_CACHE_HOME", "cache"), ("XDG_DATA_HOME", "data"),
                      ("XDG_STATE_HOME", "state"), ("XDG_RUNTIME_DIR", "run")):
        path = os.path.join(home, sub)
        os.makedirs(path, mode=0o700, exist_ok=True)
        env[name] = path
    return env


# ---------------------------------------------------------------------------------------------------------------
# One start


class Watcher:
    """One X connection that listens on the root window for top-level windows being mapped."""

    def __init__(self, display_name):
        self.d = display.Display(display_name)
        self.root = self.d.screen().root
        self.root.change_attributes(event_mask=X.SubstructureNotifyMask)
        # Errors of requests that give no reply (a window gone between its event and a query) are expected.
        self.d.set_error_handler(lambda *_: None)
        self.d.sync()

    def drain(self):
        while self.d.pending_events():
            self.d.next_event()

    def wait_for_map(self, proc, deadline):
        """(time, window) of the first MapNotify of a large top-level window, or None."""
        fd = self.d.fileno()
        while time.monotonic() < deadline and proc.poll() is None:
            if not self.d.pending_events():
                select.select([fd], [], [], 0.05)
            while self.d.pending_events():
                event = self.d.next_event()
                now = time.monotonic()
                if event.type != X.MapNotify or event.override:
                    continue
                try:
                    geometry = event.window.get_geometry()
                except error.XError:
                    continue
                if geometry.width >= 500 and geometry.height >= 300:
                    return now, event.window
        return None

    def wait_for_paint(self, proc, window, deadline):
        """Time at which a light pixel first shows in the polled region of the window, or None."""
        try:
            geometry = window.get_geometry()
            origin = window.translate_coords(self.root, 0, 0)
        except error.XError:
            return None
        width, height = min(REGION[0], geometry.width), min(REGION[1], geometry.height)
        x = -origin.x + (geometry.width - width) // 2
        y = -origin.y + (geometry.height - height) // 2
        while time.monotonic() < deadline and proc.poll() is None:
            try:
                data = self.root.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF).data
            except error.XError:
                return None
            now = time.monotonic()
            # 32 bits per pixel, blue, green, red, pad: a pixel is light when all three colour bytes are.
            b, g, r = (int.from_bytes(data[i::4].translate(IS_LIGHT), "little") for i in range(3))
            if b & g & r:
                return now
            time.sleep(POLL_S)
        return None


def start(watcher, argv, env, log_path):
    watcher.drain()
    out = open(log_path, "wb")
    t0 = time.monotonic()
    proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
    out.close()
    return t0, proc


def measure_once(watcher, argv, env, log_path):
    """One start of a program: times to map and to first paint (s), memory when idle (KiB)."""
    t0, proc = start(watcher, argv, env, log_path)
    known = {}
    result = {}
    try:
        deadline = t0 + START_LIMIT_S
        mapped = watcher.wait_for_map(proc, deadline)
        if not mapped:
            raise RuntimeError("no window was mapped")
        result["map"] = mapped[0] - t0
        painted = watcher.wait_for_paint(proc, mapped[1], deadline)
        if painted is None:
            raise RuntimeError("the page never painted")
        result["paint"] = painted - t0
        time.sleep(max(0.0, painted + IDLE_AFTER_PAINT_S - time.monotonic()))
        known = descendants(proc.pid)
        ui = rss_kib(proc.pid)
        webkit = sum(rss_kib(pid) for pid, (comm, _) in known.items() if comm.startswith("WebKit"))
        result.update(rss_ui=ui, rss_with_webkit=ui + webkit, children=sorted(comm for comm, _ in known.values()))
        runtimes = [pid for pid, (comm, _) in known.items() if comm == RUNTIME_COMM]
        if runtimes:
            result["rss_runtime"] = sum(rss_kib(pid) for pid in runtimes)
    except RuntimeError as e:
        result["failure"] = str(e)
    finally:
        end_tree(proc, known)
    return result


def idle_cpu(watcher, argv, env, log_path, seconds, settle):
    """CPU use of the shell's UI process and of its runtime over `seconds`, once start-up has settled."""
    t0, proc = start(watcher, argv, env, log_path)
    known = {}
    try:
        deadline = t0 + START_LIMIT_S
        mapped = watcher.wait_for_map(proc, deadline)
        painted = mapped and watcher.wait_for_paint(proc, mapped[1], deadline)
        if not painted:
            raise RuntimeError("the shell did not paint its page")
        runtime = None
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline and proc.poll() is None:
            known = descendants(proc.pid)
            runtime = next((pid for pid, (comm, _) in known.items() if comm == RUNTIME_COMM), None)
            if runtime and runtime_listens(runtime):
                break
            time.sleep(0.1)
        else:
            raise RuntimeError("the runtime never listened (is QUORVAL_RUNTIME_BIN right?)")
        log(f"  runtime {runtime} listens; settling {settle:.0f} s")
        time.sleep(settle)
        known = descendants(proc.pid)
        watched = {"UI process": proc.pid, "runtime": runtime}
        watched.update({f"{comm} {pid}": pid for pid, (comm, _) in known.items() if comm.startswith("WebKit")})
        before = {name: cpu_ticks(pid) for name, pid in watched.items()}
        t_start = time.monotonic()
        time.sleep(seconds)
        after = {name: cpu_ticks(pid) for name, pid in watched.items()}
        elapsed = time.monotonic() - t_start
        if runtime not in descendants(proc.pid):
            log("  warning: the runtime was restarted during the measurement")
        shares = {}
        for name in watched:
            if before[name] is None or after[name] is None:
                shares[name] = None
            else:
                shares[name] = 100.0 * (after[name] - before[name]) / CLK_TCK / elapsed
        return shares, elapsed
    finally:
        end_tree(proc, known)


# ---------------------------------------------------------------------------------------------------------------
# Report


def median_of(results, key):
    values = [r[key] for r in results if key in r]
    return statistics.median(values) if values else None


def report(results, runs):
    rows = [("window mapped", "map", "s"), ("first paint", "paint", "s"), ("RSS, UI process", "rss_ui", "MiB"),
            ("RSS, UI + WebKit children", "rss_with_webkit", "MiB"), ("RSS, runtime", "rss_runtime", "MiB")]
    print()
    print(f"medians over {runs} runs each ({os.cpu_count()} cores)")
    print(f"{'figure':<34}{'floor':>10}{'shell':>10}{'shell/floor':>13}")
    for label, key, unit in rows:
        floor, shell = median_of(results["floor"], key), median_of(results["shell"], key)
        scale = 1 / 1024 if unit == "MiB" else 1
        text = lambda v: "-" if v is None else (f"{v * scale:.3f}" if unit == "s" else f"{v * scale:.1f}")
        ratio = f"{shell / floor:.2f}" if floor and shell is not None else "-"
        print(f"{label + ' (' + unit + ')':<34}{text(floor):>10}{text(shell):>10}{ratio:>13}")
    for name in ("floor", "shell"):
        failures = [r["failure"] for r in results[name] if "failure" in r]
        if failures:
            print(f"{name}: {len(failures)} failed runs: {sorted(set(failures))}")
        spread = [r["paint"] for r in results[name] if "paint" in r]
        if spread:
            print(f"{name}: first paint min {min(spread):.3f} s, max {max(spread):.3f} s")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir", help="the build folder (holds quorval-desktop and quorval-runtime)")
    parser.add_argument("--runs", type=int, default=10, help="measured starts of each program (default 10)")
    parser.add_argument("--warmup", type=int, default=1, help="unmeasured starts of each program first")
    parser.add_argument("--idle-cpu", action="store_true", help="also measure the shell's idle CPU use")
    parser.add_argument("--idle-seconds", type=float, default=60.0, help="length of the CPU measurement")
    parser.add_argument("--settle", type=float, default=5.0, help="wait after the runtime listens")
    parser.add_argument("--floor", help="the floor program (default BUILD_DIR/bench/startup/startup_floor)")
    parser.add_argument("--shell", help="the shell (default BUILD_DIR/quorval-desktop)")
    parser.add_argument("--runtime", help="QUORVAL_RUNTIME_BIN for the shell (default BUILD_DIR/quorval-runtime)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder with the programs' logs")
    parser.add_argument("-v", "--verbose", action="store_true", help="print every run")
    args = parser.parse_args()

    build = os.path.abspath(args.build_dir)
    floor = args.floor or os.path.join(build, "bench", "startup", "startup_floor")
    shell = args.shell or os.path.join(build, "quorval-desktop")
    runtime = args.runtime or os.path.join(build, "quorval-runtime")
    for path in (floor, shell):
        if not os.access(path, os.X_OK):
            raise SystemExit(f"not an executable: {path}")
    if not os.access(runtime, os.X_OK):
        log(f"warning: no runtime at {runtime}; the shell will run without one")

    # Descendants that lose their parent become the harness's children, so it can reap them.
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)

    tmp = tempfile.mkdtemp(prefix="quorval-startup-")
    session = Session(tmp)
    try:
        watcher = Watcher(session.display_name)
        envs = {"floor": program_env(session, os.path.join(tmp, "floor")),
                "shell": program_env(session, os.path.join(tmp, "shell"))}
        envs["shell"]["QUORVAL_RUNTIME_BIN"] = runtime
        argvs = {"floor": [floor], "shell": [shell]}
        log(f"display {session.display_name}, logs in {tmp}")

        results = {"floor": [], "shell": []}
        for n in range(args.warmup + args.runs):
            for name in ("floor", "shell"):
                r = measure_once(watcher, argvs[name], envs[name], os.path.join(tmp, f"{name}-{n}.log"))
                if n >= args.warmup:
                    results[name].append(r)
                if args.verbose:
                    tag = "warm-up" if n < args.warmup else f"run {n - args.warmup + 1}"
                    log(f"{name} {tag}: {r}")
        if args.runs:
            report(results, args.runs)

        if args.idle_cpu:
            log(f"idle CPU: {args.idle_seconds:.0f} s")
            shares, elapsed = idle_cpu(watcher, argvs["shell"], envs["shell"], os.path.join(tmp, "idle.log"),
                                       args.idle_seconds, args.settle)
            print()
            print(f"idle CPU of the shell over {elapsed:.1f} s, % of one core ({os.cpu_count()} cores)")
            for name, share in shares.items():
                print(f"  {name:<30}{'-' if share is None else f'{share:.2f} %':>10}")
    finally:
        session.close()
        if args.keep:
            log(f"kept {tmp}")
        else:
            subprocess.run(["rm", "-rf", tmp])


if __name__ == "__main__":
    main()
