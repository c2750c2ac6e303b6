"""The command bridge from end to end: which page may call what, decided by the program from the
calling window and the page's address. The web application in the main window may report the task
and listen to events but reach no platform service; the packaged connection page may; a frame inside
an admitted page, and a page at any other address, may call nothing; and no page may capture."""

import unittest

from harness import Desktop, wait_for

MAIN_TITLE = "Korvenwyld"

# Commands that only packaged pages, or no page at all, may call, with arguments the services take.
NOT_FOR_THE_WEB_APPLICATION = [
    ("plugin:event|unlisten", {"event": "presence-done", "eventId": 1}),
    ("plugin:event|emit", {"event": "presence-done", "payload": {"id": 1}}),
    ("plugin:app|version", {}),
    ("plugin:window|close", {}),
    ("plugin:window|hide", {}),
    ("plugin:process|exit", {"code": 3}),
    ("plugin:opener|open_url", {"url": "https://example.com/"}),
    ("plugin:notification|notify", {"options": {"title": "from the page"}}),
    ("get-presence", {}),
    ("pill-done", {}),
    ("capture-selection", {}),
    # Keys are compared exactly.
    ("Set-Presence", {"now": "by another name"}),
    ("set_presence", {"now": "by another name"}),
    ("PLUGIN:EVENT|LISTEN", {"event": "presence-done", "handler": 1}),
]

# Every command a page of the web host may call, which a page at another address may not.
WEB_APPLICATION_COMMANDS = [
    ("plugin:event|listen", {"event": "presence-done", "handler": 1}),
    ("set-presence", {"id": 3, "now": "from another host"}),
    ("page-alive", {}),
    ("capture-context", {}),
    ("capture-done", {"saved": False}),
    ("capture-selection", {}),
]


def refusal(command):
    return (False, f"Command {command} not allowed by ACL")


class BridgeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.enterClassContext(Desktop())
        cls.webapp = cls.desktop.webapp
        cls.desktop.mark_sign_in_offer_made()

    def run_with_app_url(self, app_url, kind):
        """Starts the program with the connection page's stored override (None: one that keeps the
        packaged page and drives it) and answers the program and the page of this kind that it loads."""
        if app_url is None:
            self.desktop.drive_packaged_page()
        else:
            self.desktop.store_app_url(app_url)
        with self.webapp.lock:
            # Pages of earlier runs report the same kinds: only newer ones count.
            after = max([p.loaded_at for p in self.webapp.pages.values()], default=None)
            self.frame_reports_before = len(self.webapp.loose_reports)
        program = self.desktop.launch()
        self.addCleanup(self.quit, program)
        return program, self.webapp.latest_page(kind, after=after)

    def frame_reports(self, type_):
        """The reports of this run's embedded frames, which have no page of their own."""
        with self.webapp.lock:
            return [r for r in self.webapp.loose_reports[self.frame_reports_before:] if r["type"] == type_]

    def quit(self, program):
        if program.running():
            self.assertEqual(program.quit_from_tray(), 0)
        self.assertEqual(program.stderr(), "")

    def tray_tooltip(self):
        return self.desktop.tray("props")["ToolTip"]["title"]

    def assert_refused(self, page, calls):
        for command, args in calls:
            with self.subTest(command=command):
                self.assertEqual(self.webapp.invoke(page, command, args), refusal(command))

    def test_the_web_application_may_report_and_listen_but_reach_no_platform_service(self):
        # An empty stored override counts as none: the connection page opens the web application.
        program, page = self.run_with_app_url("", "desktop-auth")
        self.assertEqual(page.href, self.webapp.origin + "/desktop-auth")
        self.assertEqual(self.webapp.listen(page, "capture-saved"), (True, None))
        self.assertEqual(self.webapp.invoke(page, "page-alive"), (True, None))
        self.assertEqual(self.webapp.invoke(page, "set-presence", {"id": 9, "now": "Reported"}), (True, None))
        self.assert_refused(page, NOT_FOR_THE_WEB_APPLICATION)
        # The web application may not zoom, so the zoom keys are its own.
        self.webapp.evaluate(page, "window.keysSeen = []; addEventListener('keydown', (e) => { "
                                   "if (e.ctrlKey && e.key !== 'Control') keysSeen.push(e.key); }); null")
        window = self.desktop.wait_window(MAIN_TITLE)
        for keys in ("ctrl+minus", "ctrl+equal", "ctrl+0"):
            self.desktop.press(window, keys)
        wait_for(lambda: self.webapp.evaluate(page, "keysSeen.join(' ')") == (True, "- = 0"),
                 what="the zoom keys in the page")
        # Nothing of the refused calls took effect.
        self.assertTrue(program.running())
        self.assertTrue(self.desktop.windows(MAIN_TITLE), "the main window was closed or hidden")
        self.assertEqual(self.tray_tooltip(), "Now: Reported")

    def test_the_packaged_connection_page_may_reach_platform_services(self):
        program, page = self.run_with_app_url(None, "index.html")
        self.assertEqual(page.href, "korvenwyld://localhost/index.html")
        self.assertEqual(self.webapp.invoke(page, "plugin:app|version"), (True, "0.1.13"))
        self.assert_refused(page, [("capture-selection", {}), ("get-presence", {}), ("pill-done", {})])

        window = self.desktop.wait_window(MAIN_TITLE)
        self.assertEqual(self.webapp.invoke(page, "plugin:window|close"), (True, None))
        # A close request only hides the main window.
        self.desktop.wait_window(MAIN_TITLE, visible=False)
        self.assertTrue(program.running())
        self.assertEqual(self.desktop.windows(MAIN_TITLE, only_visible=False), [window])

        # The page may end the process with a code of its own; no answer comes back from that call.
        with self.webapp.lock:
            page.actions.append({"type": "invoke", "ref": "exit", "command": "plugin:process|exit", "args": {"code": 7}})
        self.assertEqual(program.wait_exit(), 7)

    def test_a_page_at_another_address_may_call_nothing(self):
        # The same server under another host name is not the web host.
        other = self.webapp.origin.replace("127.0.0.1", "localhost") + "/plain"
        program, page = self.run_with_app_url(other, "plain")
        self.assertEqual(page.href, other)
        self.assertTrue(page.has_bridge, "the bridge's page script is missing, so the test proves nothing")
        self.assert_refused(page, WEB_APPLICATION_COMMANDS + NOT_FOR_THE_WEB_APPLICATION)
        self.assertEqual(self.tray_tooltip(), "Korvenwyld")

    def test_a_frame_inside_an_admitted_page_may_call_nothing(self):
        program, page = self.run_with_app_url(self.webapp.origin + "/plain", "plain")
        # The page itself is the web host's, in the main window: admitted.
        self.assertEqual(self.webapp.invoke(page, "set-presence", {"id": 5, "now": "From the page"}), (True, None))
        self.assert_refused(page, [("capture-selection", {})])

        loaded = self.webapp.wait(lambda: self.frame_reports("frame-loaded"), what="the frame")[0]
        self.assertFalse(loaded["hasBridge"])
        self.assertEqual(loaded["handlers"], [], "a frame can see a message handler of the program")
        self.webapp.wait(lambda: len(self.frame_reports("frame-answer")) == loaded["attempts"],
                         what="the frame's attempts answered")
        answers = self.frame_reports("frame-answer")
        self.assertEqual([a for a in answers if a["ok"]], [])
        # What the frame sent changed nothing; what the page sent still shows.
        wait_for(lambda: self.tray_tooltip() == "Now: From the page", what="the page's task in the tray")


if __name__ == "__main__":
    unittest.main(verbosity=2)
