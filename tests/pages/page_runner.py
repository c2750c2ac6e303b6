"""Loads a packaged page into a real WebKitGTK web view on a private Xvfb display.

A test opens a page with scripts run at document start (to stand in for timers, the network state,
storage or the bridge), evaluates expressions in it, waits for conditions with a deadline, sees the
navigations the page asks for and takes PNG snapshots. Each test process gets its own display.
"""

import atexit
import itertools
import json
import mimetypes
import os
import pathlib
import subprocess
import time


def _start_display():
    """Starts Xvfb on a free display number and points GTK at it."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        stderr=subprocess.DEVNULL,
    )
    os.close(write_end)
    number = b""
    deadline = time.monotonic() + 30
    while not number.endswith(b"\n"):
        if time.monotonic() > deadline or server.poll() is not None:
            raise RuntimeError("Xvfb did not start")
        chunk = os.read(read_end, 16)
        if not chunk:
            raise RuntimeError("Xvfb closed its display pipe")
        number += chunk
    os.close(read_end)

    def stop():
        server.terminate()
        server.wait(timeout=10)

    atexit.register(stop)
    os.environ["DISPLAY"] = ":" + number.decode().strip()
    os.environ["GDK_BACKEND"] = "x11"
    # No accessibility bus in a bare test environment; without this GTK waits for one.
    os.environ["NO_AT_BRIDGE"] = "1"


_start_display()

import gi  # noqa: E402  (GTK must see the display when it is imported)

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402

# The virtual clock: the page's timers run only when a test advances the clock, so a 30 s timer
# is tested at once and a timer the page forgot to cancel is still visible.
VIRTUAL_TIMERS = """
(() => {
  const timers = new Map();
  let now = 0;
  let nextId = 1;
  function add(fn, delay, args, every) {
    const id = nextId++;
    const wait = Math.max(0, Number(delay) || 0);
    timers.set(id, { fn, args, due: now + wait, every: every ? wait : null });
    return id;
  }
  window.setTimeout = (fn, delay, ...args) => add(fn, delay, args, false);
  window.setInterval = (fn, delay, ...args) => add(fn, delay, args, true);
  window.clearTimeout = (id) => { timers.delete(id); };
  window.clearInterval = (id) => { timers.delete(id); };
  window.__clock = {
    pending: () => [...timers.values()].map((t) => ({ due: t.due, every: t.every })),
    advance(ms) {
      const end = now + ms;
      for (;;) {
        let id = null;
        for (const [candidate, t] of timers) {
          if (t.due <= end && (id === null || t.due < timers.get(id).due)) id = candidate;
        }
        if (id === null) break;
        const timer = timers.get(id);
        now = timer.due;
        if (timer.every === null) timers.delete(id);
        else timer.due = now + Math.max(1, timer.every);
        timer.fn(...timer.args);
      }
      now = end;
    },
  };
})();
"""

# Deadlines only bound a wait: they are generous for a busy machine and cost nothing when the
# condition comes sooner. Loading may also start the web and network processes.
DEFAULT_TIMEOUT = 30.0
LOAD_TIMEOUT = 90.0

_pages_dir = pathlib.Path(os.environ.get("KORVENWYLD_SHELL_DIR", pathlib.Path(__file__).parents[2] / "shell"))


def page_path(name):
    return _pages_dir / name


def artifact_path(name):
    """Where a test keeps a snapshot for a person to look at."""
    folder = pathlib.Path(os.environ.get("KORVENWYLD_TEST_ARTIFACTS", "/tmp/korvenwyld-test-artifacts"))
    folder.mkdir(parents=True, exist_ok=True)
    return folder / name


class PageError(Exception):
    """A script run in the page threw."""


# Pages are served as the program serves its packaged pages: from a custom scheme, so they load
# like any page (with a history entry and their own storage) and find logo.png beside them.
SCHEME = "korvenwyld-test"
_served = {}
_hosts = itertools.count(1)


def _serve(request):
    host = GLib.Uri.parse(request.get_uri(), GLib.UriFlags.NONE).get_host()
    name = request.get_path().lstrip("/")
    page = _served.get(host, {})
    if name in page:
        data = page[name]
    elif (_pages_dir / name).is_file():
        data = (_pages_dir / name).read_bytes()
    else:
        missing = GLib.Error.new_literal(GLib.file_error_quark(), f"no {name}", GLib.FileError.NOENT)
        request.finish_error(missing)
        return
    content_type = mimetypes.guess_type(name)[0] or "application/octet-stream"
    request.finish(Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(data)), len(data), content_type)


# A context of our own, with storage in memory only: the default context outlives the
# interpreter and would call back into it after it is gone.
_context = WebKit2.WebContext.new_ephemeral()
_context.register_uri_scheme(SCHEME, _serve)
# Every page's view is related to this one so they share one web process: starting a process
# for each page costs more than the test itself.
_process_anchor = WebKit2.WebView(web_context=_context)


def run_until(done, timeout, what):
    """Runs the GTK main loop until done() is true, or fails after the timeout."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + timeout
    # A steady tick wakes the loop so the deadline is checked even when nothing else happens.
    tick = GLib.timeout_add(20, lambda: True)
    try:
        while not done():
            if time.monotonic() > deadline:
                raise TimeoutError(f"timed out after {timeout} s waiting for {what}")
            context.iteration(True)
    finally:
        GLib.source_remove(tick)


def _pause_between_polls():
    fired = []
    GLib.timeout_add(20, lambda: fired.append(True))
    run_until(lambda: fired, DEFAULT_TIMEOUT, "the poll interval")


class Page:
    """One page in its own window and web view, with its own storage.

    Navigations away from the page are recorded in `navigations` and refused, so the page stays
    to be inspected, unless `allow_navigation` is set.
    """

    def __init__(
        self,
        name,
        *,
        init_script="",
        substitutions=None,
        size=(800, 600),
        allow_navigation=False,
        prefer_dark=False,
        reduce_motion=False,
    ):
        html = page_path(name).read_text(encoding="utf-8")
        for placeholder, value in (substitutions or {}).items():
            html = html.replace(placeholder, value)
        self._host = f"page{next(_hosts)}"
        _served[self._host] = {name: html.encode("utf-8")}
        self.uri = f"{SCHEME}://{self._host}/{name}"
        self.navigations = []
        self._allow_navigation = allow_navigation
        # WebKitGTK takes the colour scheme and reduced motion from these GTK settings.
        settings = Gtk.Settings.get_default()
        settings.props.gtk_application_prefer_dark_theme = prefer_dark
        settings.props.gtk_enable_animations = not reduce_motion

        content = WebKit2.UserContentManager()
        if init_script:
            content.add_script(
                WebKit2.UserScript.new(
                    init_script,
                    WebKit2.UserContentInjectedFrames.TOP_FRAME,
                    WebKit2.UserScriptInjectionTime.START,
                    None,
                    None,
                )
            )
        self.view = WebKit2.WebView(related_view=_process_anchor, user_content_manager=content)
        self.view.connect("decide-policy", self._on_decide_policy)
        self.window = Gtk.Window()
        self.view.set_size_request(*size)
        self.window.set_resizable(False)
        self.window.add(self.view)
        self.window.show_all()

        self._loaded = False
        handler = self.view.connect("load-changed", self._on_load_changed)
        self.view.load_uri(self.uri)
        run_until(lambda: self._loaded, LOAD_TIMEOUT, f"{name} to load")
        self.view.disconnect(handler)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        self.window.destroy()
        del _served[self._host]

    def _on_load_changed(self, view, event):
        if event == WebKit2.LoadEvent.FINISHED:
            self._loaded = True

    def _on_decide_policy(self, view, decision, kind):
        if kind != WebKit2.PolicyDecisionType.NAVIGATION_ACTION:
            return False
        uri = decision.get_navigation_action().get_request().get_uri()
        if uri == self.uri or self._allow_navigation:
            return False
        self.navigations.append(uri)
        decision.ignore()
        return True

    def call(self, body, timeout=DEFAULT_TIMEOUT):
        """Runs an async function body in the page and returns its JSON-decoded result."""
        outcome = {}

        def finished(view, result):
            try:
                outcome["value"] = view.call_async_javascript_function_finish(result)
            except GLib.Error as error:
                outcome["error"] = error.message

        self.view.call_async_javascript_function(body, -1, None, None, None, None, finished)
        run_until(lambda: outcome, timeout, f"script {body!r}")
        if "error" in outcome:
            raise PageError(outcome["error"])
        value = outcome["value"]
        if value.is_undefined():
            return None
        text = value.to_json(0)
        return None if text is None else json.loads(text)

    def evaluate(self, expression):
        return self.call(f"return ({expression});")

    def wait_for(self, expression, timeout=DEFAULT_TIMEOUT):
        """Waits until the expression is truthy and returns its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise TimeoutError(f"{expression!r} still {value!r} after {timeout} s")
            _pause_between_polls()

    def settle(self):
        """Lets the page finish what it started: afterwards `navigations` holds every navigation
        the page asked for so far, so a test can tell that none happened."""
        self.call(
            """await new Promise((resolve) => {
              const channel = new MessageChannel();
              channel.port1.onmessage = resolve;
              channel.port2.postMessage(0);
            });"""
        )

    def wait_for_navigations(self, count, timeout=DEFAULT_TIMEOUT):
        """Waits until the page has asked for `count` navigations and returns them."""
        run_until(lambda: len(self.navigations) >= count, timeout, f"{count} navigation(s)")
        return list(self.navigations)

    def click(self, selector):
        """Clicks the middle of an element with the real pointer, as a user does, and returns
        once the page has handled the click."""
        x, y = self.evaluate(
            """((r) => {
              window.__pageRunnerClicked = false;
              const seen = () => { window.__pageRunnerClicked = true; };
              addEventListener("click", seen, { capture: true, once: true });
              return [r.left + r.width / 2, r.top + r.height / 2];
            })"""
            f"(document.querySelector({json.dumps(selector)}).getBoundingClientRect())"
        )
        _, left, top = self.view.get_window().get_origin()
        subprocess.run(
            ["xdotool", "mousemove", str(round(left + x)), str(round(top + y)), "click", "1"],
            check=True,
        )
        # The page's own handlers run in the same dispatch, after this capturing listener.
        self.wait_for("window.__pageRunnerClicked")

    def snapshot(self, path):
        """Saves what the page shows in its view as a PNG file."""
        outcome = {}

        def finished(view, result):
            try:
                outcome["surface"] = view.get_snapshot_finish(result)
            except GLib.Error as error:
                outcome["error"] = error.message

        self.view.get_snapshot(
            WebKit2.SnapshotRegion.VISIBLE, WebKit2.SnapshotOptions.NONE, None, finished
        )
        run_until(lambda: outcome, DEFAULT_TIMEOUT, "a snapshot")
        if "error" in outcome:
            raise PageError(outcome["error"])
        outcome["surface"].write_to_png(str(path))
        return path
