#!/usr/bin/env python3
"""Another X client that grabs Super+<key> on the root window (as a hot key tool
would), prints "grabbed" (or "error <code>") and keeps the grab until stdin closes."""
import sys

from Xlib import X, XK, display
from Xlib.error import CatchError

screen = display.Display()
root = screen.screen().root
keycode = screen.keysym_to_keycode(XK.string_to_keysym(sys.argv[1]))
trap = CatchError()
root.grab_key(keycode, X.Mod4Mask, True, X.GrabModeAsync, X.GrabModeAsync, onerror=trap)
screen.sync()
error = trap.get_error()
print("grabbed" if error is None else f"error {error.code}", flush=True)
sys.stdin.read()
screen.close()
