"""The start-at-sign-in offer from end to end: made once, at the first focus of the main window after
the web application has reported its task; Yes writes the autostart entry and checks the tray's
"Start at sign-in"; a later run never asks again."""

import os
import time
import unittest

from harness import PROGRAM, Desktop, wait_for

TITLE = "Korvenwyld"
OTHER_TITLE = "Somewhere else"
MARKER = "autostart-asked"


class AutostartOfferTest(unittest.TestCase):
    def setUp(self):
        self.desktop = self.enterContext(Desktop())
        self.webapp = self.desktop.webapp

    # The desktop.
    def activate(self, window, wait=True):
        self.desktop.xdotool("windowactivate", str(window))
        if wait:
            wait_for(lambda: self.desktop.active_window() == window, what=f"window {window} in front")

    def refocus_main(self, main, other, page):
        """Moves the focus away from the main window and back, as the user does by switching to
        another application; then lets a page call pass through the program's main thread, so that
        the focus reaction has run."""
        self.activate(other)
        self.activate(main)
        ok, answer = self.webapp.invoke(page, "page-alive")
        self.assertTrue(ok, answer)

    def dialogs(self, main):
        return [w for w in self.desktop.windows(TITLE) if w != main]

    def xprop(self, window, prop):
        return self.desktop.run("xprop", "-id", str(window), prop).strip()

    # What the program keeps.
    def marker(self):
        path = self.desktop.app_config / MARKER
        return path.read_bytes() if path.exists() else None

    def asked(self):
        prefs = self.desktop.prefs()
        return bool(prefs and prefs.get("autostartAsked"))

    def autostart_entry(self):
        path = self.desktop.config_home / "autostart" / "com.korvenwyld.app.desktop"
        return path.read_text() if path.exists() else None

    def start_run(self):
        started = time.monotonic()
        program = self.desktop.launch()
        main = self.desktop.wait_window(TITLE)
        page = self.webapp.latest_page("desktop-auth", after=started)
        return program, main, page

    def report_presence(self, page):
        ok, answer = self.webapp.invoke(page, "set-presence", {"id": 7, "now": "Write report"})
        self.assertTrue(ok, answer)

    def test_the_offer_is_made_once_and_yes_starts_the_program_at_sign_in(self):
        desktop = self.desktop
        program, main, page = self.start_run()
        other = desktop.open_selection_app(OTHER_TITLE, "elsewhere,Elsewhere", "-")

        # Focus before the page reports presence makes no offer and keeps the run's one attempt.
        self.refocus_main(main, other, page)
        self.assertEqual(self.dialogs(main), [])

        # Reported while the main window has focus: the offer waits for the next focus gain.
        self.report_presence(page)
        self.assertIsNone(self.marker())
        self.assertFalse(self.asked())

        self.activate(other)
        # The dialog may take the focus as soon as the main window has it.
        self.activate(main, wait=False)
        dialog = wait_for(lambda: self.dialogs(main), what="the sign-in offer")[0]
        self.assertIn("_NET_WM_WINDOW_TYPE_DIALOG", self.xprop(dialog, "_NET_WM_WINDOW_TYPE"))
        self.assertEqual(self.xprop(dialog, "_NET_WM_PID"), f"_NET_WM_PID(CARDINAL) = {program.proc.pid}")
        # The program's icon, as on its other windows.
        self.assertEqual(sorted(desktop.window_icons(dialog)), [(32, 32), (128, 128)])
        # Recorded before the dialog showed.
        self.assertEqual(self.marker(), b"1")
        self.assertTrue(self.asked())
        self.assertIsNone(self.autostart_entry())
        self.assertEqual(desktop.tray_item("autostart")["toggle_state"], 0)

        # Yes, through its mnemonic, whichever button has the focus.
        desktop.press(dialog, "alt+y")
        wait_for(lambda: not self.dialogs(main), what="the dialog to close")
        entry = wait_for(self.autostart_entry, what="the autostart entry")
        exec_line = next(line for line in entry.splitlines() if line.startswith("Exec="))
        self.assertTrue(exec_line.endswith(" --autostart"), exec_line)
        self.assertIn(os.path.realpath(PROGRAM), exec_line)
        wait_for(lambda: desktop.tray_item("autostart")["toggle_state"] == 1, what="Start at sign-in checked")
        self.assertEqual(desktop.tray_item("autostart")["label"], "Start at sign-in")

        # Later focus gains in this run do nothing.
        self.refocus_main(main, other, page)
        self.assertEqual(self.dialogs(main), [])
        self.assertEqual(program.stderr(), "")
        self.assertEqual(program.quit_from_tray(), 0)

        # A later run never asks again.
        program, main, page = self.start_run()
        self.report_presence(page)
        self.refocus_main(main, other, page)
        self.refocus_main(main, other, page)
        self.assertEqual(self.dialogs(main), [])
        self.assertTrue(self.asked())
        self.assertEqual(self.marker(), b"1")
        wait_for(lambda: (desktop.tray_item("autostart") or {}).get("toggle_state") == 1,
                 what="Start at sign-in checked in the later run")
        self.assertEqual(program.stderr(), "")
        self.assertEqual(program.quit_from_tray(), 0)


if __name__ == "__main__":
    unittest.main()
