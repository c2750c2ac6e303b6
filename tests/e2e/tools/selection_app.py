#!/usr/bin/python3
"""A stand-in for the application in front when the user captures a selection: one window with the
given title and WM_CLASS, and a text view holding the given text, all of it selected and focused,
so that Control+C copies it.

    selection_app.py --title TITLE --wm-class INSTANCE,CLASS --text TEXT"""

import argparse
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--title", required=True)
    parser.add_argument("--wm-class", required=True, help="instance and class, separated by a comma")
    parser.add_argument("--text", required=True)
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
    window.show_all()
    view.grab_focus()
    window.present()
    Gtk.main()


if __name__ == "__main__":
    sys.exit(main())
