"""Quick capture as people really use it, on one desktop with one program run: a double press of the
hotkey, the chord held a while, a clipboard owner that offers only Latin-1 STRING, nothing selected
with and without an earlier clipboard text, a terminal in front, a clipboard manager that keeps the
restored text once the program has quit, even when the quit comes in the middle of a capture, and the
web application hung in a script behind the closed main window."""

import subprocess
import unittest
import urllib.parse

from harness import Desktop, wait_for

CAPTURE_TITLE = "Quick capture — Korvenwyld"
MAIN_TITLE = "Korvenwyld"
SELECTION = "Selected in Notes — é ✓"
EARLIER = "the user's earlier clipboard — ünchanged"
LATIN1_ONLY = "caf\xe9 au lait, 3\xb0C"  # offered only as STRING, in Latin-1
TERMINAL_SELECTION = "make test && ./deploy --dry-run"


class EverydayCaptureTest(unittest.TestCase):
    def setUp(self):
        self.desktop = self.enterContext(Desktop())
        self.webapp = self.desktop.webapp

    # Other programs on the clipboard, as the user's copies put them there.
    def own_clipboard(self, data, target="UTF8_STRING"):
        """xclip owns the clipboard with these bytes under one target, until another owner comes."""
        xclip = subprocess.Popen(["xclip", "-quiet", "-selection", "clipboard", "-t", target, "-i"],
                                 env=self.desktop.env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        self.desktop.procs.append(xclip)
        xclip.stdin.write(data)
        xclip.stdin.close()
        wait_for(lambda: self.clipboard(target) == data, what="the clipboard to hold the bytes")
        return xclip

    def clipboard(self, target="UTF8_STRING", selection="clipboard"):
        """The bytes another client reads, or None when it gets nothing."""
        out = subprocess.run(["xclip", "-selection", selection, "-t", target, "-o"], env=self.desktop.env,
                             capture_output=True, timeout=20)
        return out.stdout if out.returncode == 0 else None

    # The capture window and the page it shows.
    def captures(self):
        """The query values of every capture page load so far."""
        with self.webapp.lock:
            return [urllib.parse.parse_qs(q, keep_blank_values=True)
                    for p, q in self.webapp.requests if p == "/capture" and "hadSelection=" in q]

    def wait_capture(self, count):
        """Waits for the capture window to show the count-th capture; answers its query values."""
        self.desktop.wait_window(CAPTURE_TITLE)
        wait_for(lambda: len(self.captures()) >= count, what=f"capture {count}")
        return self.captures()[count - 1]

    def hide_capture_window(self):
        self.desktop.close_window(self.desktop.wait_window(CAPTURE_TITLE))
        self.desktop.wait_window(CAPTURE_TITLE, visible=False)

    def bring_to_front(self, window):
        self.desktop.xdotool("windowactivate", "--sync", str(window))
        wait_for(lambda: self.desktop.active_window() == window, what="the window in front")

    def test_everyday_use(self):
        desktop, webapp = self.desktop, self.webapp
        program = desktop.launch()
        desktop.wait_window(MAIN_TITLE)
        main_page = webapp.latest_page("desktop-auth")
        webapp.wait_listening(main_page, "capture-saved")

        # Two presses 80 ms apart while another program owns the clipboard: one capture, one window,
        # and the program goes on answering its tray and its pages.
        self.own_clipboard(EARLIER.encode())
        notes = desktop.open_selection_app("Notes — report", "notes,Notes", SELECTION)
        self.bring_to_front(notes)
        desktop.xdotool("key", "ctrl+shift+f", "sleep", "0.08", "key", "ctrl+shift+f")
        first = self.wait_capture(1)
        self.assertEqual((first["initialText"], first["hadSelection"]), ([SELECTION], ["true"]))
        self.assertTrue(desktop.tray_item("capture"), "the tray does not answer")
        self.assertEqual(webapp.invoke(main_page, "page-alive"), (True, None), "the page gets no answer")
        self.assertEqual(self.clipboard(), EARLIER.encode())
        self.assertEqual(len(self.captures()), 1)
        self.hide_capture_window()

        # The chord held for 600 ms: the copy keystroke waits until the keys are up.
        self.bring_to_front(notes)
        desktop.xdotool("keydown", "ctrl+shift+f", "sleep", "0.6", "keyup", "ctrl+shift+f")
        held = self.wait_capture(2)
        self.assertEqual((held["initialText"], held["hadSelection"], held["duplicate"]),
                         ([SELECTION], ["true"], ["true"]))
        self.assertEqual(self.clipboard(), EARLIER.encode())
        self.hide_capture_window()

        # Nothing selected, the clipboard owned by a program that offers its text only as STRING: the
        # text is back afterwards, under STRING and as UTF-8 alike.
        self.own_clipboard(LATIN1_ONLY.encode("latin-1"), target="STRING")
        blank = desktop.open_selection_app("Empty note", "blank,Blank", "")
        self.bring_to_front(blank)
        desktop.xdotool("key", "ctrl+shift+f")
        nothing = self.wait_capture(3)
        self.assertEqual(nothing["hadSelection"], ["false"])
        self.assertNotIn("initialText", nothing)
        self.assertEqual(self.clipboard("STRING"), LATIN1_ONLY.encode("latin-1"))
        self.assertEqual(self.clipboard(), LATIN1_ONLY.encode())
        self.hide_capture_window()

        # Nothing selected and no text on the clipboard: it is left empty, without the marker.
        gone = self.own_clipboard(b"soon gone")
        gone.terminate()
        gone.wait()
        wait_for(lambda: self.clipboard() is None, what="the clipboard to be empty")
        self.bring_to_front(blank)
        desktop.xdotool("key", "ctrl+shift+f")
        self.assertEqual(self.wait_capture(4)["hadSelection"], ["false"])
        self.assertIsNone(self.clipboard())
        self.hide_capture_window()

        # A terminal in front gets no Control+C: its selection comes from PRIMARY, and the clipboard
        # stays with its owner.
        xclip = self.own_clipboard(EARLIER.encode())
        key_log = desktop.dir / "terminal-keys.log"
        terminal = desktop.open_selection_app("user@host: ~/project", "xterm,XTerm", TERMINAL_SELECTION,
                                              key_log=key_log)
        self.bring_to_front(terminal)
        wait_for(lambda: self.clipboard(selection="primary") == TERMINAL_SELECTION.encode(),
                 what="the terminal's PRIMARY selection")
        desktop.xdotool("key", "ctrl+shift+f")
        from_terminal = self.wait_capture(5)
        self.assertEqual((from_terminal["initialText"], from_terminal["sourceApp"]), ([TERMINAL_SELECTION], ["XTerm"]))
        self.assertIsNone(xclip.poll(), "the clipboard was taken from its owner")
        self.assertEqual(self.clipboard(), EARLIER.encode())
        self.assertNotIn("control+c", key_log.read_text().split() if key_log.exists() else [])
        self.hide_capture_window()

        # With a clipboard manager running, the text a capture put back outlives the program.
        desktop.start_clipboard_manager()
        # A text view gives up its selection when another program takes PRIMARY: a new one, then.
        minutes = desktop.open_selection_app("Minutes", "minutes,Minutes", SELECTION)
        self.bring_to_front(minutes)
        desktop.xdotool("key", "ctrl+shift+f")
        self.assertEqual(self.wait_capture(6)["initialText"], [SELECTION])
        wait_for(lambda: xclip.poll() is not None, what="the program to take the clipboard back to restore it")
        # The capture page, left waiting on a dialog of its own, still gives way to the next capture.
        self.assertEqual(webapp.evaluate(webapp.latest_page("capture"), "setTimeout(() => alert('Unsaved'), 0); true"),
                         (True, True))
        self.hide_capture_window()
        self.bring_to_front(minutes)
        desktop.xdotool("key", "ctrl+shift+f")
        self.assertEqual(self.wait_capture(7)["initialText"], [SELECTION])
        self.hide_capture_window()

        # The web application hangs in a script while the main window is closed, which leaves the
        # watchdog idle; its web process is also the capture page's: the next capture opens all the same.
        desktop.close_window(desktop.wait_window(MAIN_TITLE))
        desktop.wait_window(MAIN_TITLE, visible=False)
        # The capture page's dialog held the web process it shares with the main page, so the capture
        # opened in a fresh one, and the main page loaded again with it.
        main_page = webapp.latest_page("desktop-auth")
        self.assertEqual(webapp.evaluate(main_page, "setTimeout(() => { for (;;) {} }, 100); true"), (True, True))
        self.bring_to_front(minutes)
        desktop.xdotool("key", "ctrl+shift+f")
        self.assertEqual(self.wait_capture(8)["initialText"], [SELECTION])
        self.hide_capture_window()

        # Log-out while a capture still holds its marker on the clipboard (nothing selected: the marker
        # stays half a second): the capture ends first, and the user's text is what outlives the program.
        self.bring_to_front(blank)
        desktop.xdotool("key", "ctrl+shift+f")
        wait_for(lambda: (self.clipboard() or b"").startswith(b"\0korvenwyld-grab:"), interval=0.01,
                 what="the capture's marker on the clipboard")
        program.proc.terminate()
        self.assertEqual(program.wait_exit(), 0)
        self.assertEqual(self.clipboard(), EARLIER.encode())
        self.assertEqual(len(self.captures()), 8, "the capture window opened as the program ended")

        self.assertEqual(program.stderr(), "")


if __name__ == "__main__":
    unittest.main()
