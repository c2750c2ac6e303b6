#!/usr/bin/python3
"""Another X client that holds a global key combination, the way a desktop's own shortcut does.

grab_hotkey.py [KEYSYM]: grabs Control+Shift+KEYSYM (default F) on the root window, with and
without Caps Lock and Num Lock, prints "ready" once the X server has accepted every grab (or
"refused" and ends with 1), and keeps the grabs until its standard input closes.
"""

import ctypes
import ctypes.util
import sys

SHIFT_MASK, LOCK_MASK, CONTROL_MASK, MOD2_MASK = 1, 2, 4, 16
GRAB_MODE_ASYNC = 1


class XErrorEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("display", ctypes.c_void_p), ("resourceid", ctypes.c_ulong),
                ("serial", ctypes.c_ulong), ("error_code", ctypes.c_ubyte), ("request_code", ctypes.c_ubyte),
                ("minor_code", ctypes.c_ubyte)]


ERROR_HANDLER = ctypes.CFUNCTYPE(ctypes.c_int, ctypes.c_void_p, ctypes.POINTER(XErrorEvent))


def main():
    keysym_name = sys.argv[1] if len(sys.argv) > 1 else "F"
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XDefaultRootWindow.restype = ctypes.c_ulong
    x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x.XStringToKeysym.restype = ctypes.c_ulong
    x.XStringToKeysym.argtypes = [ctypes.c_char_p]
    x.XKeysymToKeycode.restype = ctypes.c_ubyte
    x.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
    x.XGrabKey.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_uint, ctypes.c_ulong, ctypes.c_int,
                           ctypes.c_int, ctypes.c_int]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XSetErrorHandler.argtypes = [ERROR_HANDLER]

    display = x.XOpenDisplay(None)
    if not display:
        print("no display", file=sys.stderr)
        return 1
    errors = []
    handler = ERROR_HANDLER(lambda _display, event: errors.append(event.contents.error_code) or 0)
    x.XSetErrorHandler(handler)
    root = x.XDefaultRootWindow(display)
    keycode = x.XKeysymToKeycode(display, x.XStringToKeysym(keysym_name.encode()))
    for extra in (0, LOCK_MASK, MOD2_MASK, LOCK_MASK | MOD2_MASK):
        x.XGrabKey(display, keycode, CONTROL_MASK | SHIFT_MASK | extra, root, 1, GRAB_MODE_ASYNC, GRAB_MODE_ASYNC)
    x.XSync(display, 0)
    print("refused" if errors else "ready", flush=True)
    if errors:
        return 1
    sys.stdin.read()
    return 0


if __name__ == "__main__":
    sys.exit(main())
