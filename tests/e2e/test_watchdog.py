"""The page watchdog from end to end: when the web application in the visible main window stops
its heartbeats, the program reloads the page 20 to 25 s later and says so on standard error; a page
stuck in a script that never returns is reloaded too, and the Now pill, whose page ran in the same
web process, comes back with it."""

import json
import time
import unittest

from harness import Desktop, wait_for
from test_pill import PILL_TITLE, pill_shows_task

MAIN_TITLE = "Korvenwyld"
LINE = "[watchdog] reloading the main window: no heartbeat from the page for 20 s while visible\n"


class WatchdogTest(unittest.TestCase):
    def setUp(self):
        self.desktop = self.enterContext(Desktop())
        self.webapp = self.desktop.webapp

    def loads(self):
        with self.webapp.lock:
            return sum(1 for path, _ in self.webapp.requests if path == "/desktop-auth")

    def test_a_silent_visible_page_is_reloaded(self):
        desktop, webapp = self.desktop, self.webapp
        program = desktop.launch()
        desktop.wait_window(MAIN_TITLE)
        page = webapp.latest_page("desktop-auth")
        # The page's heartbeats start with it; this one is the last before the silence.
        last_beat_sent = time.monotonic()
        ok, answer = webapp.invoke(page, "page-alive")
        self.assertTrue(ok, answer)
        ok, answer = webapp.set_heartbeat(page, 0)
        self.assertTrue(ok, answer)
        silent_since = time.monotonic()
        loads_before = self.loads()

        reloaded = webapp.latest_page("desktop-auth", after=page.loaded_at, timeout=60)
        self.assertGreaterEqual(reloaded.loaded_at - last_beat_sent, 20)
        # 25 s at most, plus the new page's load on a possibly busy machine; the unit tests hold
        # the exact window.
        self.assertLess(reloaded.loaded_at - silent_since, 45)
        self.assertEqual(self.loads(), loads_before + 1)
        self.assertEqual(reloaded.href, page.href)
        wait_for(lambda: program.stderr() == LINE, what="the watchdog's line")

        # The reloaded page has the bridge again, and the program runs on.
        ok, answer = webapp.invoke(reloaded, "page-alive")
        self.assertTrue(ok, answer)
        self.assertTrue(program.running())
        self.assertEqual(program.stderr(), LINE)

    def test_a_page_stuck_in_a_script_is_reloaded(self):
        desktop, webapp = self.desktop, self.webapp
        desktop.app_config.mkdir(parents=True)
        (desktop.app_config / "desktop-prefs.json").write_text(json.dumps({"pillVisible": True}))
        program = desktop.launch()
        desktop.wait_window(MAIN_TITLE)
        pill = desktop.wait_window(PILL_TITLE)
        page = webapp.latest_page("desktop-auth")
        ok, answer = webapp.invoke(page, "page-alive")
        self.assertTrue(ok, answer)
        stuck_since = time.monotonic()
        ok, answer = webapp.evaluate(page, "setTimeout(() => { for (;;) {} }, 100); true")
        self.assertTrue(ok, answer)

        # Reloaded at the first try, with the bridge again.
        reloaded = webapp.latest_page("desktop-auth", after=page.loaded_at, timeout=75)
        self.assertGreaterEqual(reloaded.loaded_at - stuck_since, 20)
        self.assertEqual(program.stderr(), LINE)
        answer = webapp.invoke(reloaded, "set-presence", {"id": 7, "now": "Write report", "stopAt": "17:30"})
        self.assertEqual(answer, (True, None))
        # The pill's page, stuck with it, shows the task: it loaded again with its bridge.
        wait_for(lambda: pill_shows_task(desktop, pill), what="the pill to show the task")
        self.assertTrue(program.running())


if __name__ == "__main__":
    unittest.main()
