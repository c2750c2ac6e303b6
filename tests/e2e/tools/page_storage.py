#!/usr/bin/python3
"""Stores a value in the local storage of the program's packaged pages before the program starts, as
a developer's earlier session in the program would have left it.

page_storage.py PROGRAM_NAME KEY VALUE: opens the packaged origin in a WebKitGTK web view that uses
the same website data folder as the program (it is named after the program, in $XDG_DATA_HOME),
sets KEY to VALUE there, prints "stored" and ends once the value is on disk.
"""

import json
import os
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402

PACKAGED_PAGE = "korvenwyld://localhost/index.html"


def main():
    program_name, key, value = sys.argv[1:4]
    # The default website data folder is $XDG_DATA_HOME/<program name>, as for the program itself.
    GLib.set_prgname(program_name)
    page = (f"<!doctype html><script>localStorage.setItem({json.dumps(key)}, {json.dumps(value)});"
            f"document.title = localStorage.getItem({json.dumps(key)}) === {json.dumps(value)} ? 'stored' : 'failed';"
            "</script>").encode()

    def serve(request):
        request.finish(Gio.MemoryInputStream.new_from_data(page), len(page), "text/html")

    context = WebKit2.WebContext.get_default()
    context.register_uri_scheme("korvenwyld", serve)
    context.get_security_manager().register_uri_scheme_as_secure("korvenwyld")
    window = Gtk.Window()
    view = WebKit2.WebView()
    window.add(view)
    outcome = []

    def on_title(*_):
        if view.get_title() in ("stored", "failed"):
            outcome.append(view.get_title())
            # Ending the web view's processes writes the storage to disk.
            window.destroy()
            Gtk.main_quit()

    view.connect("notify::title", on_title)
    view.load_uri(PACKAGED_PAGE)
    window.show_all()
    Gtk.main()
    print(outcome[0] if outcome else "failed", flush=True)
    return 0 if outcome == ["stored"] else 1


if __name__ == "__main__":
    # Straight out: tearing down the interpreter with WebKit's objects alive can crash.
    os._exit(main())
