"""Where the capture window opens on a real display: 440 x 430 logical pixels, centred in the work
area of the monitor under the pointer, on the primary monitor (whose work area a panel makes
smaller) and on a second one, at scale 1 and at scale 2, and with the desktop's text scaled up. The
main window, sized for the primary monitor, opens there wherever the pointer is, also when the size
it was left at in a run at scale 1 is too large for scale 2; the pill, 300 x 48 logical pixels in
the primary work area's top-right corner, shows its page whole. Text scaling enlarges neither page:
WebKit would zoom them by it, pushing the pill's button out of its window."""

import json
import time
import unittest

from harness import Desktop, wait_for

CAPTURE_TITLE = "Quick capture — Korvenwyld"
MAIN_TITLE = "Korvenwyld"
PILL_TITLE = "Korvenwyld — Now"
PILL_BORDER = (0xE2, 0xE8, 0xF0)
PRIMARY = (1920, 1080)
SECOND = (1280, 1024)
PANEL = 40

# Work areas in physical pixels: the panel's height off the top of the primary monitor; the second
# monitor has no panel.
WORK_AREAS = [(0, PANEL, PRIMARY[0], PRIMARY[1] - PANEL), (PRIMARY[0], 0, SECOND[0], SECOND[1])]


def main_size(work_area, scale):
    """The main window's first size from the primary monitor's work area, in physical pixels."""
    width = min(max(work_area[2] // scale - 24, 600), 1280)
    height = min(max(work_area[3] // scale - 56, 480), 800)
    return width * scale, height * scale


def pill_geometry(scale):
    """The pill's first place, 20 logical pixels in from the primary work area's top-right corner."""
    x, y, width, _ = WORK_AREAS[0]
    return (x + width - 320 * scale, y + 20 * scale, 300 * scale, 48 * scale)


def inside(geometry, monitor):
    x, y, width, height = geometry
    mx, my, mwidth, mheight = monitor
    return mx <= x and my <= y and x + width <= mx + mwidth and y + height <= my + mheight


def centred(work_area, scale):
    x, y, width, height = work_area
    w, h = 440 * scale, 430 * scale
    return (x + (width - w) // 2, y + (height - h) // 2, w, h)


class CapturePlacementTest(unittest.TestCase):
    def setUp(self):
        self.desktop = self.enterContext(Desktop(monitors=[PRIMARY, SECOND]))
        self.desktop.mark_sign_in_offer_made()
        self.desktop.reserve_top(PANEL)

    def test_opens_centred_on_the_monitor_under_the_pointer(self):
        desktop = self.desktop
        for scale, text_scale in ((1, "1"), (2, "1"), (1, "1.25")):
            second_x, second_y, second_width, second_height = WORK_AREAS[1]
            desktop.xdotool("mousemove", str(second_x + second_width // 2), str(second_y + second_height // 2))
            # At scale 1 a first run: the size and place the previous run saved would win. At scale 2 the
            # size saved at scale 1 is larger than the screen now, and gives way to the first size.
            if scale == 1:
                (desktop.app_config / ".window-state.json").unlink(missing_ok=True)
            (desktop.app_config / "desktop-prefs.json").write_text(json.dumps({"pillVisible": True}))
            program = desktop.launch(extra_env={"GDK_SCALE": str(scale), "GDK_DPI_SCALE": text_scale})
            main = desktop.wait_window(MAIN_TITLE)
            with self.subTest(scale=scale, text_scale=text_scale, window="pill"):
                pill = desktop.wait_window(PILL_TITLE)
                expected = pill_geometry(scale)
                wait_for(lambda: desktop.geometry(pill) == expected, timeout=10, what=f"the pill at {expected}")
                x, y, width, height = expected
                # Its border runs along the window's right and bottom edges once the page has loaded.
                edges = ((x + width - 1, y + height // 2), (x + width // 2, y + height - 1))
                try:
                    wait_for(lambda: all(desktop.pixel(*edge) == PILL_BORDER for edge in edges), timeout=15)
                except AssertionError:
                    pass  # the comparison below shows what the edges show
                self.assertEqual([desktop.pixel(*edge) for edge in edges], [PILL_BORDER] * 2)
            with self.subTest(scale=scale, text_scale=text_scale, window="main"):
                try:
                    wait_for(lambda: desktop.geometry(main)[2:] == main_size(WORK_AREAS[0], scale), timeout=10)
                except AssertionError:
                    pass  # the comparison below shows what it became
                geometry = desktop.geometry(main)
                self.assertEqual(geometry[2:], main_size(WORK_AREAS[0], scale))
                self.assertTrue(inside(geometry, (0, 0, *PRIMARY)), geometry)
            for work_area in WORK_AREAS:
                with self.subTest(scale=scale, text_scale=text_scale, work_area=work_area):
                    x, y, width, height = work_area
                    desktop.xdotool("mousemove", str(x + width // 3), str(y + height // 3))
                    opened = time.monotonic()
                    desktop.xdotool("key", "ctrl+shift+f")
                    window = desktop.wait_window(CAPTURE_TITLE)
                    page = desktop.webapp.latest_page("capture", after=opened)
                    self.assertEqual(desktop.webapp.evaluate(page, "innerWidth + 'x' + innerHeight"),
                                     (True, "440x430"))
                    expected = centred(work_area, scale)
                    try:
                        wait_for(lambda: desktop.geometry(window) == expected, timeout=10)
                    except AssertionError:
                        pass  # the comparison below shows where it went
                    self.assertEqual(desktop.geometry(window), expected)
                    desktop.close_window(window)
                    desktop.wait_window(CAPTURE_TITLE, visible=False)
            self.assertEqual(program.quit_from_tray(), 0)
            self.assertEqual(program.stderr(), "")


if __name__ == "__main__":
    unittest.main()
