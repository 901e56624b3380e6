#!/usr/bin/python3
"""Screenshots of the built page in WebKitGTK 4.1, the engine of the plug-in's window, at the
window's size (410 x 700). The page is loaded from URL (the test stand-in of the resource
provider: see webkit-shots.mjs, which starts it); each step runs a script in the page, waits for
a condition to hold (polled, with a ceiling) and saves a PNG.

Run under X (xvfb-run). Usage:
  webkit_shots.py URL OUT_DIR
"""
import json
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

url, out = sys.argv[1], sys.argv[2]

# (name, script run first, condition to wait for before the screenshot)
STEPS = [
    ("pack", "document.querySelector('.pack-row').click()",
     "document.querySelectorAll('.element-row svg.row-wave path[d^=\"M\"]').length >= 3"
     " && !!document.querySelector('.analysis-status')"),
    ("similar", "document.dispatchEvent(new KeyboardEvent('keydown', {key: 's', bubbles: true}))",
     "!!document.querySelector('.similar-header .similar-line')"
     " && document.querySelectorAll('.element-row svg.row-wave path[d^=\"M\"]').length >= 3"),
    ("searched", "(() => { const i = document.getElementById('search');"
     " const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set;"
     " set.call(i, 'drum'); i.dispatchEvent(new Event('input', {bubbles: true})); })()",
     "/ of the /.test(document.querySelector('.similar-line')?.textContent ?? '')"),
]
CEILING_MS = 20000
POLL_MS = 100

Gtk.init(None)
settings = WebKit2.Settings()
settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
view = WebKit2.WebView.new_with_settings(settings)
window = Gtk.Window()
window.set_default_size(410, 700)
window.add(view)
window.show_all()
failures = []


def evaluate(script, then):
    def done(obj, result):
        try:
            then(view.evaluate_javascript_finish(result).to_string())
        except GLib.Error as e:
            then("error: " + e.message)
    view.evaluate_javascript(script, -1, None, None, None, done)


def run(step, waited=0):
    if step == len(STEPS):
        print(json.dumps({"failures": failures}))
        Gtk.main_quit()
        return
    name, action, condition = STEPS[step]

    def check(value):
        if value == "true":
            # One more frame, so that what the condition saw has been painted.
            GLib.timeout_add(200, lambda: shoot(step))
        elif waited >= CEILING_MS:
            failures.append(f"{name}: not seen within {CEILING_MS} ms: {condition}")
            shoot(step)
        else:
            GLib.timeout_add(POLL_MS, lambda: run_wait(step, waited + POLL_MS))

    if waited == 0:
        evaluate(action + "; true", lambda _: evaluate(f"String({condition})", check))
    else:
        evaluate(f"String({condition})", check)


def run_wait(step, waited):
    run(step, waited)
    return False


def shoot(step):
    name = STEPS[step][0]

    def done(obj, result):
        surface = view.get_snapshot_finish(result)
        surface.write_to_png(f"{out}/webkit-{name}.png")
        print(f"saved {out}/webkit-{name}.png")
        run(step + 1)

    view.get_snapshot(WebKit2.SnapshotRegion.VISIBLE, WebKit2.SnapshotOptions.NONE, None, done)
    return False


def on_load(v, event):
    if event == WebKit2.LoadEvent.FINISHED:
        ready = "!!document.querySelector('.pack-row')"

        def wait_list(waited=0):
            def check(value):
                if value == "true":
                    run(0)
                elif waited >= CEILING_MS:
                    print(json.dumps({"failures": ["the pack list never showed"]}))
                    Gtk.main_quit()
                else:
                    GLib.timeout_add(POLL_MS, lambda: wait_list(waited + POLL_MS) and False)
            evaluate(f"String({ready})", check)
            return False
        wait_list()


view.connect("load-changed", on_load)
view.load_uri(url)
Gtk.main()
