"""The page watchdog from end to end: when the web application in the visible main window stops
its heartbeats, the program reloads the page 20 to 25 s later and says so on standard error; so it
does when the page is stuck in a script that never returns or its web process was killed, and the Now
pill and the capture window, whose pages run in the same web process, come back with it."""

import json
import os
import signal
import threading
import time
import unittest

from harness import Desktop, wait_for
from test_pill import CAPTURE_TITLE, PILL_TITLE, pill_shows_task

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

    def test_a_page_waiting_on_its_dialog_is_not_reloaded_when_the_window_comes_back(self):
        """The user left a question of the page unanswered and closed the window to the tray: the
        page, waiting on its dialog, sends no heartbeat, but it is not stuck, and a reload would
        throw away the question and the user's draft."""
        desktop, webapp = self.desktop, self.webapp
        desktop.mark_sign_in_offer_made()
        program = desktop.launch()
        main = desktop.wait_window(MAIN_TITLE)
        page = webapp.latest_page("desktop-auth")
        self.assertEqual(webapp.set_heartbeat(page, 2000), (True, None))
        ok, answer = webapp.evaluate(
            page, "setTimeout(() => { window.kept = confirm('Discard your draft?') ? 'discarded' : 'kept'; }, 0); 1")
        self.assertTrue(ok, answer)
        asked_at = time.monotonic()
        desktop.close_window(main)
        desktop.wait_window(MAIN_TITLE, visible=False)

        # Back on screen long after the last heartbeat: the watchdog's next checks leave it be.
        wait_for(lambda: time.monotonic() - asked_at > 25, timeout=40, interval=1, what="the silence")
        desktop.click_tray("open")
        desktop.wait_window(MAIN_TITLE)
        with self.assertRaises(AssertionError):
            webapp.latest_page("desktop-auth", after=page.loaded_at, timeout=15)

        # The user answers; the same page carries on with its answer.
        desktop.press(main, "Escape")
        self.assertEqual(webapp.evaluate(page, "window.kept"), (True, "kept"))
        self.assertTrue(program.running())

    def assert_back_after(self, stop_the_page):
        """The main page and the Now pill, whose page runs in the same web process, are both back
        after the first reload that follows stop_the_page(program, page)."""
        desktop, webapp = self.desktop, self.webapp
        desktop.app_config.mkdir(parents=True)
        (desktop.app_config / "desktop-prefs.json").write_text(json.dumps({"pillVisible": True}))
        program = desktop.launch()
        desktop.wait_window(MAIN_TITLE)
        pill = desktop.wait_window(PILL_TITLE)
        page = webapp.latest_page("desktop-auth")
        ok, answer = webapp.invoke(page, "page-alive")
        self.assertTrue(ok, answer)
        # Quick capture is open too. (Opened while the page is stuck, it would replace the process
        # itself.)
        desktop.click_tray("capture")
        desktop.wait_window(CAPTURE_TITLE)
        stopped_at = time.monotonic()
        stop_the_page(program, page)

        reloaded = webapp.latest_page("desktop-auth", after=page.loaded_at, timeout=75)
        self.assertGreaterEqual(reloaded.loaded_at - stopped_at, 20)
        self.assertEqual(program.stderr(), LINE)
        answer = webapp.invoke(reloaded, "set-presence", {"id": 7, "now": "Write report", "stopAt": "17:30"})
        self.assertEqual(answer, (True, None))
        wait_for(lambda: pill_shows_task(desktop, pill), what="the pill to show the task")
        webapp.latest_page("capture", after=stopped_at)
        self.assertTrue(program.running())

    def test_a_page_stuck_in_a_script_is_reloaded(self):
        def loop_for_ever(program, page):
            ok, answer = self.webapp.evaluate(page, "setTimeout(() => { for (;;) {} }, 100); true")
            self.assertTrue(ok, answer)

        self.assert_back_after(loop_for_ever)

    def test_a_stuck_page_whose_process_is_killed_as_its_reload_waits_is_reloaded(self):
        def loop_then_die_as_the_reload_waits(program, page):
            ok, answer = self.webapp.evaluate(page, "setTimeout(() => { for (;;) {} }, 100); true")
            self.assertTrue(ok, answer)

            # The OOM killer comes before WebKit has found the process unresponsive.
            def kill_once_the_reload_is_asked():
                wait_for(program.stderr, timeout=75, interval=0.01, what="the watchdog's line")
                for pid in program.web_process_ids():
                    os.kill(pid, signal.SIGKILL)

            threading.Thread(target=kill_once_the_reload_is_asked, daemon=True).start()

        self.assert_back_after(loop_then_die_as_the_reload_waits)

    def test_a_page_whose_web_process_was_killed_is_reloaded(self):
        def kill_web_processes(program, page):
            for pid in program.web_process_ids():
                os.kill(pid, signal.SIGKILL)

        self.assert_back_after(kill_web_processes)

if __name__ == "__main__":
    unittest.main()
