#!/usr/bin/python3
"""Types into the search box of the plug-in's window with real key events (XTEST, as a keyboard
would make them) and reads back, for each key, the paint that showed its search: the page built
with VITE_KEYSTROKE_TIMINGS=1 reports every keystroke through "pageTimings", and the plug-in writes
each report into its diagnostic log. Run by keystroke-window.sh, which opens the window.

  keystroke-window.py LOG [--query "synth layer"] [--rounds 3] [--click X,Y]

For each key: the wall-clock time just before the key went to the X server, and the page's
wall-clock time of the paint after its search (key -> paint); the page's own part (its first key
handler -> paint). Prints every key, then medians and maxima for the letters typed, the letters
deleted, and all of them.
"""
import argparse
import ctypes
import json
import os
import statistics
import sys
import time

parser = argparse.ArgumentParser()
parser.add_argument("log")
parser.add_argument("--query", default="synth layer")
parser.add_argument("--rounds", type=int, default=3)
parser.add_argument("--click", default="110,26", help="where the search box is on the screen")
parser.add_argument("--pause", type=float, default=0.15, help="seconds between a paint and the next key")
args = parser.parse_args()

x11 = ctypes.CDLL("libX11.so.6")
xtst = ctypes.CDLL("libXtst.so.6")
x11.XOpenDisplay.restype = ctypes.c_void_p
x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
x11.XStringToKeysym.restype = ctypes.c_ulong
x11.XStringToKeysym.argtypes = [ctypes.c_char_p]
x11.XKeysymToKeycode.restype = ctypes.c_ubyte
x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
x11.XFlush.argtypes = [ctypes.c_void_p]
x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
for name in ("XTestFakeKeyEvent", "XTestFakeButtonEvent"):
    getattr(xtst, name).argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
xtst.XTestFakeMotionEvent.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]

display = x11.XOpenDisplay(None)
if not display:
    sys.exit("no X display: " + os.environ.get("DISPLAY", "(DISPLAY unset)"))

PATIENCE = 30.0  # seconds for anything the window does; far beyond any keystroke


def log_size():
    return os.path.getsize(args.log)


def lines_since(offset):
    with open(args.log, "rb") as f:
        f.seek(offset)
        return f.read().decode("utf-8", "replace").splitlines()


def wait_for(predicate, what, patience=PATIENCE):
    """Polls the log until predicate(lines) gives something; the log is flushed every 100 ms."""
    end = time.monotonic() + patience
    while time.monotonic() < end:
        found = predicate()
        if found:
            return found
        time.sleep(0.005)
    sys.exit("gave up after %.0f s waiting for %s" % (patience, what))


def keystroke_reports(offset):
    reports = []
    for line in lines_since(offset):
        marker = "not three numbers: "
        if '"keystroke"' in line and marker in line:
            reports.append(json.loads(line.split(marker, 1)[1])["keystroke"])
    return reports


def click(x, y):
    xtst.XTestFakeMotionEvent(display, -1, x, y, 0)
    xtst.XTestFakeButtonEvent(display, 1, 1, 0)
    xtst.XTestFakeButtonEvent(display, 1, 0, 0)
    x11.XSync(display, 0)


def keycode(char):
    name = {" ": "space", "\b": "BackSpace"}.get(char, char)
    code = x11.XKeysymToKeycode(display, x11.XStringToKeysym(name.encode()))
    if not code:
        sys.exit("no key for %r" % char)
    return code


def press(char):
    """Sends one key and gives its report, with the wall-clock time it was sent."""
    code = keycode(char)
    offset = log_size()
    sent = time.time() * 1000.0
    xtst.XTestFakeKeyEvent(display, code, 1, 0)
    x11.XFlush(display)
    xtst.XTestFakeKeyEvent(display, code, 0, 0)
    x11.XFlush(display)
    report = wait_for(lambda: keystroke_reports(offset), "the report of key %r" % char)[0]
    report["keyToPaint"] = report["paintedAt"] - sent
    return report


# The page takes keys once its search box is clicked (the plug-in forwards them while the page
# reports a focused text field).
x, y = (int(v) for v in args.click.split(","))
offset = log_size()
click(x, y)
wait_for(lambda: any("textInputFocused=true" in l for l in lines_since(offset)), "the search box's focus")

# A search that finds nothing shows its empty state only once the clips are searchable.
zs = 0
end = time.monotonic() + PATIENCE
while True:
    zs += 1
    if press("z")["shown"] == "no-results":
        break
    if time.monotonic() > end:
        sys.exit("the search never found nothing: the clips did not become searchable")
for _ in range(zs):
    press("\b")
time.sleep(args.pause)

typed, deleted = [], []
load_before = open("/proc/loadavg").read().split()[:3]
print("round key   key->paint  handler->paint (->rendered, ->frame; search)  shown")
for round_ in range(1, args.rounds + 1):
    steps = [(c, typed) for c in args.query] + [("\b", deleted) for _ in args.query]
    for char, into in steps:
        r = press(char)
        into.append(r)
        print("%5d %-5s %8.1f ms %11.1f ms (%5.1f, %5.1f; %5.1f)   %s"
              % (round_, repr(char)[1:-1], r["keyToPaint"], r["fromHandler"], r.get("toRendered", -1), r.get("toFrame", -1), r.get("search", -1), r["shown"]))
        time.sleep(args.pause)
load_after = open("/proc/loadavg").read().split()[:3]


def summary(name, reports):
    k = [r["keyToPaint"] for r in reports]
    h = [r["fromHandler"] for r in reports]
    t = [r.get("toRendered", -1) for r in reports]
    s = [r.get("search", -1) for r in reports]
    print("%-8s %3d keys  key->paint median %5.1f ms, max %5.1f ms; handler->paint median %5.1f ms, max %5.1f ms;"
          " handler->rendered median %5.1f ms, of it the search %5.1f ms"
          % (name, len(k), statistics.median(k), max(k), statistics.median(h), max(h), statistics.median(t), statistics.median(s)))


print("query %r, %d rounds; load average before %s, after %s" % (args.query, args.rounds, " ".join(load_before), " ".join(load_after)))
summary("typed", typed)
summary("deleted", deleted)
summary("all", typed + deleted)
