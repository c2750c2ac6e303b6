"""Start-up and the process's life from end to end: the main window on the web application, closing
that only hides it, the single copy that a second launch brings forward (also from a terminal without
a display, while the running copy is still starting, and after it started before the session's
runtime folder existed), the hidden start from the login item,
Control+Q, the window's place and size kept across runs, and a hotkey that another program holds
making start-up fail."""

import shutil
import time
import unittest

from harness import TIMEOUT, Desktop, wait_for

MAIN_TITLE = "Korvenwyld"
# Xvfb's one 1920 x 1080 screen at scale 1 with no panel: the default size fits it whole.
FIRST_RUN_SIZE = (1280, 800)
SETUP_FAILURE = "Failed to setup app: error encountered during setup hook: "


class StartupTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.enterClassContext(Desktop())
        cls.webapp = cls.desktop.webapp

    def setUp(self):
        # Every case starts as a first run: no saved window state, no preferences.
        shutil.rmtree(self.desktop.app_config, ignore_errors=True)

    def start(self, *args):
        """Launches the program and waits until its main page has reported from the fixture."""
        started = time.monotonic()
        program = self.desktop.launch(*args)
        self.addCleanup(program.stop)
        return program, self.webapp.latest_page("desktop-auth", after=started)

    def page_count(self):
        with self.webapp.lock:
            return sum(1 for p in self.webapp.pages.values() if p.kind == "desktop-auth")

    def quit_with_control_q(self, program, window):
        self.desktop.press(window, "ctrl+q")
        self.assertEqual(program.wait_exit(), 0)

    def assert_quiet(self, program):
        self.assertEqual(program.stderr(), "", "a normal run writes nothing on standard error")

    def test_main_window_shows_the_web_application_and_closing_only_hides_it(self):
        desktop = self.desktop
        # None of these is the login item's flag, and bytes that are not UTF-8 do not stop start-up.
        program, page = self.start(b"--\xff\xfe-bad", "--Autostart", "--autostart=1", "-autostart")

        window = desktop.wait_window(MAIN_TITLE)
        self.assertEqual(desktop.geometry(window)[2:], FIRST_RUN_SIZE)
        # The packaged connection page replaced itself with the web application's sign-in page.
        self.assertEqual(page.href, self.webapp.origin + "/desktop-auth")
        self.assertTrue(page.has_bridge)
        wait_for(lambda: desktop.active_window() == window, what="the main window focused")

        desktop.close_window(window)
        desktop.wait_window(MAIN_TITLE, visible=False)
        self.assertTrue(program.running())
        self.assertTrue(desktop.windows(MAIN_TITLE, only_visible=False), "the main window was destroyed")

        # A second launch hands over to the running copy, which shows its main window again.
        pages = self.page_count()
        second = desktop.launch()
        self.assertEqual(second.wait_exit(), 0)
        self.assertEqual(desktop.wait_window(MAIN_TITLE), window)
        wait_for(lambda: desktop.active_window() == window, what="the main window focused again")
        self.assertEqual(self.page_count(), pages, "the second launch loaded a page of its own")
        self.assert_quiet(second)

        # Also from a terminal without a display, as over SSH: the hand-over needs none.
        desktop.close_window(window)
        desktop.wait_window(MAIN_TITLE, visible=False)
        remote = desktop.launch(unset=("DISPLAY",))
        self.assertEqual(remote.wait_exit(), 0)
        self.assertEqual(desktop.wait_window(MAIN_TITLE), window)
        self.assert_quiet(remote)

        self.quit_with_control_q(program, window)
        self.assert_quiet(program)

    def test_login_item_start_stays_hidden_until_a_second_launch(self):
        desktop = self.desktop
        # A first run quit while its window was visible: the saved state says visible.
        program, _ = self.start()
        self.quit_with_control_q(program, desktop.wait_window(MAIN_TITLE))

        program, page = self.start("--autostart")
        # The tray comes after the hide in the setup step, and the page has loaded: start-up is over.
        wait_for(lambda: desktop.tray("props", check=False), what="the tray")
        self.assertEqual(page.href, self.webapp.origin + "/desktop-auth")
        self.assertEqual(desktop.windows(MAIN_TITLE), [], "the main window is shown")
        hidden = desktop.windows(MAIN_TITLE, only_visible=False)
        self.assertEqual(len(hidden), 1)

        # Also a second launch from the login item brings the window forward.
        second = desktop.launch("--autostart")
        self.assertEqual(second.wait_exit(), 0)
        self.assertEqual(desktop.wait_window(MAIN_TITLE), hidden[0])
        self.quit_with_control_q(program, hidden[0])
        self.assert_quiet(program)

        # The user opens the program while the login item's start is still under way: the copy
        # already listens, but has no main window yet; the launch still brings it up.
        socket = desktop.runtime / "com.korvenwyld.app.sock"
        program = desktop.launch("--autostart")
        self.addCleanup(program.stop)
        wait_for(socket.exists, what="the running copy listening")
        second = desktop.launch()
        self.assertEqual(second.wait_exit(), 0)
        self.quit_with_control_q(program, desktop.wait_window(MAIN_TITLE))
        self.assert_quiet(program)

        # At sign-in the program may start before the session has made its runtime folder; a launch
        # made once the folder exists still finds the running copy rather than failing beside it.
        late = {"XDG_RUNTIME_DIR": str(desktop.dir / "runtime-late")}
        program = desktop.launch("--autostart", extra_env=late)
        self.addCleanup(program.stop)
        wait_for(lambda: desktop.tray("props", check=False), what="the tray")
        (desktop.dir / "runtime-late").mkdir(mode=0o700)
        second = desktop.launch(extra_env=late)
        self.assertEqual(second.wait_exit(), 0, second.stderr())
        self.quit_with_control_q(program, desktop.wait_window(MAIN_TITLE))
        self.assert_quiet(program)

    def test_a_launch_while_the_quitting_copy_still_winds_up_starts_a_copy_of_its_own(self):
        desktop = self.desktop
        # A clipboard manager that hangs keeps a quitting copy that owns the clipboard waiting for it.
        manager = desktop.start_clipboard_manager("--never-answer")
        self.addCleanup(manager.terminate)
        program, _ = self.start()
        window = desktop.wait_window(MAIN_TITLE)
        desktop.press(window, "ctrl+a")
        desktop.xdotool("key", "--clearmodifiers", "ctrl+c")
        wait_for(lambda: "Stand-in web application" in desktop.run("xclip", "-selection", "clipboard", "-o",
                                                                      check=False),
                 what="the page's text on the clipboard")

        desktop.press(window, "ctrl+q")
        self.assertEqual(manager.stdout.readline().strip(), "asked")
        # The user launches the program again while the quitting copy waits for the manager.
        later = desktop.launch()
        self.addCleanup(later.stop)
        self.assertEqual(program.wait_exit(), 0)
        wait_for(lambda: desktop.windows(MAIN_TITLE), what="the later copy's main window")
        self.assertTrue(later.running(), "the launch handed over to the copy that was ending")
        self.quit_with_control_q(later, desktop.wait_window(MAIN_TITLE))
        self.assert_quiet(later)

    def test_the_main_window_comes_back_where_the_user_left_it(self):
        desktop = self.desktop
        program, _ = self.start()
        window = desktop.wait_window(MAIN_TITLE)
        desktop.xdotool("windowsize", "--sync", str(window), "900", "640")
        desktop.xdotool("windowmove", "--sync", str(window), "150", "120")
        wait_for(lambda: desktop.geometry(window)[2:] == (900, 640), what="the window resized")
        moved = desktop.geometry(window)
        self.quit_with_control_q(program, window)

        program, _ = self.start()
        window = desktop.wait_window(MAIN_TITLE)
        wait_for(lambda: desktop.geometry(window) == moved, what=f"the window back at {moved}")
        self.quit_with_control_q(program, window)

    def test_a_hotkey_held_by_another_program_fails_start_up(self):
        holder = self.desktop.hold_hotkey("F")
        try:
            program = self.desktop.launch()
            self.assertEqual(program.wait_exit(), 101)
        finally:
            holder.stdin.close()
            holder.wait(TIMEOUT)
        lines = program.stderr().splitlines()
        self.assertEqual(len(lines), 1, lines)
        self.assertTrue(lines[0].startswith(SETUP_FAILURE), lines)
        self.assertGreater(len(lines[0]), len(SETUP_FAILURE), "the report carries no error text")


if __name__ == "__main__":
    unittest.main(verbosity=2)
