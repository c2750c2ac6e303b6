"""The tray from end to end, read and clicked over D-Bus the way a panel does: its title, tooltip and
menu follow the task that the web application reports; "Mark done" and its undo reach the page as
events; "Open Korvenwyld" brings the main window back, hidden or on another workspace, and "Quit
Korvenwyld" ends the program, a page's print dialog up or not."""

import time
import unittest

from harness import Desktop, wait_for

MAIN_TITLE = "Korvenwyld"
UNDO_SECONDS = 10

# (id, label, enabled, toggle type, toggle state) of the items that are always there, in order.
FIXED_ITEMS = [
    ("toggle-pill", "Show Now pill", True, "checkmark", 0),
    ("toggle-stop-reminders", "Stop reminders", True, "checkmark", 0),
    ("capture", "Quick capture  (Ctrl/Cmd+Shift+F)", True, "", -1),
    ("open", "Open Korvenwyld", True, "", -1),
    ("autostart", "Start at sign-in", True, "checkmark", 0),
    ("quit", "Quit Korvenwyld", True, "", -1),
]
LONG_TASK = "Fix build_flags — naïveté ✓ 日本語 review of the quarterly numbers and the budget draft"


def task_items(task):
    return [("presence-now", "Now: " + task, False, "", -1), ("presence-done", "Mark done", True, "", -1)]


class TrayTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.enterClassContext(Desktop())
        cls.webapp = cls.desktop.webapp
        cls.desktop.mark_sign_in_offer_made()
        cls.program = cls.desktop.launch()
        cls.page = cls.webapp.latest_page("desktop-auth")
        cls.webapp.wait_listening(cls.page, "presence-done", "presence-undo")
        wait_for(cls.shown, what="the tray")

    @classmethod
    def shown(cls):
        """(title beside the icon, tooltip, menu items) as a panel reads them, or None without a tray."""
        try:
            props = cls.desktop.tray("props")
            menu = cls.desktop.tray("menu")
        except AssertionError:
            return None
        items = [(i["id"], i["label"], i["enabled"], i["toggle_type"], i["toggle_state"]) for i in menu if i["visible"]]
        return props.get("XAyatanaLabel"), props["ToolTip"]["title"], items

    def wait_shown(self, expected, what):
        wait_for(lambda: self.shown() == expected, what=what)

    def click(self, item_id):
        self.desktop.tray("click", item_id)

    def set_presence(self, **args):
        self.assertEqual(self.webapp.invoke(self.page, "set-presence", args), (True, None))

    def test_1_title_tooltip_and_menu_follow_the_reported_task(self):
        self.wait_shown(("", "Korvenwyld", FIXED_ITEMS), "the tray without a task")
        cases = [
            # Task with id and stop time: the task's lines and a 12-hour time.
            (dict(id=42, now="Write report", stopAt="17:30", status="in_progress"),
             ("Write report · 5:30 pm", "Now: Write report · stops 5:30 pm",
              task_items("Write report") + FIXED_ITEMS)),
            # A long title with an underscore and other scripts: 24 characters beside the icon, 60 in
            # the tooltip and the menu, and the underscore shown as it is rather than as an access key.
            (dict(id=7, now=LONG_TASK, stopAt="07:05"),
             (LONG_TASK[:24] + " · 7:05 am", "Now: " + LONG_TASK[:60] + " · stops 7:05 am",
              task_items(LONG_TASK[:60]) + FIXED_ITEMS)),
            # A task without an id shows beside the icon but cannot be marked done.
            (dict(now="Inbox zero", stopAt="7:30"), ("Inbox zero", "Now: Inbox zero", FIXED_ITEMS)),
            # A title that the page cut in the middle of an emoji (half of a surrogate pair) still
            # shows, the half replaced, rather than failing the call.
            (dict(id=8, now="Call mum \ud83d"),
             ("Call mum \ufffd", "Now: Call mum \ufffd", task_items("Call mum \ufffd") + FIXED_ITEMS)),
            # Nothing reported.
            (dict(), ("", "Korvenwyld", FIXED_ITEMS)),
        ]
        for args, expected in cases:
            with self.subTest(args=args):
                self.set_presence(**args)
                self.wait_shown(expected, f"the tray showing {args}")

    def test_2_mark_done_and_its_undo_reach_the_page(self):
        webapp, page = self.webapp, self.page
        self.set_presence(id=42, now="Write report", status="in_progress")
        task = task_items("Write report")
        undo = [("presence-undo", "Undo: Write report", True, "", -1)]
        self.wait_shown(("Write report", "Now: Write report", task + FIXED_ITEMS), "the task in the tray")

        self.click("presence-done")
        self.assertEqual(webapp.wait_event(page, "presence-done"), [{"id": 42}])
        # The task stays until the page reports another; the undo item joins it.
        self.wait_shown(("Write report", "Now: Write report", task + undo + FIXED_ITEMS), "the undo item")

        self.click("presence-undo")
        self.assertEqual(webapp.wait_event(page, "presence-undo"), [{"id": 42, "status": "in_progress"}])
        self.wait_shown(("Write report", "Now: Write report", task + FIXED_ITEMS), "the undo item gone")

        # Left alone, the undo item goes by itself, and not before its time.
        clicked = time.monotonic()
        self.click("presence-done")
        self.assertEqual(webapp.wait_event(page, "presence-done", count=2), [{"id": 42}, {"id": 42}])
        self.wait_shown(("Write report", "Now: Write report", task + undo + FIXED_ITEMS), "the undo item again")
        self.wait_shown(("Write report", "Now: Write report", task + FIXED_ITEMS), "the undo item expired")
        self.assertGreaterEqual(time.monotonic() - clicked, UNDO_SECONDS - 0.5)
        self.assertEqual(len(webapp.events(page, "presence-undo")), 1, "the expiry sent an undo")

    def test_3_open_shows_the_hidden_main_window(self):
        desktop = self.desktop
        window = desktop.wait_window(MAIN_TITLE)
        desktop.close_window(window)
        desktop.wait_window(MAIN_TITLE, visible=False)
        self.click("open")
        self.assertEqual(desktop.wait_window(MAIN_TITLE), window)
        wait_for(lambda: desktop.active_window() == window, what="the main window focused")

        # Left open on another workspace, it comes to the one the user is on.
        desktop.run("wmctrl", "-i", "-r", hex(window), "-t", "1")
        wait_for(lambda: desktop.active_window() != window, what="the main window on another workspace")
        self.click("open")
        wait_for(lambda: desktop.active_window() == window, what="the main window focused again")
        self.assertEqual(desktop.workspace(window), desktop.workspace())

    def test_4_quit_ends_the_program(self):
        # Even with a print dialog up that the page opened: it holds the program in a loop of its own
        # until it is answered, and quitting answers it.
        self.assertEqual(self.webapp.evaluate(self.page, "setTimeout(() => print()), true"), (True, True))
        self.desktop.wait_window("Print")
        self.assertEqual(self.program.quit_from_tray(), 0)
        # The print dialog's own complaint: it looks for printers on a system bus this desktop lacks.
        lines = [line for line in self.program.stderr().splitlines() if line and "D-Bus system bus" not in line]
        self.assertEqual(lines, [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
