#!/usr/bin/python3
"""Another application from which the user drags something, as a file manager drags a file or a
browser a link: a window whose whole area starts a drag of the given addresses (as a uri list and
as text).

    drag_source.py TITLE URI...: prints "ready" once the window is shown, then the window that a
    drag under way is over and the action that window has taken the drag for, 0 when none ("over XID
    ACTION"), each time that changes; runs until ended."""

import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
gi.require_version("GdkX11", "3.0")
from gi.repository import Gdk, GdkX11, GLib, Gtk  # noqa: E402,F401

URI_LIST, TEXT = 0, 1


def main():
    title, uris = sys.argv[1], sys.argv[2:]
    window = Gtk.Window(title=title)
    window.set_default_size(200, 200)
    area = Gtk.EventBox()
    area.add(Gtk.Label(label="drag from here"))
    window.add(area)
    targets = Gtk.TargetList.new([])
    targets.add_uri_targets(URI_LIST)
    targets.add_text_targets(TEXT)
    area.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [], Gdk.DragAction.COPY | Gdk.DragAction.LINK)
    area.drag_source_set_target_list(targets)

    def give(_widget, _context, data, info, _time):
        if info == URI_LIST:
            data.set_uris(uris)
        else:
            data.set_text("\n".join(uris), -1)

    area.connect("drag-data-get", give)

    # A drop counts only where the window under the pointer has taken the drag: report it.
    dragging = {"context": None, "over": None}

    def watch():
        context = dragging["context"]
        over = context.get_dest_window() if context else None
        status = (over.get_xid(), int(context.get_selected_action())) if over else None
        if status != dragging["over"]:
            dragging["over"] = status
            if status:
                print("over %d %d" % status, flush=True)
        return context is not None

    def begin(_widget, context):
        dragging.update(context=context, over=None)
        GLib.timeout_add(20, watch)

    area.connect("drag-begin", begin)
    area.connect("drag-end", lambda *_: dragging.update(context=None))
    window.connect("map-event", lambda *_: print("ready", flush=True))
    window.show_all()
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
