"""What the tools that stand in for a desktop's D-Bus services share: the well-known name held while
the main loop runs, and the JSON lines they record."""

import json
import sys

from gi.repository import Gio, GLib


def json_lines(path):
    """A function that appends one JSON line per object to path (one that does nothing without one)."""

    def record(event):
        if path:
            with open(path, "a", encoding="utf-8") as out:
                out.write(json.dumps(event, ensure_ascii=False) + "\n")

    return record


def run_holding_name(connection, name, tool):
    """Takes the well-known name on the connection, prints "ready" once it has it, and runs the main
    loop until the name is lost; answers the exit status."""
    loop = GLib.MainLoop()

    def acquired(connection, name):
        print("ready", flush=True)

    def lost(connection, name):
        print(f"{tool}: the name {name} is taken", file=sys.stderr)
        loop.quit()

    Gio.bus_own_name_on_connection(connection, name, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    try:
        loop.run()
    except KeyboardInterrupt:
        return 0
    return 1  # the loop only ends when the name is lost
