#!/usr/bin/python3
"""Loads the built interface in WebKitGTK 4.1 the way JUCE 8's Linux WebBrowserComponent does
(webkit_web_view_new_with_settings, so the default web context and its default website data
manager; a "juce" URI scheme answering like the plug-in's resource provider; a "__JUCE__"
script message handler) and reports what the page shows and what its localStorage keeps.

Run under X (xvfb-run). Usage:
  webkit_probe.py DIST_DIR LIBRARY_JSON write|read|write-and-kill
    write           load the page, store a value in localStorage, quit GTK normally
    write-and-kill  the same, but end the process with SIGKILL right after the write
    read            load the page and print what localStorage holds
"""
import json
import mimetypes
import os
import signal
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402

dist, library_path, mode = sys.argv[1], sys.argv[2], sys.argv[3]
library = open(library_path, "rb").read()
settings = json.dumps({"onboardingCompleted": True, "sidebarSide": "right", "theme": "dark",
                       "language": "en", "currentHostBpm": 120}).encode()
info = json.dumps({"abletonVersion": "unknown", "os": "Linux", "cpu": "x86_64",
                   "pluginVersion": "0.3.37", "sessionId": "probe", "hostPid": os.getpid()}).encode()


def answer(path):
    p = path[1:] if path.startswith("/") else path
    if p == "api/library.json":
        return library, "application/json"
    if p == "api/global-settings.json":
        return settings, "application/json"
    if p == "api/system-info.json":
        return info, "application/json"
    if p in ("", "index.html") or "." not in p:
        p = "index.html"
    full = os.path.normpath(os.path.join(dist, p))
    if not full.startswith(os.path.normpath(dist)) or not os.path.isfile(full):
        return None
    return open(full, "rb").read(), mimetypes.guess_type(full)[0] or "application/octet-stream"


def on_request(request):
    r = answer(request.get_path())
    if r is None:
        request.finish_error(GLib.Error.new_literal(Gio.io_error_quark(), "not found", Gio.IOErrorEnum.NOT_FOUND))
        return
    body, mime = r
    stream = Gio.MemoryInputStream.new_from_bytes(GLib.Bytes.new(body))
    request.finish(stream, len(body), mime)


Gtk.init(None)
web_settings = WebKit2.Settings()
web_settings.set_hardware_acceleration_policy(WebKit2.HardwareAccelerationPolicy.NEVER)
view = WebKit2.WebView.new_with_settings(web_settings)
manager = view.get_user_content_manager()
manager.register_script_message_handler("__JUCE__")
context = view.get_context()
context.register_uri_scheme("juce", on_request)
dm = context.get_website_data_manager()
print("prgname:", GLib.get_prgname())
print("ephemeral data manager:", dm.is_ephemeral())
print("base data directory:", dm.get_base_data_directory())

window = Gtk.Window()
window.set_default_size(410, 700)
window.add(view)
window.show_all()

SCRIPT = {
    "write": "localStorage.setItem('vokel.probe', String(Date.now())); "
             "JSON.stringify({rows: document.querySelectorAll('.pack-row').length, stored: localStorage.getItem('vokel.probe'), origin: location.origin})",
    "read": "JSON.stringify({rows: document.querySelectorAll('.pack-row').length, stored: localStorage.getItem('vokel.probe'), origin: location.origin})",
}
SCRIPT["write-and-kill"] = SCRIPT["write"]


def run_script():
    def done(obj, result):
        try:
            value = view.evaluate_javascript_finish(result)
            print("page:", value.to_string())
        except GLib.Error as e:
            print("script error:", e.message)
        if mode == "write-and-kill":
            os.kill(os.getpid(), signal.SIGKILL)
        GLib.timeout_add(1500 if mode == "write" else 10, Gtk.main_quit)

    view.evaluate_javascript(SCRIPT[mode], -1, None, None, None, done)
    return False


def on_load(v, event):
    if event == WebKit2.LoadEvent.FINISHED:
        GLib.timeout_add(1500, run_script)


view.connect("load-changed", on_load)
view.load_uri("juce://juce.backend/")
GLib.timeout_add(20000, Gtk.main_quit)
Gtk.main()
