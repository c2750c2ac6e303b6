#!/usr/bin/python3
"""A stand-in for the desktop's clipboard manager, speaking the freedesktop clipboard-manager
protocol: it owns the CLIPBOARD_MANAGER selection, and when a program that is about to end asks it
to save the clipboard (the target SAVE_TARGETS), it reads the clipboard's text and takes the
clipboard over with it, so that the text outlives that program.

    clipboard_manager.py [--never-answer]: prints "ready" once it owns CLIPBOARD_MANAGER, and runs
    until ended. With --never-answer it plays a manager that hangs: it prints "asked" for each save
    request and answers none."""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk  # noqa: E402


def main():
    never_answer = sys.argv[1:] == ["--never-answer"]
    manager = Gdk.Atom.intern("CLIPBOARD_MANAGER", False)
    clipboard = Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD)
    owner = Gtk.Invisible()

    # GTK answers SAVE_TARGETS by itself, without saving anything: the request is taken before it.
    def save(_widget, event):
        if event.target.name() != "SAVE_TARGETS":
            return False
        if never_answer:
            print("asked", flush=True)
            return True
        text = clipboard.wait_for_text()
        if text is not None:
            clipboard.set_text(text, -1)
        # A reply that names the property tells the program that the clipboard was saved.
        Gdk.selection_send_notify(event.requestor, event.selection, event.target, event.property, event.time)
        return True

    owner.connect("selection-request-event", save)
    if not Gtk.selection_owner_set(owner, manager, Gdk.CURRENT_TIME):
        print("refused", flush=True)
        return 1
    print("ready", flush=True)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
