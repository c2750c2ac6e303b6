"""The update check from end to end: about 10 s after start the program fetches the release manifest
from the update server and downloads the newer release it offers; a release that the configured
key did not sign is never installed, and all of it happens without a word."""

import base64
import hashlib
import json
import pathlib
import platform
import shutil
import subprocess
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler

from harness import PROGRAM, ROOT, TIMEOUT, Desktop, wait_for
from server import bind_when_free

TITLE = "Korvenwyld"
# The test build's update endpoint.
HOST, PORT = "127.0.0.1", 47814
MANIFEST_PATH = "/latest.json"
RELEASE_PATH = "/korvenwyld-desktop-9.9.9"
PLATFORM_KEY = f"linux-{platform.machine()}"
CHECK_DELAY = 10
RELEASE_KEY_FILE = ROOT / "config" / "update-pubkey.txt"


class UpdateServer:
    """Publishes one manifest and one release file; records each request with the time it was
    answered in full. The release's second half waits for `finish_release`, so that a test can see
    the download under way."""

    def __init__(self):
        self.lock = threading.Condition()
        self.files = {}
        self.served = []  # (path, time.monotonic() when the answer was sent)
        self.finish_release = threading.Event()

    def start(self):
        server = self

        class Handler(BaseHTTPRequestHandler):
            def log_message(self, *args):
                pass

            def do_GET(self):
                body = server.files.get(self.path)
                if body is None:
                    self.send_error(404)
                    return
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                half = len(body) // 2 if self.path == RELEASE_PATH else len(body)
                self.wfile.write(body[:half])
                self.wfile.flush()
                if half < len(body):
                    server.finish_release.wait(TIMEOUT)
                    try:
                        self.wfile.write(body[half:])
                        self.wfile.flush()
                    except ConnectionError:
                        return  # the program quit during the download
                with server.lock:
                    server.served.append((self.path, time.monotonic()))
                    server.lock.notify_all()

        self.httpd = bind_when_free((HOST, PORT), Handler)
        self.httpd.daemon_threads = True
        threading.Thread(target=self.httpd.serve_forever, daemon=True).start()
        return self

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()

    def publish(self, release, signature):
        manifest = {
            "version": "9.9.9",
            "notes": "",
            "platforms": {PLATFORM_KEY: {"url": f"http://{HOST}:{PORT}{RELEASE_PATH}",
                                         "signature": base64.b64encode(signature).decode()}},
        }
        with self.lock:
            self.files = {MANIFEST_PATH: json.dumps(manifest).encode(), RELEASE_PATH: release}
            self.served = []
            self.finish_release.clear()

    def wait_served(self, path, timeout=TIMEOUT):
        def find():
            return next((at for p, at in self.served if p == path), None)

        deadline = time.monotonic() + timeout
        with self.lock:
            while (at := find()) is None:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError(f"timed out waiting for a request of {path}")
                self.lock.wait(min(left, 0.2))
            return at

    def count(self, path):
        with self.lock:
            return sum(1 for p, _ in self.served if p == path)


def minisign_signature(folder, release_file):
    """The minisign signature file of release_file, made with a key pair of its own."""
    public, secret = folder / "other.pub", folder / "other.key"
    for argv in (["minisign", "-G", "-W", "-p", str(public), "-s", str(secret)],
                 ["minisign", "-S", "-s", str(secret), "-m", str(release_file), "-x", f"{release_file}.minisig"]):
        subprocess.run(argv, check=True, capture_output=True, stdin=subprocess.DEVNULL)
    return pathlib.Path(f"{release_file}.minisig").read_bytes()


def claiming_release_key_id(signature):
    """The same signature, its key id replaced by that of the release key, so the program's check
    has to go as far as the signature itself."""
    release_key = base64.b64decode(RELEASE_KEY_FILE.read_text()).decode().splitlines()[1]
    key_id = base64.b64decode(release_key)[2:10]
    lines = signature.decode().splitlines()
    packet = base64.b64decode(lines[1])
    lines[1] = base64.b64encode(packet[:2] + key_id + packet[10:]).decode()
    return ("\n".join(lines) + "\n").encode()


def download_folders(tmp):
    return [p for p in tmp.iterdir() if p.name.startswith("korvenwyld-update-")]


def fingerprint(path):
    stat = path.stat()
    return hashlib.sha256(path.read_bytes()).hexdigest(), stat.st_ino, stat.st_mode


class UpdateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desktop = cls.enterClassContext(Desktop())
        cls.server = UpdateServer().start()
        cls.addClassCleanup(cls.server.stop)
        release_folder = cls.desktop.dir / "release"
        release_folder.mkdir()
        cls.release_file = release_folder / "korvenwyld-desktop"
        cls.release_file.write_bytes(b"#!/bin/sh\necho 'an unsigned release'\n")
        cls.other_key = minisign_signature(release_folder, cls.release_file)

    def launch_installed_copy(self, name):
        """Starts a copy of the program from a folder of its own, so that what an update might replace
        is never the build's own file; its temporary files go to a folder of their own too."""
        self.install_folder = self.desktop.dir / f"install-{name}"
        self.tmp = self.desktop.dir / f"tmp-{name}"
        self.install_folder.mkdir()
        self.tmp.mkdir()
        self.copy = self.install_folder / "korvenwyld-desktop"
        shutil.copy2(PROGRAM, self.copy)
        self.before = fingerprint(self.copy)
        return self.desktop.launch(binary=str(self.copy), extra_env={"TMPDIR": str(self.tmp)})

    def expect_installed_copy_untouched(self):
        self.assertEqual(fingerprint(self.copy), self.before)
        self.assertEqual(sorted(p.name for p in self.install_folder.iterdir()), ["korvenwyld-desktop"])

    def test_a_release_not_signed_by_the_release_key_is_downloaded_but_never_installed(self):
        cases = [("signed by another key", self.other_key),
                 ("signed by another key, claiming the release key's id", claiming_release_key_id(self.other_key))]
        for n, (name, signature) in enumerate(cases):
            with self.subTest(name):
                self.server.publish(self.release_file.read_bytes(), signature)
                launched = time.monotonic()
                program = self.launch_installed_copy(n)
                self.desktop.wait_window(TITLE)
                shown = time.monotonic()

                checked = self.server.wait_served(MANIFEST_PATH, timeout=CHECK_DELAY + TIMEOUT)
                self.assertGreaterEqual(checked - launched, CHECK_DELAY)
                # The check starts at the end of the setup step, which creates the main window.
                self.assertLess(checked - shown, CHECK_DELAY + 5)
                # The download goes to a private folder, which goes once the release is refused.
                wait_for(lambda: download_folders(self.tmp), what="the download under way")
                self.server.finish_release.set()
                self.server.wait_served(RELEASE_PATH)
                wait_for(lambda: not download_folders(self.tmp), what="the end of the update attempt")

                self.expect_installed_copy_untouched()
                self.assertTrue(program.running())
                self.assertEqual(program.stderr(), "")
                self.assertEqual((self.server.count(MANIFEST_PATH), self.server.count(RELEASE_PATH)), (1, 1))

                self.assertEqual(program.quit_from_tray(), 0)
                self.assertEqual(program.stderr(), "")
                self.expect_installed_copy_untouched()

    def test_quitting_during_the_download_leaves_neither_the_download_nor_a_changed_program(self):
        # Large enough that a partial download left in the temporary folder would matter.
        self.server.publish(b"#" * (8 << 20), self.other_key)
        self.addCleanup(self.server.finish_release.set)
        program = self.launch_installed_copy("quit")
        wait_for(lambda: download_folders(self.tmp), timeout=CHECK_DELAY + TIMEOUT, what="the download under way")

        self.assertEqual(program.quit_from_tray(), 0)
        self.assertEqual(download_folders(self.tmp), [])
        self.expect_installed_copy_untouched()
        self.assertEqual(program.stderr(), "")


if __name__ == "__main__":
    unittest.main()
