"""Quick capture from end to end: with another application in front and text selected in it, the
hotkey copies the selection, opens the capture window on the web application's capture page with
it, and leaves the user's clipboard as it was; the page finishes with "capture-done"."""

import subprocess
import unittest
import urllib.parse

from harness import Desktop, wait_for

CAPTURE_TITLE = "Quick capture — Korvenwyld"
MAIN_TITLE = "Korvenwyld"
SOURCE_TITLE = "Report 1 — notes ✓"
SOURCE_CLASS = "Notes"
SELECTION = "Hello, world — é ✓ 日本\nsecond line / 50% + more~_."
EARLIER = "the user's earlier clipboard — ünchanged"
FILE_INPUT = ("document.body.appendChild(Object.assign(document.createElement('input'), {type: 'file', style: "
              "'position: fixed; left: 0; top: 0; width: 400px; height: 200px'})) && true")
TEXT_AREA = "document.body.appendChild(document.createElement('textarea')).focus(); true"


def encoded(value):
    # Every byte but ASCII letters, digits and "-._~" as %XX, a space included.
    return urllib.parse.quote(value, safe="-._~")


class CaptureTest(unittest.TestCase):
    def setUp(self):
        self.desktop = self.enterContext(Desktop())
        self.webapp = self.desktop.webapp

    def start(self, *argv):
        proc = subprocess.Popen(list(argv), env=self.desktop.env, stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.desktop.procs.append(proc)
        return proc

    def own_clipboard(self, text):
        """Another program owns the clipboard with this text, as after the user copied it there."""
        xclip = self.start("xclip", "-quiet", "-selection", "clipboard", "-i")
        xclip.stdin.write(text.encode())
        xclip.stdin.close()
        wait_for(lambda: self.clipboard() == text, what="the clipboard to hold the text")
        return xclip

    def clipboard(self):
        out = subprocess.run(["xclip", "-selection", "clipboard", "-o"], env=self.desktop.env,
                             capture_output=True, timeout=20)
        return out.stdout.decode() if out.returncode == 0 else None

    def capture_requests(self):
        """The queries of the capture page loads that carry a capture."""
        with self.webapp.lock:
            return [q for p, q in self.webapp.requests if p == "/capture" and "hadSelection=" in q]

    def capture_page(self):
        def find():
            pages = [p for p in self.webapp.pages.values()
                     if p.kind == "capture" and "hadSelection=" in p.href]
            return pages[-1] if pages else None

        return self.webapp.wait(find, what="the capture page with a capture")

    def test_the_hotkey_captures_the_selection_into_the_capture_window(self):
        desktop, webapp = self.desktop, self.webapp
        program = desktop.launch()
        main_window = desktop.wait_window(MAIN_TITLE)
        main_page = webapp.latest_page("desktop-auth")
        webapp.wait_listening(main_page, "capture-saved")

        self.own_clipboard(EARLIER)
        source_window = desktop.open_selection_app(SOURCE_TITLE, f"notes,{SOURCE_CLASS}", SELECTION)
        wait_for(lambda: desktop.active_window() == source_window, what="the selection app in front")

        desktop.xdotool("key", "ctrl+shift+f")
        capture_window = desktop.wait_window(CAPTURE_TITLE)
        wait_for(lambda: desktop.active_window() == capture_window, what="the capture window focused")

        # The page address carries the capture, each value percent-encoded, in this order.
        page = self.capture_page()
        self.assertEqual(self.capture_requests(), [
            "source=desktop"
            f"&initialText={encoded(SELECTION)}"
            f"&sourceApp={encoded(SOURCE_CLASS)}"
            f"&sourceTitle={encoded(SOURCE_TITLE)}"
            "&hadSelection=true&duplicate=false&truncated=false"
        ])

        # The page asks for the whole capture when it loads.
        answer = webapp.wait(lambda: next((r for r in webapp.reports(page, "answer")
                                           if r["ref"] == "capture-context-on-load"), None),
                             what="the capture page's capture-context")
        self.assertTrue(answer["ok"], answer)
        context = answer["value"]
        self.assertEqual(context["initialText"], SELECTION)
        self.assertEqual(context["sourceApp"], SOURCE_CLASS)
        self.assertEqual(context["sourceTitle"], SOURCE_TITLE)
        self.assertEqual((context["hadSelection"], context["duplicate"], context["truncated"]),
                         (True, False, False))
        self.assertEqual((context["appVersion"], context["source"]), ("0.1.13", "desktop-hotkey"))
        self.assertEqual(program.web_processes(), 1, "the capture window runs a web process of its own")

        # The user's earlier text is back on the clipboard.
        self.assertEqual(self.clipboard(), EARLIER)

        # While the window is shown, the hotkey only brings it to the front: no new capture, and the
        # clipboard, owned by another program again, is left alone.
        later = "copied meanwhile"
        xclip = self.own_clipboard(later)
        desktop.xdotool("windowactivate", "--sync", str(source_window))
        desktop.xdotool("key", "ctrl+shift+f")
        wait_for(lambda: desktop.active_window() == capture_window, what="the capture window focused again")
        self.assertEqual(webapp.evaluate(page, "location.href"), (True, page.href))
        self.assertEqual(len(self.capture_requests()), 1)
        self.assertIsNone(xclip.poll(), "the clipboard was taken from its owner")
        self.assertEqual(self.clipboard(), later)

        # Saving hides the window, brings the main window forward and tells the main page.
        done = webapp.invoke(page, "capture-done", {"saved": True, "detail": "note-42"})
        self.assertEqual(done, (True, None))
        desktop.wait_window(CAPTURE_TITLE, visible=False)
        wait_for(lambda: desktop.active_window() == main_window, what="the main window focused")
        self.assertEqual(webapp.wait_event(main_page, "capture-saved"), ["note-42"])

        # A file chooser that the web application opened, modal to the main window, leaves the
        # capture window open to the user's typing.
        self.assertEqual(webapp.evaluate(main_page, FILE_INPUT), (True, True))
        x, y, _, _ = desktop.geometry(main_window)
        desktop.xdotool("mousemove", "--sync", str(x + 50), str(y + 50))
        desktop.xdotool("click", "1")
        chooser = wait_for(lambda: desktop.active_window() not in (None, main_window) and desktop.active_window(),
                           what="the file chooser in front")
        first = page
        desktop.xdotool("key", "ctrl+shift+f")
        page = wait_for(lambda: (p := self.capture_page()) is not first and p, what="the second capture's page")
        self.assertEqual(webapp.evaluate(page, TEXT_AREA), (True, True))
        desktop.press(desktop.wait_window(CAPTURE_TITLE), "h")
        desktop.xdotool("key", "i")
        wait_for(lambda: webapp.evaluate(page, "document.querySelector('textarea').value") == (True, "hi"),
                 what="the typed text in the capture page")
        self.assertIn(chooser, desktop.windows(".*", only_visible=True))

        self.assertTrue(program.running())
        self.assertEqual(program.stderr(), "")


if __name__ == "__main__":
    unittest.main()
