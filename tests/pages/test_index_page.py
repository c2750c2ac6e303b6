"""The connection page of the main window, index.html, in WebKitGTK.

The page's timers run on a virtual clock that the tests advance, the network state and the
document's visibility are stand-ins the tests switch, and navigations are recorded and refused
so the page stays to be inspected.
"""

import http.server
import threading
import unittest

import page_runner
from page_runner import Page

ORIGIN = "http://127.0.0.1:47813"
SIGN_IN = ORIGIN + "/desktop-auth"
OVERRIDE_KEY = "korvenwyld-desktop.app-url"
FALLBACK_MS = 30000

# Stands in for the browser's online state and its "online" event, and for the document's
# visibility and its "visibilitychange" event.
ENVIRONMENT = """
(() => {
  let online = %(online)s;
  Object.defineProperty(Navigator.prototype, "onLine", { configurable: true, get: () => online });
  window.__net = {
    set(value, announce = true) {
      online = value;
      if (announce) window.dispatchEvent(new Event(value ? "online" : "offline"));
    },
  };
  let visibility = "visible";
  Object.defineProperty(Document.prototype, "visibilityState", { configurable: true, get: () => visibility });
  Object.defineProperty(Document.prototype, "hidden", {
    configurable: true,
    get: () => visibility !== "visible",
  });
  window.__visibility = {
    set(value) {
      visibility = value;
      document.dispatchEvent(new Event("visibilitychange"));
    },
  };
})();
"""

VIEWS = """[
  getComputedStyle(document.getElementById("loading")).display !== "none",
  getComputedStyle(document.getElementById("offline")).display !== "none",
]"""
LOADING = [True, False]
OFFLINE = [False, True]


def open_index(online=True, storage="", **options):
    """Opens the page as the main window does, up to just before its first attempt."""
    script = page_runner.VIRTUAL_TIMERS + ENVIRONMENT % {"online": "true" if online else "false"} + storage
    page = Page(
        "index.html", init_script=script, substitutions={"@KORVENWYLD_WEB_ORIGIN@": ORIGIN}, **options
    )
    page.wait_for("document.readyState === 'complete'")
    return page


def advance(page, ms):
    page.evaluate(f"__clock.advance({ms}), null")
    page.settle()


def pending_timers(page):
    return page.evaluate("__clock.pending()")


def click_retry(page):
    page.evaluate("document.getElementById('retry').click(), null")
    page.settle()


class FirstAttempt(unittest.TestCase):
    def test_navigates_after_load_then_falls_back_to_the_offline_view_after_30_s(self):
        with open_index() as page:
            page.settle()
            self.assertEqual(page.navigations, [], "no navigation while the first document loads")
            self.assertEqual(pending_timers(page), [{"due": 0, "every": None}])

            advance(page, 0)
            self.assertEqual(page.wait_for_navigations(1), [SIGN_IN])
            self.assertEqual(page.evaluate(VIEWS), LOADING)
            self.assertEqual(pending_timers(page), [{"due": FALLBACK_MS, "every": None}])

            advance(page, FALLBACK_MS - 1)
            self.assertEqual(page.evaluate(VIEWS), LOADING)
            advance(page, 1)
            self.assertEqual(page.evaluate(VIEWS), OFFLINE)
            self.assertEqual(pending_timers(page), [])
            self.assertEqual(page.navigations, [SIGN_IN])

    def test_the_stored_override_decides_the_target(self):
        refuse = "() => { throw new DOMException('no', 'SecurityError'); }"
        cases = [
            ("nothing stored", "", SIGN_IN),
            (
                "a developer server",
                f"localStorage.setItem('{OVERRIDE_KEY}', 'http://localhost:5173/dev');",
                "http://localhost:5173/dev",
            ),
            ("empty text counts as absent", f"localStorage.setItem('{OVERRIDE_KEY}', '');", SIGN_IN),
            (
                "storage that cannot be reached",
                f"Object.defineProperty(window, 'localStorage', {{ get: {refuse} }});",
                SIGN_IN,
            ),
            ("a read that throws", f"Storage.prototype.getItem = {refuse};", SIGN_IN),
        ]
        for name, storage, expected in cases:
            with self.subTest(name), open_index(storage=storage) as page:
                advance(page, 0)
                self.assertEqual(page.wait_for_navigations(1), [expected])
                self.assertEqual(page.evaluate(VIEWS), LOADING)

    def test_replaces_the_connection_page_in_the_history(self):
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), _SignInPage)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        origin = f"http://127.0.0.1:{server.server_address[1]}"
        substitutions = {"@KORVENWYLD_WEB_ORIGIN@": origin}
        with Page("index.html", substitutions=substitutions, allow_navigation=True) as page:
            page.wait_for(f"location.href === '{origin}/desktop-auth' && document.title === 'Sign in'")
            self.assertFalse(page.view.can_go_back(), "the connection page stayed in the history")
            self.assertFalse(page.evaluate("!!document.getElementById('offline')"))


class _SignInPage(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>Sign in</title><p>Signed in"
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class Offline(unittest.TestCase):
    def test_offline_at_start_shows_the_offline_view_and_the_online_event_navigates(self):
        with open_index(online=False) as page:
            advance(page, 0)
            self.assertEqual(page.evaluate(VIEWS), OFFLINE)
            self.assertEqual(page.navigations, [])
            self.assertEqual(pending_timers(page), [])

            page.evaluate("__net.set(true), null")
            self.assertEqual(page.wait_for_navigations(1), [SIGN_IN])
            self.assertEqual(page.evaluate(VIEWS), LOADING)
            self.assertEqual(pending_timers(page), [{"due": FALLBACK_MS, "every": None}])

    def test_try_again_while_offline_keeps_the_offline_view(self):
        with open_index(online=False) as page:
            advance(page, 0)
            page.click("#retry")
            page.settle()
            self.assertEqual(page.evaluate(VIEWS), OFFLINE)
            self.assertEqual(page.navigations, [])
            self.assertEqual(pending_timers(page), [])

            page.evaluate("__net.set(true, false), null")
            page.click("#retry")
            self.assertEqual(page.wait_for_navigations(1), [SIGN_IN])
            self.assertEqual(page.evaluate(VIEWS), LOADING)

    def test_an_attempt_while_offline_cancels_the_running_fallback(self):
        with open_index() as page:
            advance(page, 0)
            page.evaluate("__net.set(false), null")
            click_retry(page)
            self.assertEqual(page.evaluate(VIEWS), OFFLINE)
            self.assertEqual(pending_timers(page), [])
            self.assertEqual(page.navigations, [SIGN_IN])


class Retries(unittest.TestCase):
    def test_repeated_attempts_keep_one_fallback_timer_and_read_the_override_each_time(self):
        with open_index() as page:
            advance(page, 0)
            advance(page, 20000)
            page.evaluate(f"localStorage.setItem('{OVERRIDE_KEY}', 'http://localhost:5173/dev'), null")
            # Each attempt is awaited before the next starts: a navigation started before the one
            # before it has reached the view may replace it, and a loaded machine then counts fewer.
            click_retry(page)
            page.wait_for_navigations(2)
            page.evaluate("__net.set(true), null")
            page.wait_for_navigations(3)
            page.evaluate("__visibility.set('visible'), null")
            self.assertEqual(
                page.wait_for_navigations(4), [SIGN_IN] + ["http://localhost:5173/dev"] * 3
            )
            self.assertEqual(pending_timers(page), [{"due": 20000 + FALLBACK_MS, "every": None}])

            advance(page, FALLBACK_MS)
            self.assertEqual(page.evaluate(VIEWS), OFFLINE)
            click_retry(page)
            self.assertEqual(page.evaluate(VIEWS), LOADING, "a retry brings the loading view back")
            self.assertEqual(len(pending_timers(page)), 1)

    def test_visibility_change_retries_only_when_visible_and_online(self):
        cases = [
            ("visible and online", "visible", True, [SIGN_IN, SIGN_IN]),
            ("hidden", "hidden", True, [SIGN_IN]),
            ("visible but offline", "visible", False, [SIGN_IN]),
        ]
        for name, visibility, online, expected in cases:
            with self.subTest(name), open_index() as page:
                advance(page, 0)
                page.evaluate(f"__net.set({'true' if online else 'false'}, false), null")
                page.evaluate(f"__visibility.set('{visibility}'), null")
                page.settle()
                self.assertEqual(page.wait_for_navigations(len(expected)), expected)
                self.assertEqual(page.evaluate(VIEWS), LOADING)
                self.assertEqual(len(pending_timers(page)), 1)


class Look(unittest.TestCase):
    def test_texts_and_structure(self):
        with open_index() as page:
            self.assertEqual(page.evaluate("document.title"), "Korvenwyld")
            self.assertEqual(page.evaluate("document.documentElement.lang"), "en")
            self.assertEqual(page.evaluate("document.characterSet"), "UTF-8")
            logo = page.evaluate(
                "((img) => ({ alt: img.alt, width: img.width, height: img.height,"
                " src: img.getAttribute('src') }))(document.querySelector('img'))"
            )
            self.assertEqual(logo, {"alt": "Korvenwyld", "width": 88, "height": 88, "src": "logo.png"})
            self.assertEqual(
                page.evaluate("document.getElementById('loading').innerText.trim()"),
                "Korvenwyld\nOpening your workspace…",
            )
            spinner = page.evaluate(
                "(s => [s.getAttribute('role'), s.getAttribute('aria-label')])"
                "(document.querySelector('#loading [role]'))"
            )
            self.assertEqual(spinner, ["status", "Loading"])

            advance(page, 0)
            advance(page, FALLBACK_MS)
            self.assertEqual(
                page.evaluate("document.getElementById('offline').innerText.trim()"),
                "Couldn't reach Korvenwyld\n"
                "The app couldn't load your workspace.\nCheck your connection and try again.\n"
                "Try again\n"
                "If this keeps happening, your antivirus or firewall\n"
                "may be blocking the app — allow Korvenwyld\n"
                "in its settings, then try again.",
            )
            self.assertEqual(page.evaluate("document.querySelector('#offline .hint').tagName"), "P")
            self.assertEqual(page.evaluate("document.getElementById('retry').tagName"), "BUTTON")

    def test_follows_the_system_colour_scheme(self):
        cases = [
            (False, ["rgb(251, 251, 253)", "rgb(15, 23, 42)", "rgb(100, 116, 139)", "rgb(226, 232, 240)",
                     "rgb(91, 91, 214)"]),
            (True, ["rgb(14, 14, 22)", "rgb(241, 245, 249)", "rgb(148, 163, 184)", "rgb(42, 42, 60)",
                    "rgb(139, 139, 255)"]),
        ]
        colours = """(() => {
          const spinner = getComputedStyle(document.querySelector('.spinner'));
          return [getComputedStyle(document.body).backgroundColor, getComputedStyle(document.body).color,
                  getComputedStyle(document.querySelector('#loading p')).color,
                  spinner.borderLeftColor, spinner.borderTopColor];
        })()"""
        for dark, expected in cases:
            scheme = "dark" if dark else "light"
            with self.subTest(scheme), open_index(prefer_dark=dark) as page:
                self.assertEqual(page.evaluate(colours), expected)
                self.assertEqual(
                    page.evaluate("getComputedStyle(document.getElementById('retry')).backgroundColor"),
                    "rgb(91, 91, 214)",
                )
                page.snapshot(page_runner.artifact_path(f"index-loading-{scheme}.png"))
                advance(page, 0)
                advance(page, FALLBACK_MS)
                self.assertEqual(
                    page.evaluate("getComputedStyle(document.querySelector('.hint')).color"),
                    "rgb(148, 163, 184)",
                )
                page.snapshot(page_runner.artifact_path(f"index-offline-{scheme}.png"))


if __name__ == "__main__":
    unittest.main(verbosity=2)
