#!/usr/bin/python3
"""A stand-in for the application in front when the user captures a selection: one window with the
given title and WM_CLASS, and a text view holding the given text, all of it selected and focused,
so that Control+C copies it (and the PRIMARY selection holds it, as X11 programs do on select).
With --key-log, every key pressed in the window is written to that file, one line each, with the
modifiers held ("control+c").

    selection_app.py --title TITLE --wm-class INSTANCE,CLASS --text TEXT [--key-log FILE]"""

import argparse
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def key_name(event):
    held = [name for mask, name in ((Gdk.ModifierType.CONTROL_MASK, "control"), (Gdk.ModifierType.SHIFT_MASK, "shift"),
                                    (Gdk.ModifierType.MOD1_MASK, "alt")) if event.state & mask]
    return "+".join(held + [Gdk.keyval_name(Gdk.keyval_to_lower(event.keyval)) or "?"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", required=True)
    parser.add_argument("--wm-class", required=True, help="instance and class, separated by a comma")
    parser.add_argument("--text", required=True)
    parser.add_argument("--key-log")
    args = parser.parse_args()

    # WM_CLASS comes from the program name and class, read when the window is realized.
    instance, _, class_ = args.wm_class.partition(",")
    GLib.set_prgname(instance)
    Gdk.set_program_class(class_ or instance)

    window = Gtk.Window(title=args.title)
    window.set_default_size(400, 200)
    window.connect("destroy", Gtk.main_quit)
    view = Gtk.TextView()
    buffer = view.get_buffer()
    buffer.set_text(args.text)
    buffer.select_range(buffer.get_start_iter(), buffer.get_end_iter())
    window.add(view)
    if args.key_log:
        log = open(args.key_log, "a", buffering=1)
        view.connect("key-press-event", lambda _view, event: log.write(key_name(event) + "\n") and False)
    window.show_all()
    # Selected again now that the view is realized, so that it owns the PRIMARY selection.
    buffer.select_range(buffer.get_start_iter(), buffer.get_end_iter())
    view.grab_focus()
    window.present()
    Gtk.main()


if __name__ == "__main__":
    sys.exit(main())
