#!/usr/bin/python3
"""A minimal org.kde.StatusNotifierWatcher on the session bus that records the items registered.

As a library: Watcher(connection, on_change=None) exports the watcher on a connection whose main
loop the caller runs; watcher.items lists the registered items as "bus-name/object-path".
As a command line: sni_watcher.py [--record FILE] [--serve-after SECONDS] takes the well-known name,
prints "ready" once it has it, and appends one JSON line per registration or removal to FILE; with
--serve-after it serves the watcher only that long after taking the name, as a slow desktop may.
"""

import argparse
import sys

from bus_service import json_lines, run_holding_name
from gi.repository import Gio, GLib

WATCHER_NAME = "org.kde.StatusNotifierWatcher"
WATCHER_PATH = "/StatusNotifierWatcher"
ITEM_PATH = "/StatusNotifierItem"

INTROSPECTION = """
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem">
      <arg type="s" name="service" direction="in"/>
    </method>
    <method name="RegisterStatusNotifierHost">
      <arg type="s" name="service" direction="in"/>
    </method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered">
      <arg type="s" name="service"/>
    </signal>
    <signal name="StatusNotifierItemUnregistered">
      <arg type="s" name="service"/>
    </signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>
"""


def item_address(service, sender):
    """The item a registration names: a bus name (at the usual path) or an object path of the sender."""
    if service.startswith("/"):
        return sender + service
    return service + ITEM_PATH


def split_address(address):
    """("bus-name", "/object/path") of an item address such as "org.kde.StatusNotifierItem-1-1/StatusNotifierItem",
    or of a bare bus name, whose item is at the usual path."""
    if "/" not in address:
        return address, ITEM_PATH
    slash = address.index("/")
    return address[:slash], address[slash:]


class Watcher:
    def __init__(self, connection, on_change=None):
        self.connection = connection
        self.items = []
        self.on_change = on_change
        self._watches = {}
        node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
        self._registration = connection.register_object(
            WATCHER_PATH, node.interfaces[0], self._on_call, self._on_get_property, None)

    def _emit(self, signal, parameters=None):
        self.connection.emit_signal(None, WATCHER_PATH, WATCHER_NAME, signal, parameters)

    def _on_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "RegisterStatusNotifierItem":
            address = item_address(parameters.unpack()[0], sender)
            bus_name = split_address(address)[0]
            invocation.return_value(None)
            if address not in self.items:
                self.items.append(address)
                self._watch_owner(address, bus_name)
                self._emit("StatusNotifierItemRegistered", GLib.Variant("(s)", (address,)))
                self._changed("registered", address)
        elif method == "RegisterStatusNotifierHost":
            invocation.return_value(None)
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _on_get_property(self, connection, sender, path, interface, name):
        if name == "RegisteredStatusNotifierItems":
            return GLib.Variant("as", self.items)
        if name == "IsStatusNotifierHostRegistered":
            return GLib.Variant("b", True)
        if name == "ProtocolVersion":
            return GLib.Variant("i", 0)
        return None

    def _watch_owner(self, address, bus_name):
        def vanished(connection, name):
            Gio.bus_unwatch_name(self._watches.pop(address))
            if address in self.items:
                self.items.remove(address)
                self._emit("StatusNotifierItemUnregistered", GLib.Variant("(s)", (address,)))
                self._changed("unregistered", address)

        self._watches[address] = Gio.bus_watch_name_on_connection(
            self.connection, bus_name, Gio.BusNameWatcherFlags.NONE, None, vanished)

    def _changed(self, event, address):
        if self.on_change:
            self.on_change(event, address)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--record", help="append one JSON line per registration or removal to this file")
    parser.add_argument("--serve-after", type=float, default=0,
                        help="hold the name at once but serve the watcher only after this many seconds")
    args = parser.parse_args()

    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    record = json_lines(args.record)

    def serve():
        Watcher(connection, lambda event, address: record({"event": event, "item": address}))
        return GLib.SOURCE_REMOVE

    if args.serve_after:
        GLib.timeout_add(int(args.serve_after * 1000), serve)
    else:
        serve()
    return run_holding_name(connection, WATCHER_NAME, "sni_watcher")


if __name__ == "__main__":
    sys.exit(main())
