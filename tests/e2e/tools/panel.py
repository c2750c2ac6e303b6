#!/usr/bin/python3
"""A stand-in for a desktop panel: a dock window along the top of the screen that asks the window
manager to keep other windows off its height (_NET_WM_STRUT_PARTIAL), so that the work area of the
primary monitor is smaller than the monitor.

    panel.py HEIGHT: prints "ready" once the window is shown with its strut, and runs until ended."""

import subprocess
import sys

import gi

gi.require_version("Gdk", "3.0")
gi.require_version("GdkX11", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GdkX11, Gtk  # noqa: E402,F401


def main():
    height = int(sys.argv[1])
    monitor = Gdk.Display.get_default().get_primary_monitor().get_geometry()
    window = Gtk.Window(title="panel")
    window.set_type_hint(Gdk.WindowTypeHint.DOCK)
    window.set_decorated(False)
    window.set_default_size(monitor.width, height)
    window.move(monitor.x, monitor.y)
    window.show_all()
    xid = window.get_window().get_xid()
    # left, right, top, bottom, then the start and end of each along its edge
    strut = [0, 0, height, 0, 0, 0, 0, 0, monitor.x, monitor.x + monitor.width - 1, 0, 0]
    for name, values in (("_NET_WM_STRUT_PARTIAL", strut), ("_NET_WM_STRUT", strut[:4])):
        subprocess.run(["xprop", "-id", str(xid), "-f", name, "32c", "-set", name, ",".join(map(str, values))],
                       check=True)
    print("ready", flush=True)
    Gtk.main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
