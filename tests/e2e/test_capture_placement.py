"""Where the capture window opens on a real display: 440 x 430 logical pixels, centred in the work
area of the monitor under the pointer, on the primary monitor (whose work area a panel makes
smaller) and on a second one, at scale 1 and at scale 2. The main window, sized for the primary
monitor, opens there wherever the pointer is."""

import unittest

from harness import Desktop, wait_for

CAPTURE_TITLE = "Quick capture — Korvenwyld"
MAIN_TITLE = "Korvenwyld"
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
        for scale in (1, 2):
            second_x, second_y, second_width, second_height = WORK_AREAS[1]
            desktop.xdotool("mousemove", str(second_x + second_width // 2), str(second_y + second_height // 2))
            # A first run: the size and place the previous run saved would win.
            (desktop.app_config / ".window-state.json").unlink(missing_ok=True)
            program = desktop.launch(extra_env={"GDK_SCALE": str(scale)})
            main = desktop.wait_window(MAIN_TITLE)
            with self.subTest(scale=scale, window="main"):
                try:
                    wait_for(lambda: desktop.geometry(main)[2:] == main_size(WORK_AREAS[0], scale), timeout=10)
                except AssertionError:
                    pass  # the comparison below shows what it became
                geometry = desktop.geometry(main)
                self.assertEqual(geometry[2:], main_size(WORK_AREAS[0], scale))
                self.assertTrue(inside(geometry, (0, 0, *PRIMARY)), geometry)
            for work_area in WORK_AREAS:
                with self.subTest(scale=scale, work_area=work_area):
                    x, y, width, height = work_area
                    desktop.xdotool("mousemove", str(x + width // 3), str(y + height // 3))
                    desktop.xdotool("key", "ctrl+shift+f")
                    window = desktop.wait_window(CAPTURE_TITLE)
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
