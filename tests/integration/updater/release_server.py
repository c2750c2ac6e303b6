"""A stand-in update server on loopback for the updater's tests.

Serves the files of one folder. "/truncated/<name>" announces the whole file but sends half of it
and closes; "/redirect/<name>" redirects to "/<name>" over plain http; "/gzip/<name>" sends the
file gzip-encoded, as a server may when the request names no encoding it accepts. Requests in absolute form,
as sent to a proxy, are served the same way. Prints its port once it listens.
"""

import gzip
import http.server
import os
import sys
import urllib.parse

ROOT = sys.argv[1]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        path = urllib.parse.urlsplit(self.path).path.lstrip("/")
        mode, _, name = path.partition("/")
        if mode not in ("truncated", "redirect", "gzip"):
            mode, name = "whole", path
        file = os.path.join(ROOT, name)
        if not name or "/" in name or not os.path.isfile(file):
            self.send_error(404)
            return
        if mode == "redirect":
            self.send_response(302)
            self.send_header("Location", "/" + name)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        with open(file, "rb") as f:
            body = f.read()
        self.send_response(200)
        if mode == "gzip":
            body = gzip.compress(body)
            self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[: len(body) // 2] if mode == "truncated" else body)
        self.close_connection = True

    def log_message(self, format, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    def handle_error(self, request, client_address):
        # Clients that stop reading (a refused download, a size limit) are part of the tests.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


server = Server(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
