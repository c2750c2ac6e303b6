"""Stop reminders from end to end: switched on from the tray while the web application reports a
task and a stop time, the thirty-minute reminder and the stop-time reminder reach the desktop's
notification server once each, and a click on the stop-time reminder's body brings the main window
forward and asks the web application to open its shutdown."""

import datetime
import unittest

from harness import Desktop, wait_for

MAIN_TITLE = "Korvenwyld"
TASK = "Write the quarterly report"
TICK = 30  # seconds between two reminder checks
SLACK = 20  # for a busy machine


def midday_zone():
    """A fixed-offset zone (POSIX form) in which it is now between 12:00 and 12:59, so that no
    reminder window of these tests reaches midnight; its name lets the test know the local time."""
    hour = datetime.datetime.now(datetime.timezone.utc).hour
    offset = hour - 12  # POSIX offsets count hours west of UTC
    return f"KWT{offset:+d}", datetime.timezone(datetime.timedelta(hours=-offset))


def hhmm(moment):
    return moment.strftime("%H:%M")


def twelve_hour(moment):
    hour = moment.hour % 12 or 12
    return f"{hour}:{moment.minute:02d} {'am' if moment.hour < 12 else 'pm'}"


class RemindersTest(unittest.TestCase):
    def setUp(self):
        self.tz_name, self.zone = midday_zone()
        self.desktop = self.enterContext(Desktop(tz=self.tz_name))
        self.webapp = self.desktop.webapp

    def local_now(self):
        return datetime.datetime.now(self.zone)

    def shown(self, summary):
        return [n for n in self.desktop.notifications() if n["event"] == "notify" and n["summary"] == summary]

    def report(self, page, stop_at):
        ok, answer = self.webapp.invoke(page, "set-presence", {
            "id": 7, "now": TASK, "stopAt": stop_at, "status": "in_progress", "dayClosed": False})
        self.assertTrue(ok, answer)

    def test_reminders_fire_once_and_a_click_opens_the_shutdown(self):
        desktop, webapp = self.desktop, self.webapp
        desktop.mark_sign_in_offer_made()
        program = desktop.launch()
        main = desktop.wait_window(MAIN_TITLE)
        page = webapp.latest_page("desktop-auth")
        webapp.wait_listening(page, "open-shutdown")

        # A stop time twenty minutes ahead lies inside the thirty-minute window (30 to 15 before).
        self.report(page, hhmm(self.local_now() + datetime.timedelta(minutes=20)))
        item = wait_for(lambda: desktop.tray_item("toggle-stop-reminders"), what="the tray")
        self.assertEqual((item["toggle_type"], item["toggle_state"]), ("checkmark", 0))
        self.assertEqual(self.shown("30 minutes to your stop"), [])
        desktop.click_tray("toggle-stop-reminders")
        wait_for(lambda: (desktop.prefs() or {}).get("stopRemindersEnabled"), what="the switch saved")

        thirty = wait_for(lambda: self.shown("30 minutes to your stop"), timeout=TICK + SLACK,
                          what="the thirty-minute reminder")
        self.assertEqual(thirty[0]["body"], TASK)
        prefs = desktop.prefs()
        self.assertEqual(prefs["stopAlertsDay"], self.local_now().strftime("%Y-%m-%d"))
        self.assertTrue(prefs["stopAlertsFired30m"])
        self.assertFalse(prefs["stopAlertsFiredStop"])
        wait_for(lambda: (desktop.tray_item("toggle-stop-reminders") or {}).get("toggle_state") == 1,
                 what="the tray item checked")

        # A stop time equal to now fires the stop-time reminder at the next check.
        stop = self.local_now()
        self.report(page, hhmm(stop))
        stopped = wait_for(lambda: self.shown("Time to stop"), timeout=TICK + SLACK, what="the stop-time reminder")
        self.assertEqual(stopped[0]["body"], f"{twelve_hour(stop)}. Close the day when you're ready.")
        self.assertTrue(desktop.prefs()["stopAlertsFiredStop"])
        # Later checks never repeat a reminder already recorded for the day (the logic tests cover
        # each tick exactly on virtual time).
        self.assertEqual(len(self.shown("30 minutes to your stop")), 1)

        # Its body clicked while the main window is minimized: the window comes back to the front
        # and the page is asked to open its shutdown.
        desktop.xdotool("windowminimize", "--sync", str(main))
        desktop.wait_window(MAIN_TITLE, visible=False)
        desktop.click_notification("last", "default")
        self.assertEqual(webapp.wait_event(page, "open-shutdown"), [None])
        self.assertEqual(desktop.wait_window(MAIN_TITLE), main)
        wait_for(lambda: desktop.active_window() == main, what="the main window focused")

        self.assertEqual(len(self.shown("30 minutes to your stop")), 1)
        self.assertEqual(len(self.shown("Time to stop")), 1)
        self.assertTrue(program.running())
        self.assertEqual(program.stderr(), "")


if __name__ == "__main__":
    unittest.main()
