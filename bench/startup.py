#!/usr/bin/python3
"""Start-up time and memory of the program, side by side with a minimal WebKitGTK program.

Each run starts the program (a first run: no saved window state, no preferences) or minimal_webkit
on the same connection page (index.html with the test build's web origin, from a local file), on
the end-to-end tests' desktop (Xvfb, window manager, session bus with tray host and notification
server, the stand-in web application). It measures the time from exec until the stand-in main page
says hello to the web host, then the resident memory of the process tree (the program and its WebKit
processes) from /proc once it has settled: RSS, which counts shared pages in every process, and
PSS, which shares them out. The runs alternate between the two programs after one warm-up run of
each; the table gives the median and the spread (minimum to maximum).

bench/startup.py [--program PATH] [--minimal PATH] [--runs N]
(defaults: build/test/korvenwyld-desktop and build/test/bench/minimal_webkit)
"""

import argparse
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

from harness import Desktop, wait_for  # noqa: E402

SETTLE_WINDOW_S = 1.0  # memory counts as settled when it moved less than 2 % over this long
SETTLE_LIMIT_S = 10.0


def process_tree(root_pid):
    """The pid and every descendant of it, from the parent links in /proc."""
    children = {}
    for entry in pathlib.Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: the parent pid follows the last ")".
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append(int(entry.name))
    tree, todo = [], [root_pid]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def alive(pid):
    """Whether the process still runs (a zombie that nobody reaped has ended)."""
    try:
        stat = pathlib.Path(f"/proc/{pid}/stat").read_text()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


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


def hellos(webapp):
    with webapp.lock:
        return sum(1 for p in webapp.pages.values() if p.kind == "desktop-auth")


def one_run(desktop, argv):
    """Starts argv; answers (seconds until the main page's hello, RSS KiB, PSS KiB)."""
    shutil.rmtree(desktop.app_config, ignore_errors=True)
    before = hellos(desktop.webapp)
    started = time.monotonic()
    proc = subprocess.Popen(argv, env=desktop.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        desktop.webapp.wait(lambda: hellos(desktop.webapp) > before, what=f"the main page of {argv[0]}")
        elapsed = time.monotonic() - started
        rss, pss = settled_memory(proc.pid)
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
    return elapsed, rss, pss


def connection_page(folder, origin):
    """index.html with the web origin filled in, and its logo beside it."""
    page = (ROOT / "shell" / "index.html").read_text().replace("@KORVENWYLD_WEB_ORIGIN@", origin)
    (folder / "index.html").write_text(page)
    shutil.copy(ROOT / "shell" / "logo.png", folder / "logo.png")
    return folder / "index.html"


def summary(values):
    return statistics.median(values), min(values), max(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=str(ROOT / "build" / "test" / "korvenwyld-desktop"))
    parser.add_argument("--minimal", default=str(ROOT / "build" / "test" / "bench" / "minimal_webkit"))
    parser.add_argument("--runs", type=int, default=7, help="measured runs of each program")
    args = parser.parse_args()

    results = {"korvenwyld-desktop": [], "minimal_webkit": []}
    with Desktop() as desktop, tempfile.TemporaryDirectory() as folder:
        page = connection_page(pathlib.Path(folder), desktop.webapp.origin)
        commands = {"korvenwyld-desktop": [os.path.abspath(args.program)],
                    "minimal_webkit": [os.path.abspath(args.minimal), str(page)]}
        for run in range(args.runs + 1):
            for name, argv in commands.items():
                measured = one_run(desktop, argv)
                if run > 0:  # the first run of each warms the caches
                    results[name].append(measured)
                print(f"run {run} {name}: {measured[0]:.2f} s, RSS {measured[1] / 1024:.0f} MiB, "
                      f"PSS {measured[2] / 1024:.0f} MiB", file=sys.stderr)

    print(f"{args.runs} runs each after one warm-up; median (min-max)")
    print(f"{'':20} {'exec to page hello, s':>24} {'RSS of tree, MiB':>22} {'PSS of tree, MiB':>22}")
    for name, runs in results.items():
        cells = []
        for column, scale, digits in ((0, 1, 2), (1, 1024, 0), (2, 1024, 0)):
            median, low, high = summary([r[column] / scale for r in runs])
            cells.append(f"{median:.{digits}f} ({low:.{digits}f}-{high:.{digits}f})")
        print(f"{name:20} {cells[0]:>24} {cells[1]:>22} {cells[2]:>22}")


if __name__ == "__main__":
    main()
