#!/usr/bin/python3
"""Tells when a pointer grab takes the pointer away from a window, as a window manager's move does.

watch_pointer_grab.py WINDOW: watches the window (an X window id) for a LeaveNotify of mode
NotifyGrab, prints "ready" once it watches and "grabbed" when the grab comes, then ends. It only
listens: a grab of its own would race the window manager for the pointer.
"""

import ctypes
import ctypes.util
import sys

LEAVE_NOTIFY = 8
LEAVE_WINDOW_MASK = 1 << 5
NOTIFY_GRAB = 1


class XCrossingEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("root", ctypes.c_ulong),
                ("subwindow", ctypes.c_ulong), ("time", ctypes.c_ulong), ("x", ctypes.c_int),
                ("y", ctypes.c_int), ("x_root", ctypes.c_int), ("y_root", ctypes.c_int),
                ("mode", ctypes.c_int), ("detail", ctypes.c_int), ("same_screen", ctypes.c_int),
                ("focus", ctypes.c_int), ("state", ctypes.c_uint)]


class XEvent(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("xcrossing", XCrossingEvent), ("pad", ctypes.c_long * 24)]


def main():
    window = int(sys.argv[1], 0)
    x = ctypes.CDLL(ctypes.util.find_library("X11"))
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
    x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
    x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(XEvent)]

    display = x.XOpenDisplay(None)
    if not display:
        print("no display", file=sys.stderr)
        return 1
    x.XSelectInput(display, window, LEAVE_WINDOW_MASK)
    x.XSync(display, 0)
    print("ready", flush=True)
    event = XEvent()
    while True:
        x.XNextEvent(display, ctypes.byref(event))
        if event.type == LEAVE_NOTIFY and event.xcrossing.mode == NOTIFY_GRAB:
            print("grabbed", flush=True)
            return 0


if __name__ == "__main__":
    sys.exit(main())
