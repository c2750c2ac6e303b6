#!/usr/bin/python3
"""A stand-in pkexec for the updater's tests.

The real pkexec is set-user-id root and has polkit ask the user. This one hands its arguments, and
what its standard input is, over the Unix socket that KORVENWYLD_TEST_ELEVATOR names to the test,
which runs them with the rights that pkexec would give; it ends with their exit code.
"""

import json
import os
import socket
import stat
import sys


def stdin_kind():
    try:
        status = os.fstat(0)
    except OSError:
        return "closed"
    if os.isatty(0):
        return "terminal"
    if stat.S_ISCHR(status.st_mode) and status.st_rdev == os.makedev(1, 3):
        return "null"
    return "other"


def main():
    request = json.dumps({"argv": sys.argv[1:], "stdin": stdin_kind()}).encode()
    with socket.socket(socket.AF_UNIX) as connection:
        connection.connect(os.environ["KORVENWYLD_TEST_ELEVATOR"])
        connection.sendall(request)
        connection.shutdown(socket.SHUT_WR)
        answer = b""
        while chunk := connection.recv(64):
            answer += chunk
    return int(answer)


if __name__ == "__main__":
    sys.exit(main())
