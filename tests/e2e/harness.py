"""A desktop session for end-to-end tests of the real program: a virtual display with a window
manager, a session bus with a tray host and a notification server, the stand-in web application
on the web host, and the program itself, driven from outside as a desktop and a user do."""

import faulthandler
import json
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
TOOLS = HERE / "tools"
sys.path.insert(0, str(ROOT / "tests" / "fixtures" / "webapp"))
sys.path.insert(0, str(TOOLS))

from server import WebApp  # noqa: E402

# A test that hangs under ctest shows where, shortly before ctest's time limit ends it.
if "KORVENWYLD_TEST_TIME_LIMIT" in os.environ:
    faulthandler.dump_traceback_later(int(os.environ["KORVENWYLD_TEST_TIME_LIMIT"]) - 40, exit=True)

PROGRAM = os.environ.get("KORVENWYLD_BIN", str(ROOT / "build" / "test" / "korvenwyld-desktop"))
PYTHON = "/usr/bin/python3"
# Generous, since a loaded machine may take long to start WebKit; a deadline only ends a wait that
# would otherwise never end.
TIMEOUT = 60
# The program's item on the tray host.
TRAY_ID = "main-tray"
# The connection page's stored override of the web application's address.
APP_URL_KEY = "korvenwyld-desktop.app-url"
# An override that runs in the packaged connection page itself: it loads the fixture's page code
# there (once), so that a test can drive the packaged page like the fixture's own pages.
PACKAGED_PAGE_DRIVER = ("javascript:void(window.__fixtureClient||(window.__fixtureClient=document.head.appendChild("
                        "Object.assign(document.createElement('script'),{src:'%s/client.js'}))))")
# Reads one pixel of the screen as the X server shows it: "r g b".
READ_PIXEL = """
import sys
import gi
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk
x, y = int(sys.argv[1]), int(sys.argv[2])
pixels = Gdk.pixbuf_get_from_window(Gdk.get_default_root_window(), x, y, 1, 1).get_pixels()
print(pixels[0], pixels[1], pixels[2])
"""


def wait_for(predicate, timeout=TIMEOUT, interval=0.05, what="a condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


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


def _start_with_fd_answer(argv, env, fd_flag):
    """Starts a server that writes its address to a descriptor; answers the process and the text."""
    read_end, write_end = os.pipe()
    proc = subprocess.Popen(argv + [fd_flag.format(fd=write_end)], env=env, pass_fds=(write_end,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as answer:
        text = answer.readline().strip()
    if not text:
        proc.kill()
        raise RuntimeError(f"{argv[0]} did not start")
    return proc, text


class Program:
    def __init__(self, desktop, argv, env):
        self.desktop = desktop
        n = len(desktop.programs)
        self.stdout_path = desktop.dir / f"program{n}.out"
        self.stderr_path = desktop.dir / f"program{n}.err"
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL, stdout=out, stderr=err)

    def stderr(self):
        return self.stderr_path.read_text(errors="replace")

    def wait_exit(self, timeout=TIMEOUT):
        code = self.proc.wait(timeout)
        if code < 0:
            # A crash's own words are what tell it apart; the test only sees the signal.
            sys.stderr.write(f"the program ended by signal {-code}; its stderr:\n{self.stderr()}\n")
        return code

    def running(self):
        return self.proc.poll() is None

    def web_process_ids(self):
        """The WebKit web processes the program runs now."""
        ids = []
        for pid in process_tree(self.proc.pid):
            try:
                program = pathlib.Path(f"/proc/{pid}/cmdline").read_bytes().split(b"\0")[0]
            except OSError:
                continue
            if os.path.basename(program) == b"WebKitWebProcess":
                ids.append(pid)
        return ids

    def web_processes(self):
        """How many WebKit web processes the program runs now."""
        return len(self.web_process_ids())

    def quit_from_tray(self):
        """Clicks the tray's Quit, as the user does; answers the exit code."""
        self.desktop.click_tray("quit")
        return self.wait_exit()

    def stop(self):
        if self.running():
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


# An X server with several monitors, which Xvfb cannot give GTK (its RandR has one output): Xorg's
# dummy driver, whose outputs DUMMY0, DUMMY1... a test switches on with xrandr. Its input devices are
# only the virtual ones, so it never takes the machine's own keyboard.
XORG_DUMMY_CONFIG = """
Section "ServerFlags"
  Option "AutoAddDevices" "false"
  Option "AutoEnableDevices" "false"
EndSection
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual 4096 2048
  EndSubSection
EndSection
"""


def _modeline(width, height):
    """A 60 Hz mode of that size (CVT reduced blanking, which the dummy driver takes as it is)."""
    htotal, vtotal = width + 160, height + 30
    return [f"{htotal * vtotal * 60 / 1e6:.2f}", str(width), str(width + 48), str(width + 80), str(htotal),
            str(height), str(height + 3), str(height + 9), str(vtotal), "+hsync", "-vsync"]


class Desktop:
    """Use as a context manager. Every folder the program uses lives in a fresh temporary home.

    monitors: a list of (width, height), side by side from the left, the first one primary; the
    desktop then runs on Xorg's dummy driver instead of Xvfb's single 1920 x 1080 screen."""

    def __init__(self, tz=None, monitors=None):
        self.tz = tz
        self.monitors = monitors
        self.procs = []
        self.programs = []
        self.webapp = None

    def __enter__(self):
        self.dir = pathlib.Path(tempfile.mkdtemp(prefix="korvenwyld-e2e-"))
        self.home = self.dir / "home"
        self.config_home = self.home / ".config"
        self.runtime = self.dir / "runtime"
        for d in (self.home, self.config_home, self.runtime):
            d.mkdir(parents=True)
        self.runtime.chmod(0o700)
        try:
            self._start()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def _start(self):
        base = dict(os.environ)
        for key in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_CONFIG_HOME",
                    "XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CACHE_HOME"):
            base.pop(key, None)
        server, display = _start_with_fd_answer(self._x_server(), base, "{fd}")
        self.procs.append(server)
        self.display = f":{display}"
        self.env = dict(base, DISPLAY=self.display, HOME=str(self.home),
                        XDG_CONFIG_HOME=str(self.config_home), XDG_RUNTIME_DIR=str(self.runtime),
                        XDG_DATA_HOME=str(self.home / ".local" / "share"),
                        XDG_CACHE_HOME=str(self.home / ".cache"), NO_AT_BRIDGE="1", GDK_BACKEND="x11",
                        LIBGL_ALWAYS_SOFTWARE="1")
        # The bus starts services (the accessibility bus among them) with its own environment, so it
        # gets the desktop's folders: services of desktops side by side never share a socket.
        bus, address = _start_with_fd_answer(
            ["dbus-daemon", "--session", "--nofork", "--nosyslog"], self.env, "--print-address={fd}")
        self.procs.append(bus)
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        if self.tz:
            self.env["TZ"] = self.tz
        self._start_window_manager()
        if self.monitors:
            self._switch_on_monitors()
        self._tool("sni_watcher.py", "--record", str(self.dir / "tray-host.jsonl"))
        self.notification_log = self.dir / "notifications.jsonl"
        # The server makes the FIFO before it says it is ready.
        self.notification_control = self.dir / "notifications.control"
        self._tool("notification_server.py", "--record", str(self.notification_log),
                   "--control", str(self.notification_control))
        self.webapp = WebApp().start()

    def _x_server(self):
        if not self.monitors:
            return ["Xvfb", "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-displayfd"]
        config = self.dir / "xorg.conf"
        config.write_text(XORG_DUMMY_CONFIG)
        (self.dir / "xorg.conf.d").mkdir()
        return ["Xorg", "-config", str(config), "-configdir", str(self.dir / "xorg.conf.d"), "-noreset",
                "-nolisten", "tcp", "-novtswitch", "-sharevts", "-logfile", str(self.dir / "xorg.log"),
                "-displayfd"]

    def _switch_on_monitors(self):
        args, x = [], 0
        for i, (width, height) in enumerate(self.monitors):
            mode = f"m{width}x{height}"
            self.run("xrandr", "--newmode", mode, *_modeline(width, height))
            self.run("xrandr", "--addmode", f"DUMMY{i}", mode)
            args += ["--output", f"DUMMY{i}", "--mode", mode, "--pos", f"{x}x0"] + (["--primary"] if i == 0 else [])
            x += width
        self.run("xrandr", *args)
        wait_for(lambda: self.run("xrandr", "--listactivemonitors").startswith(f"Monitors: {len(self.monitors)}"),
                 what="the monitors")

    def _tool(self, name, *args, stdin=None, failure="did not start"):
        """Starts one of the tools and waits until it says "ready"; answers its process, which ends
        with the desktop."""
        proc = subprocess.Popen([PYTHON, str(TOOLS / name), *args], env=self.env, stdin=stdin,
                                stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.procs.append(proc)
        if proc.stdout.readline().strip() != "ready":
            raise RuntimeError(f"{name} {failure}")
        return proc

    def _start_window_manager(self, attempts=3):
        """Starts openbox and waits until it names _NET_ACTIVE_WINDOW among what it supports, which it
        does once it has claimed the screen (tests activate windows through it). Now and then openbox
        settles while still holding its start-up grab of the X server, which stalls every other
        client; such a start is ended, which releases the grab, and made again."""
        for _ in range(attempts):
            wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
            self.procs.append(wm)
            try:
                wait_for(lambda: "_NET_ACTIVE_WINDOW" in self._root_property("_NET_SUPPORTED"), timeout=20,
                         what="the window manager")
                return
            except AssertionError:
                wm.kill()
                wm.wait()
        raise RuntimeError("the window manager did not start")

    def _root_property(self, atom):
        """The root window's property as xprop prints it; empty while it is not set or the X server
        does not answer."""
        try:
            out = subprocess.run(["xprop", "-root", atom], env=self.env, capture_output=True, text=True, timeout=5)
        except subprocess.TimeoutExpired:
            return ""
        return out.stdout if out.returncode == 0 and "not found" not in out.stdout else ""

    def __exit__(self, *exc):
        for program in self.programs:
            program.stop()
        if self.webapp:
            self.webapp.stop()
        for proc in reversed(self.procs):
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(5)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            for stream in (proc.stdin, proc.stdout):
                if stream:
                    stream.close()
        if os.environ.get("KORVENWYLD_E2E_KEEP"):
            print(f"kept {self.dir}", file=sys.stderr)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)
        return False

    # The program.
    def launch(self, *args, extra_env=None, unset=(), binary=PROGRAM):
        """Starts the program with the desktop's environment, plus extra_env, less the names in unset."""
        env = {name: value for name, value in dict(self.env, **(extra_env or {})).items() if name not in unset}
        program = Program(self, [binary, *args], env)
        self.programs.append(program)
        return program

    def store_app_url(self, value):
        """Leaves value under the connection page's override key, as an earlier run would have; call it
        while the program is not running."""
        self.run(PYTHON, str(TOOLS / "page_storage.py"), pathlib.Path(PROGRAM).name, APP_URL_KEY, value)

    def drive_packaged_page(self):
        """Makes the next run's connection page load the fixture's page code and stay; the page then
        reports as kind "index.html"."""
        self.store_app_url(PACKAGED_PAGE_DRIVER % self.webapp.origin)

    def hold_hotkey(self, keysym="F"):
        """Another X client grabs Control+Shift+keysym until the desktop ends; answers its process."""
        return self._tool("grab_hotkey.py", keysym, stdin=subprocess.PIPE, failure="could not grab the key")

    def open_selection_app(self, title, wm_class, text, key_log=None):
        """Another application's window with text selected in it (tools/selection_app.py); answers the
        window once it shows. With key_log, the app writes the keys it gets to that file."""
        extra = ["--key-log", str(key_log)] if key_log else []
        self.procs.append(subprocess.Popen(
            [PYTHON, str(TOOLS / "selection_app.py"), "--title", title, "--wm-class", wm_class, "--text", text,
             *extra],
            env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        return self.wait_window(title)

    def start_clipboard_manager(self, *args):
        """A clipboard manager on the display (tools/clipboard_manager.py with args), as desktops run
        one; answers its process."""
        return self._tool("clipboard_manager.py", *args)

    def reserve_top(self, height):
        """A panel along the top of the primary monitor that keeps the other windows off its height
        (tools/panel.py); answers once the window manager's work area leaves it out."""
        self._tool("panel.py", str(height))
        wait_for(lambda: f"= 0, {height}," in self.run("xprop", "-root", "_NET_WORKAREA"),
                 what="the work area without the panel")

    def watch_pointer_grab(self, window):
        """Starts watching the window for a pointer grab that takes the pointer away from it; answers
        a function that waits until one has come."""
        proc = self._tool("watch_pointer_grab.py", str(window), failure="could not watch the window")

        def wait_grabbed(timeout=TIMEOUT):
            try:
                out, _ = proc.communicate(timeout=timeout)
            except subprocess.TimeoutExpired:
                raise AssertionError("no pointer grab took the pointer from the window") from None
            if out.strip() != "grabbed":
                raise AssertionError("the pointer grab watcher ended without a grab")

        return wait_grabbed

    @property
    def app_config(self):
        return self.config_home / "com.korvenwyld.app"

    def mark_sign_in_offer_made(self):
        """Leaves the marker of a sign-in offer made in an earlier run, so that none comes up (its
        dialog, also titled "Korvenwyld", would take the focus from the main window)."""
        self.app_config.mkdir(parents=True, exist_ok=True)
        (self.app_config / "autostart-asked").write_text("1")

    def prefs(self):
        path = self.app_config / "desktop-prefs.json"
        return json.loads(path.read_text()) if path.exists() else None

    # The tray, as a panel reads it over D-Bus, and the notifications the server was shown.
    def tray(self, *args, check=True):
        """Runs tools/tray_client.py on the program's tray item with args; answers its JSON output, or
        None when check is off and the tray is not there (yet)."""
        out = self.run(PYTHON, str(TOOLS / "tray_client.py"), "--id", TRAY_ID, *args, check=check)
        return json.loads(out) if out.strip() else None

    def tray_item(self, item_id):
        """The tray menu's item as a panel reads it, or None while the tray or the item is not there."""
        menu = self.tray("menu", check=False) or []
        return next((item for item in menu if item["id"] == item_id), None)

    def click_tray(self, item_id):
        """Clicks the tray menu's item as a panel does, once the tray offers it."""
        wait_for(lambda: self.tray_item(item_id), what=f"the tray item {item_id}")
        self.tray("click", item_id)

    def notifications(self):
        if not self.notification_log.exists():
            return []
        return [json.loads(line) for line in self.notification_log.read_text().splitlines() if line.strip()]

    def click_notification(self, which="last", action="default"):
        with open(self.notification_control, "w") as control:
            control.write(f"click {which} {action}\n")

    # The desktop, as xdotool and xprop see it.
    def run(self, *argv, check=True):
        out = subprocess.run(list(argv), env=self.env, capture_output=True, text=True)
        if check and out.returncode != 0:
            raise AssertionError(f"{argv} failed: {out.stderr}")
        return out.stdout

    def xdotool(self, *args, check=True):
        return self.run("xdotool", *args, check=check)

    def windows(self, title, only_visible=True):
        args = ["search"] + (["--onlyvisible"] if only_visible else []) + ["--name", f"^{title}$"]
        out = self.xdotool(*args, check=False)
        return [int(w) for w in out.split()]

    def wait_window(self, title, visible=True, timeout=TIMEOUT):
        if visible:
            return wait_for(lambda: self.windows(title), timeout, what=f"window {title!r} shown")[0]
        wait_for(lambda: not self.windows(title), timeout, what=f"window {title!r} hidden")
        return None

    def geometry(self, window):
        out = self.xdotool("getwindowgeometry", "--shell", str(window))
        values = dict(line.split("=", 1) for line in out.split())
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def pixel(self, x, y):
        """One pixel of the screen as the X server shows it: (r, g, b)."""
        out = self.run(PYTHON, "-c", READ_PIXEL, str(x), str(y))
        return tuple(int(v) for v in out.split())

    def window_icons(self, window):
        """The window's icon property: its pictures (ARGB numbers, row by row) by size."""
        out = self.run("xprop", "-id", str(window), "-notype", "-f", "_NET_WM_ICON", "32c", "_NET_WM_ICON")
        values = [int(v) for v in out.split("=", 1)[1].split(",")] if "=" in out else []
        pictures = {}
        while len(values) >= 2:
            width, height = values[:2]
            pictures[(width, height)] = values[2:2 + width * height]
            values = values[2 + width * height:]
        return pictures

    def close_window(self, window):
        """Asks the window manager to close the window, as its close button does (WM_DELETE_WINDOW)."""
        self.run("wmctrl", "-i", "-c", hex(window))

    def drop_onto(self, window, point, *uris):
        """Drags uris from another application's window (tools/drag_source.py), as a hand does, and
        lets go at point (screen coordinates) over window once that window has taken the drag."""
        title = "drag source"
        proc = self._tool("drag_source.py", title, *uris)
        x, y, width, height = self.geometry(self.wait_window(title))
        start = (x + width // 2, y + height // 2)
        self.xdotool("mousemove", "--sync", str(start[0]), str(start[1]))
        self.xdotool("mousedown", "1")
        for step in range(1, 21):
            self.xdotool("mousemove", "--sync", str(start[0] + (point[0] - start[0]) * step // 20),
                         str(start[1] + (point[1] - start[1]) * step // 20))
        reports = []

        def read_reports():
            for line in proc.stdout:
                reports.append(line.strip())

        threading.Thread(target=read_reports, daemon=True).start()
        wait_for(lambda: any(r.startswith(f"over {window} ") and not r.endswith(" 0") for r in reports),
                 what="the window to take the drag")
        # The hand lingers over the point a moment, as the page under it learns of the drag.
        for step in range(10):
            self.xdotool("mousemove", "--sync", str(point[0] + step % 2), str(point[1]))
        self.xdotool("mouseup", "1")
        proc.terminate()
        proc.wait()
        self.wait_window(title, visible=False)

    def press(self, window, keys):
        """Brings the window to the front and types keys there (xdotool key syntax, e.g. ctrl+q)."""
        self.xdotool("windowactivate", "--sync", str(window))
        wait_for(lambda: self.active_window() == window, what="the window in front")
        self.xdotool("key", "--clearmodifiers", keys)

    def workspace(self, window=None):
        """The window's workspace (_NET_WM_DESKTOP), or the one shown now without a window."""
        args = ["-id", str(window), "_NET_WM_DESKTOP"] if window else ["-root", "_NET_CURRENT_DESKTOP"]
        return int(self.run("xprop", *args).split("=")[1])

    def active_window(self):
        out = self.xdotool("getactivewindow", check=False).strip()
        return int(out) if out else None
