#!/usr/bin/python3
"""A stand-in org.freedesktop.Notifications server that records what it is asked to show.

As a library: NotificationServer(connection, on_event=None) exports the server on a connection
whose main loop the caller runs; .shown lists the notifications, .invoke(id, action) clicks one
(emits ActionInvoked, then NotificationClosed as a real server does), .close(id) closes one.
.capabilities lists what GetCapabilities answers; .answer says how Notify is answered: "id" as a
server should, "error" with a D-Bus error, "odd" with a string where the id belongs, "hold" not
until .release() answers the held ones as "id" does.
As a command line: notification_server.py [--record FILE] [--control FIFO] takes the well-known
name, prints "ready" once it has it, appends one JSON line per event to FILE, and reads lines
"click <id|last> <action>", "close <id|last>", "capabilities <name,name,...>" and
"answer <id|error|odd|hold>" and "release" from the FIFO.
"""

import argparse
import os
import stat
import sys

from bus_service import json_lines, run_holding_name
from gi.repository import Gio, GLib

SERVER_NAME = "org.freedesktop.Notifications"
SERVER_PATH = "/org/freedesktop/Notifications"

REASON_DISMISSED = 2
REASON_CLOSED_BY_CALL = 3

INTROSPECTION = """
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities">
      <arg type="as" name="capabilities" direction="out"/>
    </method>
    <method name="Notify">
      <arg type="s" name="app_name" direction="in"/>
      <arg type="u" name="replaces_id" direction="in"/>
      <arg type="s" name="app_icon" direction="in"/>
      <arg type="s" name="summary" direction="in"/>
      <arg type="s" name="body" direction="in"/>
      <arg type="as" name="actions" direction="in"/>
      <arg type="a{sv}" name="hints" direction="in"/>
      <arg type="i" name="expire_timeout" direction="in"/>
      <arg type="u" name="id" direction="out"/>
    </method>
    <method name="CloseNotification">
      <arg type="u" name="id" direction="in"/>
    </method>
    <method name="GetServerInformation">
      <arg type="s" name="name" direction="out"/>
      <arg type="s" name="vendor" direction="out"/>
      <arg type="s" name="version" direction="out"/>
      <arg type="s" name="spec_version" direction="out"/>
    </method>
    <signal name="NotificationClosed">
      <arg type="u" name="id"/>
      <arg type="u" name="reason"/>
    </signal>
    <signal name="ActionInvoked">
      <arg type="u" name="id"/>
      <arg type="s" name="action_key"/>
    </signal>
  </interface>
</node>
"""


class NotificationServer:
    def __init__(self, connection, on_event=None):
        self.connection = connection
        self.on_event = on_event
        self.shown = []  # every Notify, in order, as dicts
        self.open_ids = set()
        self.capabilities = ["actions", "body"]
        self.answer = "id"
        self.held = []  # Notify calls not answered yet
        self._next_id = 1
        node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
        self._registration = connection.register_object(SERVER_PATH, node.interfaces[0], self._on_call, None, None)

    def _record(self, event):
        if self.on_event:
            self.on_event(event)

    def _emit(self, signal, parameters):
        self.connection.emit_signal(None, SERVER_PATH, SERVER_NAME, signal, parameters)

    def _on_call(self, connection, sender, path, interface, method, parameters, invocation):
        if method == "GetCapabilities":
            invocation.return_value(GLib.Variant("(as)", (self.capabilities,)))
        elif method == "Notify" and self.answer == "error":
            invocation.return_dbus_error("org.freedesktop.Notifications.Error.Busy", "not now")
        elif method == "Notify" and self.answer == "hold":
            self.held.append((sender, parameters, invocation))
        elif method == "Notify" and self.answer == "odd":
            # Past the check of the answer against the method's declared type.
            reply = Gio.DBusMessage.new_method_reply(invocation.get_message())
            reply.set_body(GLib.Variant("(s)", ("seven",)))
            connection.send_message(reply, Gio.DBusSendMessageFlags.NONE)
        elif method == "Notify":
            self._show(sender, parameters, invocation)
        elif method == "CloseNotification":
            (notification_id,) = parameters.unpack()
            invocation.return_value(None)
            self.close(notification_id, REASON_CLOSED_BY_CALL)
        elif method == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("korvenwyld-test-notifications", "korvenwyld", "1.0",
                                                            "1.2")))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)

    def _show(self, sender, parameters, invocation):
        app_name, replaces_id, app_icon, summary, body, actions, hints, timeout = parameters.unpack()
        if replaces_id and replaces_id in self.open_ids:
            notification_id = replaces_id
        else:
            notification_id = self._next_id
            self._next_id += 1
        self.open_ids.add(notification_id)
        shown = {"event": "notify", "id": notification_id, "app_name": app_name, "app_icon": app_icon,
                 "summary": summary, "body": body, "actions": list(actions), "sender": sender,
                 "hints": sorted(hints.keys()), "expire_timeout": timeout}
        self.shown.append(shown)
        invocation.return_value(GLib.Variant("(u)", (notification_id,)))
        self._record(shown)

    def release(self):
        """Answers the held Notify calls, late, as a server that was busy does."""
        held, self.held = self.held, []
        for call in held:
            self._show(*call)

    def resolve(self, notification_id):
        """A notification id, where "last" names the one shown last."""
        if notification_id == "last":
            if not self.shown:
                raise LookupError("no notification has been shown")
            return self.shown[-1]["id"]
        return int(notification_id)

    def invoke(self, notification_id, action="default"):
        """Clicks a shown notification: its body for "default", else the button with that action key."""
        notification_id = self.resolve(notification_id)
        if notification_id not in self.open_ids:
            raise LookupError(f"notification {notification_id} is not open")
        self._emit("ActionInvoked", GLib.Variant("(us)", (notification_id, action)))
        self._record({"event": "action", "id": notification_id, "action": action})
        self.close(notification_id, REASON_DISMISSED)

    def close(self, notification_id, reason=REASON_DISMISSED):
        notification_id = self.resolve(notification_id)
        if notification_id not in self.open_ids:
            return
        self.open_ids.discard(notification_id)
        self._emit("NotificationClosed", GLib.Variant("(uu)", (notification_id, reason)))
        self._record({"event": "closed", "id": notification_id, "reason": reason})


def serve_control(path, server):
    """Reads command lines from a FIFO; opened for writing too, so that it never reads end-of-file."""
    if not os.path.exists(path):
        os.mkfifo(path, 0o600)
    elif not stat.S_ISFIFO(os.stat(path).st_mode):
        raise SystemExit(f"notification_server: {path} is not a FIFO")
    fd = os.open(path, os.O_RDWR | os.O_NONBLOCK)
    pending = b""

    def readable(fd, condition):
        nonlocal pending
        try:
            pending += os.read(fd, 4096)
        except BlockingIOError:
            return True
        *lines, pending = pending.split(b"\n")
        for line in lines:
            run_command(server, line.decode("utf-8", "replace").split())
        return True

    GLib.unix_fd_add_full(GLib.PRIORITY_DEFAULT, fd, GLib.IOCondition.IN, readable)


def run_command(server, words):
    try:
        if len(words) in (2, 3) and words[0] == "click":
            server.invoke(words[1], words[2] if len(words) == 3 else "default")
        elif len(words) == 2 and words[0] == "close":
            server.close(words[1])
        elif len(words) == 2 and words[0] == "capabilities":
            server.capabilities = words[1].split(",")
        elif len(words) == 2 and words[0] == "answer" and words[1] in ("id", "error", "odd", "hold"):
            server.answer = words[1]
        elif words == ["release"]:
            server.release()
        elif words:
            print(f"notification_server: unknown command {' '.join(words)!r}", file=sys.stderr)
    except (LookupError, ValueError) as error:
        print(f"notification_server: {error}", file=sys.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--record", help="append one JSON line per event to this file")
    parser.add_argument("--control", help='a FIFO to read "click <id|last> <action>", "close <id|last>", "capabilities <names>", "answer <id|error|odd|hold>" and "release" from')
    args = parser.parse_args()

    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    server = NotificationServer(connection, json_lines(args.record))
    if args.control:
        serve_control(args.control, server)
    return run_holding_name(connection, SERVER_NAME, "notification_server")


if __name__ == "__main__":
    sys.exit(main())
