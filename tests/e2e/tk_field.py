#!/usr/bin/env python3
"""A Tk text field for the X11 end-to-end tests, with the contract of quillo_test_field.

One Text widget in a window with a known class and title. It takes the input focus itself
(there may be no window manager), says "ready" on stdout once focused, and on SIGUSR1 writes
exactly what the widget holds to the output file (through a rename, so a reader never sees
half of it). Each focus-out appends a line to FILE.events.

    tk_field.py --class NAME --title TITLE --out FILE

Tk reads keys through Xlib's own lookup, not GTK's input methods, and composes dead keys
its own way: a second kind of application for the same tests.
"""

import argparse
import os
import signal
import sys
import tkinter


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--class", dest="cls", default="QuilloTkField")
    parser.add_argument("--title", default="Quillo Tk field")
    parser.add_argument("--out", required=True)
    args = parser.parse_args()

    root = tkinter.Tk(className=args.cls)
    root.title(args.title)
    root.geometry("600x300+0+0")
    text = tkinter.Text(root, undo=False, wrap="char")
    text.pack(fill="both", expand=True)

    wanted = {"dump": False}
    announced = {"done": False}

    def dump():
        # "end-1c": the widget always keeps one line end of its own after the text.
        data = text.get("1.0", "end-1c").encode("utf-8")
        tmp = args.out + ".tmp"
        with open(tmp, "wb") as f:
            f.write(data)
        os.rename(tmp, args.out)

    def on_focus_in(_event):
        if not announced["done"]:
            announced["done"] = True
            print("ready", flush=True)

    def on_focus_out(_event):
        with open(args.out + ".events", "a") as f:
            f.write("focus-out\n")

    def on_map(_event):
        # Without a window manager nobody gives the new window the focus.
        text.focus_force()

    # A Python signal handler runs only between bytecodes: the poll gives it the chance,
    # and the dump runs from the loop, not inside the handler.
    def poll():
        if wanted["dump"]:
            wanted["dump"] = False
            dump()
        root.after(5, poll)

    signal.signal(signal.SIGUSR1, lambda *_: wanted.__setitem__("dump", True))
    signal.signal(signal.SIGTERM, lambda *_: root.after(0, root.destroy))
    text.bind("<FocusIn>", on_focus_in)
    text.bind("<FocusOut>", on_focus_out)
    root.bind("<Map>", on_map)
    root.after(5, poll)
    text.focus_set()
    root.mainloop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
