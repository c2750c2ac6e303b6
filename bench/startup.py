#!/usr/bin/python3
"""Start-up time, memory and idle CPU of the program, side by side with a minimal WebKitGTK program.

Six ways of running are compared, in one run and alternating, on the end-to-end tests' desktop (Xvfb,
window manager, session bus with tray host and notification server, the stand-in web application):

  minimal, defaults      bench/linux/minimal_webkit on the connection page, WebKit's defaults
  minimal, floor         the same without accelerated compositing (hardware acceleration "never"):
                         the floor that the ratios are taken against
  minimal, floor + heartbeat  the floor whose page sends the same heartbeat to a bare WebKit message
                         handler that answers at once: the floor for idle CPU, as the web application
                         talks to its window while it idles
  main                   the program on a first run (no saved window state, no preferences)
  main + pill            the program with the preferences saying that the Now pill was left shown
  main + pill + capture  as above, and the quick-capture window opened with the hotkey

Each start is timed from exec until the stand-in main page says hello to the web host (the program
goes there through its packaged connection page; the minimal program opens the same page from a
local file). The capture window is then opened where asked, every stand-in page stops polling the
fixture for work and idles like the web application: the main page keeps sending its heartbeat, every
--heartbeat seconds (the page watchdog reloads a page silent for 20 s). The resident memory of
the process tree (the program and its WebKit processes) is read from /proc once it has settled: RSS,
which counts shared pages in every process, and PSS, which shares them out. Last, the CPU time of the
tree is read over --idle seconds of nothing happening, starting at the earliest 12 s after exec so
that the one-off update check 10 s after start is behind. The first round of each way warms the
caches and is not counted. The table gives the median and the spread (minimum to maximum) and the
ratio of the medians to the floor; the machine's load is printed before and after.

bench/startup.py [--program PATH] [--minimal PATH] [--runs N] [--idle SECONDS] [--heartbeat SECONDS]
(defaults: build/test/korvenwyld-desktop, build/test/bench/minimal_webkit, 5 runs, 60 s, 10 s; --idle 0
skips the idle measurement)
"""

import argparse
import dataclasses
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(ROOT / "tests" / "e2e"))

from harness import Desktop, process_tree, wait_for  # noqa: E402

SETTLE_WINDOW_S = 1.0  # memory counts as settled when it moved less than 2 % over this long
SETTLE_LIMIT_S = 10.0
IDLE_NOT_BEFORE_S = 12.0  # after exec: the update check runs once, 10 s after start
FLOOR = "minimal, floor"
IDLE_FLOOR = "minimal, floor + heartbeat"


def alive(pid):
    """Whether the process still runs (a zombie that nobody reaped has ended)."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


def cpu_ns(root_pid):
    """CPU time of every thread of the tree, in nanoseconds, by (pid, thread id). The scheduler's own
    count is exact, where the tick-based user and system times only sample a thread that wakes briefly."""
    used = {}
    for pid in process_tree(root_pid):
        try:
            threads = list(pathlib.Path(f"/proc/{pid}/task").iterdir())
        except OSError:
            continue
        for thread in threads:
            try:
                used[(pid, thread.name)] = int((thread / "schedstat").read_text().split()[0])
            except (OSError, ValueError, IndexError):
                continue
    return used


def memory_kib(root_pid):
    """(RSS, PSS) in KiB summed over the process tree."""
    rss = pss = 0
    for pid in process_tree(root_pid):
        try:
            for line in pathlib.Path(f"/proc/{pid}/smaps_rollup").read_text().splitlines():
                name, _, value = line.partition(":")
                if name == "Rss":
                    rss += int(value.split()[0])
                elif name == "Pss":
                    pss += int(value.split()[0])
        except (OSError, ValueError):
            continue
    return rss, pss


def settled_memory(root_pid):
    """Samples the tree's memory until it stops growing, answers the last sample."""
    samples = []
    deadline = time.monotonic() + SETTLE_LIMIT_S
    while True:
        samples.append((time.monotonic(), memory_kib(root_pid)))
        old = [s for t, s in samples if t <= samples[-1][0] - SETTLE_WINDOW_S]
        if old and abs(samples[-1][1][0] - old[-1][0]) <= 0.02 * old[-1][0]:
            return samples[-1][1]
        if time.monotonic() > deadline:
            return samples[-1][1]
        time.sleep(0.1)


def idle_cpu_percent(root_pid, seconds):
    """CPU of the tree over the given time of nothing happening, in percent of one core."""
    before = cpu_ns(root_pid)
    started = time.monotonic()
    time.sleep(seconds)
    after = cpu_ns(root_pid)
    elapsed = time.monotonic() - started
    used = sum(ns - before.get(thread, 0) for thread, ns in after.items())
    return 100.0 * used / 1e9 / elapsed


def newest_page(webapp, kind, after):
    with webapp.lock:
        pages = [p for p in webapp.pages.values() if p.kind == kind and p.loaded_at > after]
    return max(pages, key=lambda p: p.loaded_at) if pages else None


@dataclasses.dataclass
class Way:
    name: str
    argv: list
    pill: bool = False  # the preferences say that the pill was left shown
    capture: bool = False  # the capture window is opened with the hotkey


def one_run(desktop, way, idle_seconds, heartbeat_seconds):
    """Starts the way; answers (seconds until the main page's hello, RSS KiB, PSS KiB, idle CPU %)."""
    webapp = desktop.webapp
    shutil.rmtree(desktop.app_config, ignore_errors=True)
    if way.pill:
        desktop.app_config.mkdir(parents=True)
        (desktop.app_config / "desktop-prefs.json").write_text(json.dumps({"pillVisible": True}))
    started = time.monotonic()
    proc = subprocess.Popen(way.argv, env=desktop.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        main_page = webapp.wait(lambda: newest_page(webapp, "desktop-auth", started),
                                what=f"the main page of {way.name}")
        elapsed = main_page.loaded_at - started
        pages = [main_page]
        if way.capture:
            # Once the main window is up, so that the hotkey is surely grabbed.
            desktop.wait_window("Korvenwyld")
            desktop.xdotool("key", "ctrl+shift+f")
            pages.append(webapp.wait(lambda: newest_page(webapp, "capture", started),
                                     what="the capture page"))
        if main_page.has_bridge:
            webapp.set_heartbeat(main_page, int(heartbeat_seconds * 1000))
        for page in pages:
            webapp.quiet(page)
        rss, pss = settled_memory(proc.pid)
        cpu = None
        if idle_seconds > 0:
            time.sleep(max(0.0, started + IDLE_NOT_BEFORE_S - time.monotonic()))
            cpu = idle_cpu_percent(proc.pid, idle_seconds)
    finally:
        tree = process_tree(proc.pid)
        proc.terminate()
        try:
            proc.wait(20)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    # The WebKit processes end after their parent; wait so that they do not weigh on the next run.
    wait_for(lambda: not any(alive(pid) for pid in tree), timeout=20, what="the WebKit processes to end")
    return elapsed, rss, pss, cpu


def connection_page(folder, origin):
    """index.html with the web origin filled in, and its logo beside it."""
    page = (ROOT / "shell" / "index.html").read_text().replace("@KORVENWYLD_WEB_ORIGIN@", origin)
    (folder / "index.html").write_text(page)
    shutil.copy(ROOT / "shell" / "logo.png", folder / "logo.png")
    return folder / "index.html"


def load():
    return pathlib.Path("/proc/loadavg").read_text().split()[:3]


def report(results, runs, idle_seconds, heartbeat_seconds):
    print(f"{runs} runs of each after one warm-up, alternating, heartbeat every {heartbeat_seconds:g} s; "
          f"median (min-max) and the ratio of the medians to \"{FLOOR}\"")
    columns = [("exec to page hello, s", 0, 1, 2), ("RSS of tree, MiB", 1, 1024, 0),
               ("PSS of tree, MiB", 2, 1024, 0)]
    if idle_seconds > 0:
        columns.append((f"idle CPU over {idle_seconds:g} s, %", 3, 1, 3))
    print(f"{'':28}" + "".join(f"{title:>34}" for title, *_ in columns))
    floor = {column: statistics.median(r[column] / scale for r in results[FLOOR])
             for _, column, scale, _ in columns}
    for name, rows in results.items():
        cells = []
        for _, column, scale, digits in columns:
            values = [r[column] / scale for r in rows]
            median = statistics.median(values)
            ratio = f"{median / floor[column]:.2f}x" if floor[column] > 0 else "-"
            cells.append(f"{median:.{digits}f} ({min(values):.{digits}f}-{max(values):.{digits}f}) {ratio:>6}")
        print(f"{name:28}" + "".join(f"{cell:>34}" for cell in cells))
    if idle_seconds > 0:
        idle_floor = statistics.median(r[3] for r in results[IDLE_FLOOR])
        ratios = ", ".join(f"{name} {statistics.median(r[3] for r in rows) / idle_floor:.2f}x"
                           for name, rows in results.items() if name.startswith("main"))
        print(f"idle CPU against \"{IDLE_FLOOR}\": {ratios}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=str(ROOT / "build" / "test" / "korvenwyld-desktop"))
    parser.add_argument("--minimal", default=str(ROOT / "build" / "test" / "bench" / "minimal_webkit"))
    parser.add_argument("--runs", type=int, default=5, help="measured runs of each way")
    parser.add_argument("--idle", type=float, default=60, help="seconds of idle CPU measured per run")
    parser.add_argument("--heartbeat", type=float, default=10, help="seconds between the main page's heartbeats")
    args = parser.parse_args()

    print(f"load average at start: {' '.join(load())}")
    with Desktop() as desktop, tempfile.TemporaryDirectory() as folder:
        page = str(connection_page(pathlib.Path(folder), desktop.webapp.origin))
        program, minimal = os.path.abspath(args.program), os.path.abspath(args.minimal)
        ways = [Way("minimal, defaults", [minimal, page]),
                Way(FLOOR, [minimal, "--no-accelerated-compositing", page]),
                Way(IDLE_FLOOR, [minimal, "--no-accelerated-compositing", "--answer-heartbeat", page]),
                Way("main", [program]),
                Way("main + pill", [program], pill=True),
                Way("main + pill + capture", [program], pill=True, capture=True)]
        results = {way.name: [] for way in ways}
        for run in range(args.runs + 1):
            for way in ways:
                measured = one_run(desktop, way, args.idle, args.heartbeat)
                if run > 0:  # the first run of each warms the caches
                    results[way.name].append(measured)
                cpu = f", idle CPU {measured[3]:.3f} %" if measured[3] is not None else ""
                print(f"run {run} {way.name}: {measured[0]:.2f} s, RSS {measured[1] / 1024:.0f} MiB, "
                      f"PSS {measured[2] / 1024:.0f} MiB{cpu} (load {load()[0]})", file=sys.stderr)
    report(results, args.runs, args.idle, args.heartbeat)
    print(f"load average at end: {' '.join(load())}")


if __name__ == "__main__":
    main()
