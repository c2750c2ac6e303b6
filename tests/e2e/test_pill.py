"""The Now pill from end to end: shown as a small always-on-top window in the top-right corner of the
screen (also when its saved place lies on no monitor), brought back by the tray after the desktop
minimized it, following the task that the web application reports, keeping its page (as the main
window does) when something is dropped onto it, marking it done from its button, left in place by a
tap, dragged by the user to a new place that the tray's Quit, or Control+Q right after the drag,
saves and the next run restores, and showing its page again after the
web process has ended while the main window was closed, also when it ends again within the minute (so
does the capture window's page). With it, how the program's windows
look to the desktop: each has the program's icon, and the pill and the capture window stay out of the
taskbar."""

import json
import os
import signal
import time
import unittest

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

from harness import ROOT, Desktop, wait_for  # noqa: E402

PILL_TITLE = "Korvenwyld — Now"
MAIN_TITLE = "Korvenwyld"
CAPTURE_TITLE = "Quick capture — Korvenwyld"
# Xvfb's one 1920 x 1080 screen at scale 1, with no panel: the pill's top-right corner stands 20
# pixels in from the screen's top and right edges.
SCREEN_WIDTH = 1920
PILL_WIDTH, PILL_HEIGHT = 300, 48
COMPUTED_PLACE = (SCREEN_WIDTH - PILL_WIDTH - 20, 20)
# The done button: 28 x 28 at the right end, inside the 1 px border and 10 px padding, centred
# vertically. A point inside its fill, left of the check mark.
BUTTON_CENTRE = (PILL_WIDTH - 1 - 10 - 14, PILL_HEIGHT // 2)
BUTTON_FILL_POINT = (PILL_WIDTH - 1 - 10 - 28 + 4, PILL_HEIGHT // 2 + 6)
PILL_BACKGROUND = (0xFB, 0xFB, 0xFD)
ACCENT_COLOURS = {(0x5B, 0x5B, 0xD6), (0x4C, 0x4C, 0xC4), (0x6E, 0x6E, 0xE8)}


def pill_shows_task(desktop, pill):
    """Whether the pill shows its done button, which its page shows only with a task."""
    x, y, _, _ = desktop.geometry(pill)
    return desktop.pixel(x + BUTTON_FILL_POINT[0], y + BUTTON_FILL_POINT[1]) in ACCENT_COLOURS


def icon_cardinals(path):
    """The PNG's pixels as a window's icon property holds them: one ARGB number per pixel."""
    image = GdkPixbuf.Pixbuf.new_from_file(str(path))
    width, height, stride, pixels = image.get_width(), image.get_height(), image.get_rowstride(), image.get_pixels()
    cardinals = []
    for row in range(height):
        for column in range(width):
            r, g, b, a = pixels[row * stride + column * 4:row * stride + column * 4 + 4]
            cardinals.append(a << 24 | r << 16 | g << 8 | b)
    return cardinals


class PillTest(unittest.TestCase):
    def setUp(self):
        self.desktop = self.enterContext(Desktop())
        self.webapp = self.desktop.webapp

    def prop(self, window, name):
        return self.desktop.run("xprop", "-id", str(window), "-notype", name)

    def assert_looks_like_the_program(self, window, in_taskbar):
        pictures = self.desktop.window_icons(window)
        self.assertEqual(sorted(pictures), [(32, 32), (128, 128)])
        self.assertEqual(pictures[(32, 32)], icon_cardinals(ROOT / "icons" / "32x32.png"))
        self.assertEqual(pictures[(128, 128)], icon_cardinals(ROOT / "icons" / "128x128.png"))
        kind = self.prop(window, "_NET_WM_WINDOW_TYPE")
        state = self.prop(window, "_NET_WM_STATE")
        if in_taskbar:
            self.assertIn("_NET_WM_WINDOW_TYPE_NORMAL", kind)
            self.assertNotIn("SKIP", state)
        else:
            self.assertIn("_NET_WM_WINDOW_TYPE_UTILITY", kind)
            self.assertIn("_NET_WM_STATE_SKIP_TASKBAR", state)
            self.assertIn("_NET_WM_STATE_SKIP_PAGER", state)

    def wait_place(self, pill, place, what):
        return wait_for(lambda: self.desktop.geometry(pill)[:2] == place, what=what)

    def drag(self, pill, by):
        """Drags the pill by its text, in ten steps, by (dx, dy); answers where it went."""
        desktop = self.desktop
        x, y, _, _ = desktop.geometry(pill)
        grab = (x + 60, y + PILL_HEIGHT // 2)
        desktop.xdotool("mousemove", "--sync", str(grab[0]), str(grab[1]))
        wait_grabbed = desktop.watch_pointer_grab(pill)
        desktop.xdotool("mousedown", "1")
        # The window manager takes the pointer once the move has begun; moves before then would
        # reach the page instead.
        wait_grabbed()
        for step in range(1, 11):
            desktop.xdotool("mousemove", "--sync", str(grab[0] + by[0] * step // 10),
                            str(grab[1] + by[1] * step // 10))
        desktop.xdotool("mouseup", "1")
        moved_to = (x + by[0], y + by[1])
        self.wait_place(pill, moved_to, "the pill to follow the drag")
        return moved_to

    def test_the_pill_follows_the_task_and_keeps_its_place(self):
        desktop, webapp = self.desktop, self.webapp
        # An earlier run left the pill shown at a place that no monitor holds any more.
        off_screen = {"pillVisible": True, "pillX": 2500, "pillY": 1300}
        desktop.app_config.mkdir(parents=True)
        (desktop.app_config / "desktop-prefs.json").write_text(json.dumps(off_screen))
        program = desktop.launch()
        main_window = desktop.wait_window(MAIN_TITLE)
        main_page = webapp.latest_page("desktop-auth")
        webapp.wait_listening(main_page, "presence-done")

        # Shown again at start-up, where it can be reached: small, frameless, always on top, in the
        # top-right corner.
        pill = desktop.wait_window(PILL_TITLE)
        self.assertEqual(desktop.geometry(pill)[2:], (PILL_WIDTH, PILL_HEIGHT))
        self.wait_place(pill, COMPUTED_PLACE, "the pill at its computed place")
        self.assertIn("_NET_WM_STATE_ABOVE", self.prop(pill, "_NET_WM_STATE"))
        offered = wait_for(lambda: desktop.tray_item("toggle-pill"), what="the tray")
        self.assertEqual(offered["label"], "Hide Now pill")

        # Each window has the program's icon; the pill and the capture window stay out of the
        # taskbar and the pager.
        self.assert_looks_like_the_program(main_window, in_taskbar=True)
        self.assert_looks_like_the_program(pill, in_taskbar=False)
        desktop.click_tray("capture")
        capture = desktop.wait_window(CAPTURE_TITLE)
        self.assert_looks_like_the_program(capture, in_taskbar=False)
        desktop.close_window(capture)
        desktop.wait_window(CAPTURE_TITLE, visible=False)

        # Hidden from the tray: the computed place was never saved as if the user had put it there,
        # so the earlier place stays for when its monitor comes back.
        desktop.click_tray("toggle-pill")
        desktop.wait_window(PILL_TITLE, visible=False)
        wait_for(lambda: desktop.prefs()["pillVisible"] is False, what="the pill saved hidden")
        self.assertEqual({k: desktop.prefs()[k] for k in ("pillX", "pillY")}, {"pillX": 2500, "pillY": 1300})

        # Shown from the tray again, where it was.
        wait_for(lambda: desktop.tray_item("toggle-pill")["label"] == "Show Now pill", what="the tray to offer Show")
        desktop.click_tray("toggle-pill")
        pill = desktop.wait_window(PILL_TITLE)
        self.wait_place(pill, COMPUTED_PLACE, "the pill at its computed place again")
        wait_for(lambda: desktop.tray_item("toggle-pill")["label"] == "Hide Now pill", what="the tray to offer Hide")
        self.assertTrue(desktop.prefs()["pillVisible"])

        # Minimized by the desktop, the pill has no taskbar entry to come back from: the tray's hide
        # and show put it on screen again.
        desktop.xdotool("windowminimize", str(pill))
        desktop.wait_window(PILL_TITLE, visible=False)
        desktop.click_tray("toggle-pill")
        wait_for(lambda: desktop.tray_item("toggle-pill")["label"] == "Show Now pill", what="the tray to offer Show")
        desktop.click_tray("toggle-pill")
        pill = desktop.wait_window(PILL_TITLE, timeout=15)
        self.wait_place(pill, COMPUTED_PLACE, "the pill back at its place")

        # The task that the web application reports reaches the pill at once: its done button
        # appears, and goes again when the task does.
        self.assertFalse(pill_shows_task(desktop, pill))
        answer = webapp.invoke(main_page, "set-presence", {"id": 42, "now": "Write report", "stopAt": "17:30"})
        self.assertEqual(answer, (True, None))
        wait_for(lambda: pill_shows_task(desktop, pill), timeout=5, what="the pill to show the task")
        webapp.invoke(main_page, "set-presence", {})
        wait_for(lambda: not pill_shows_task(desktop, pill), timeout=5, what="the pill to show no task")
        webapp.invoke(main_page, "set-presence", {"id": 42, "now": "Write report", "stopAt": "17:30"})
        wait_for(lambda: pill_shows_task(desktop, pill), timeout=5, what="the pill to show the task again")
        self.assertEqual(program.web_processes(), 1, "the pill runs a web process of its own")

        # Something dropped onto a window leaves its page in place: a file dropped onto the web
        # application (a page that takes no drops), a file or a link onto the pill. WebKit would open
        # what was dropped in place of the page, for the rest of the run.
        webapp.evaluate(main_page, "window.__drags = 0; addEventListener('dragenter', () => window.__drags++)")
        note = desktop.dir / "note.txt"
        note.write_text("a note\n")
        x, y, width, height = desktop.geometry(main_window)
        desktop.drop_onto(main_window, (x + width // 2, y + height // 2), note.as_uri())
        self.assertEqual(webapp.evaluate(main_page, "window.__drags > 0", timeout=10), (True, True))
        x, y, _, _ = desktop.geometry(pill)
        for dropped in (note.as_uri(), webapp.origin + "/plain"):
            desktop.drop_onto(pill, (x + 60, y + PILL_HEIGHT // 2), dropped)
        webapp.invoke(main_page, "set-presence", {})
        wait_for(lambda: not pill_shows_task(desktop, pill), timeout=5, what="the pill to show no task")
        webapp.invoke(main_page, "set-presence", {"id": 42, "now": "Write report", "stopAt": "17:30"})
        wait_for(lambda: pill_shows_task(desktop, pill), timeout=5, what="the pill to show the task after drops")
        self.assertEqual(webapp.evaluate(main_page, "location.href", timeout=10), (True, main_page.href))

        # The button marks the task done, as the tray's Mark done does.
        x, y, _, _ = desktop.geometry(pill)
        button = (x + BUTTON_CENTRE[0], y + BUTTON_CENTRE[1])
        desktop.xdotool("mousemove", "--sync", str(button[0]), str(button[1]))
        desktop.xdotool("click", "1")
        self.assertEqual(webapp.wait_event(main_page, "presence-done"), [{"id": 42}])

        # A tap on the text is released before the window manager could begin a move: the pill stays
        # put when the pointer goes on to the button, whose click (asked for after the tap's move)
        # reaches the page.
        grab = (x + 60, y + PILL_HEIGHT // 2)
        desktop.xdotool("mousemove", "--sync", str(grab[0]), str(grab[1]))
        desktop.xdotool("click", "1")
        desktop.xdotool("mousemove", "--sync", str(button[0]), str(button[1]))
        desktop.xdotool("click", "1")
        webapp.wait_event(main_page, "presence-done", count=2, timeout=15)
        desktop.xdotool("mousemove", "--sync", "200", "700")
        self.assertEqual(desktop.geometry(pill)[:2], (x, y))

        # Dragged by its text to a new place.
        moved_to = self.drag(pill, (-700, 400))

        # Quitting from the tray leaves the new place saved.
        self.assertEqual(program.quit_from_tray(), 0)
        self.assertEqual(program.stderr(), "")
        prefs = desktop.prefs()
        self.assertEqual((prefs["pillX"], prefs["pillY"]), moved_to)
        self.assertTrue(prefs["pillVisible"])

        # The next run shows the pill there again.
        again = desktop.launch()
        pill = desktop.wait_window(PILL_TITLE)
        self.wait_place(pill, moved_to, "the pill at its saved place")
        offered = wait_for(lambda: desktop.tray_item("toggle-pill"), what="the tray")
        self.assertEqual(offered["label"], "Hide Now pill")

        # Hidden from the tray, and saved hidden.
        desktop.click_tray("toggle-pill")
        desktop.wait_window(PILL_TITLE, visible=False)
        wait_for(lambda: desktop.prefs()["pillVisible"] is False, what="the pill saved hidden")
        self.assertTrue(again.running())

        # The web process that the windows share ends (killed, or crashed) while the main window is
        # closed: the pill's page loads again, and the pill shows it when shown again.
        desktop.close_window(desktop.wait_window(MAIN_TITLE))
        desktop.wait_window(MAIN_TITLE, visible=False)
        ended = again.web_process_ids()
        for pid in ended:
            os.kill(pid, signal.SIGKILL)
        wait_for(lambda: not set(ended) & set(again.web_process_ids()), what="the web process to end")

        # Shown again, dragged, and the program quit at once with Control+Q in the pill: the new
        # place is saved all the same.
        desktop.click_tray("toggle-pill")
        pill = desktop.wait_window(PILL_TITLE)
        self.wait_place(pill, moved_to, "the pill at its saved place again")
        shows_its_page = lambda: desktop.pixel(moved_to[0] + 5, moved_to[1] + PILL_HEIGHT // 2) == PILL_BACKGROUND
        wait_for(shows_its_page, what="the pill to show its page")

        # It ends again within the minute, with the capture window open and the pill hidden: the
        # capture window's page loads again at once (a dead one takes no input and cannot close),
        # and the pill's page once a minute has passed since it last loaded again by itself.
        desktop.click_tray("capture")
        capture = desktop.wait_window(CAPTURE_TITLE)
        desktop.click_tray("toggle-pill")
        desktop.wait_window(PILL_TITLE, visible=False)
        ended = again.web_process_ids()
        ended_at = time.monotonic()
        for pid in ended:
            os.kill(pid, signal.SIGKILL)
        webapp.latest_page("capture", after=ended_at)
        desktop.close_window(capture)
        desktop.wait_window(CAPTURE_TITLE, visible=False)
        desktop.click_tray("toggle-pill")
        pill = desktop.wait_window(PILL_TITLE)
        wait_for(shows_its_page, timeout=90, what="the pill to show its page again")
        dropped_at = self.drag(pill, (300, -200))
        desktop.press(pill, "ctrl+q")
        self.assertEqual(again.wait_exit(), 0)
        self.assertEqual(again.stderr(), "")
        prefs = desktop.prefs()
        self.assertEqual((prefs["pillX"], prefs["pillY"], prefs["pillVisible"]), (*dropped_at, True))


if __name__ == "__main__":
    unittest.main()
