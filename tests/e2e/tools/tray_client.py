#!/usr/bin/python3
"""Reads a StatusNotifierItem and its dbusmenu menu from the session bus, and clicks its items.

As a library: TrayItem(connection, address=None, tray_id=None) stands for one item: the one at
address ("bus-name/object-path", or a bare bus name at /StatusNotifierItem), else the registered
item whose Id property is tray_id, else the first item the watcher knows. Its properties() and
menu() answer plain dicts and lists, and click(key) clicks an item by its platform id, its label or
its numeric dbusmenu id.
As a command line: tray_client.py [--item ADDRESS | --id TRAY_ID] items | address | props | menu |
click KEY, printing JSON.
"""

import argparse
import functools
import json
import re
import sys

from gi.repository import Gio, GLib
from sni_watcher import WATCHER_NAME, WATCHER_PATH, split_address

ITEM_INTERFACE = "org.kde.StatusNotifierItem"
MENU_INTERFACE = "com.canonical.dbusmenu"
PLATFORM_ID = "x-korvenwyld-id"
TIMEOUT_MS = 5000


def registered_items(connection):
    """The item addresses that the watcher on the bus has registered."""
    reply = connection.call_sync(WATCHER_NAME, WATCHER_PATH, "org.freedesktop.DBus.Properties", "Get",
                                 GLib.Variant("(ss)", (WATCHER_NAME, "RegisteredStatusNotifierItems")),
                                 GLib.VariantType("(v)"), Gio.DBusCallFlags.NONE, TIMEOUT_MS, None)
    return list(reply.unpack()[0])


def displayed_label(label):
    """A dbusmenu label as shown: "__" is an underscore, a single "_" only marks the access key."""
    return re.sub("_(_?)", r"\1", label)


def pixmap_sizes(pixmaps):
    return [{"width": w, "height": h, "bytes": len(data)} for (w, h, data) in pixmaps]


def find_item(connection, tray_id=None):
    """The address of the registered item whose Id is tray_id (any item when None)."""
    for address in registered_items(connection):
        if tray_id is None or TrayItem(connection, address).raw_properties().get("Id") == tray_id:
            return address
    raise LookupError("no item is registered with the watcher" if tray_id is None else
                      f"no registered item has the id {tray_id!r}")


class TrayItem:
    def __init__(self, connection, address=None, tray_id=None):
        self.connection = connection
        self.address = address or find_item(connection, tray_id)
        self.bus_name, self.path = split_address(self.address)

    def _call(self, path, interface, method, parameters, reply_type):
        reply = self.connection.call_sync(self.bus_name, path, interface, method, parameters,
                                          GLib.VariantType(reply_type), Gio.DBusCallFlags.NONE, TIMEOUT_MS, None)
        return reply.unpack()

    def raw_properties(self):
        return self._call(self.path, "org.freedesktop.DBus.Properties", "GetAll",
                          GLib.Variant("(s)", (ITEM_INTERFACE,)), "(a{sv})")[0]

    def properties(self):
        """The item's properties, with pixmaps given by their size."""
        raw = self.raw_properties()
        props = dict(raw)
        if "IconPixmap" in raw:
            props["IconPixmap"] = pixmap_sizes(raw["IconPixmap"])
        if "ToolTip" in raw:
            icon_name, pixmaps, title, body = raw["ToolTip"]
            props["ToolTip"] = {"icon_name": icon_name, "pixmaps": pixmap_sizes(pixmaps), "title": title,
                                "body": body}
        for name in ("OverlayIconPixmap", "AttentionIconPixmap"):
            if name in raw:
                props[name] = pixmap_sizes(raw[name])
        return props

    @functools.cached_property
    def menu_path(self):
        return self.raw_properties()["Menu"]

    def layout(self):
        """(revision, items): the top-level items of the menu in order."""
        revision, (root_id, root_props, children) = self._call(
            self.menu_path, MENU_INTERFACE, "GetLayout", GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        items = []
        for (numeric_id, props, _grandchildren) in children:
            raw_label = props.get("label", "")
            items.append({
                "dbus_id": numeric_id,
                "id": props.get(PLATFORM_ID),
                "label": displayed_label(raw_label),
                "raw_label": raw_label,
                "type": props.get("type", "standard"),
                "enabled": props.get("enabled", True),
                "visible": props.get("visible", True),
                "toggle_type": props.get("toggle-type", ""),
                "toggle_state": props.get("toggle-state", -1),
            })
        return revision, items

    def menu(self):
        return self.layout()[1]

    def find(self, key):
        """The menu item whose platform id, label or numeric id is key."""
        items = self.menu()
        for field in ("id", "label"):
            for item in items:
                if item[field] == key:
                    return item
        for item in items:
            if str(item["dbus_id"]) == str(key):
                return item
        raise LookupError(f"no menu item {key!r}")

    def click(self, key):
        """Clicks the item as a tray host does; answers the item clicked."""
        item = self.find(key)
        self._call(self.menu_path, MENU_INTERFACE, "Event",
                   GLib.Variant("(isvu)", (item["dbus_id"], "clicked", GLib.Variant("s", ""), 0)), "()")
        return item


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--item", help="the item's address (default: the first item the watcher knows)")
    which.add_argument("--id", help="the registered item with this Id property")
    commands = parser.add_subparsers(dest="command", required=True)
    commands.add_parser("items", help="the registered items")
    commands.add_parser("address", help="the item's address")
    commands.add_parser("props", help="the item's properties")
    commands.add_parser("menu", help="the menu's items")
    click = commands.add_parser("click", help="click a menu item by platform id, label or numeric id")
    click.add_argument("key")
    args = parser.parse_args()

    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    try:
        if args.command == "items":
            answer = registered_items(connection)
        else:
            item = TrayItem(connection, args.item, args.id)
            if args.command == "address":
                answer = item.address
            elif args.command == "props":
                answer = item.properties()
            elif args.command == "menu":
                answer = item.menu()
            else:
                answer = item.click(args.key)
    except (GLib.Error, LookupError) as error:
        print(f"tray_client: {error}", file=sys.stderr)
        return 1
    print(json.dumps(answer, ensure_ascii=False))
    return 0


if __name__ == "__main__":
    sys.exit(main())
