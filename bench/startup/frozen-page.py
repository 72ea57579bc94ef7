#!/usr/bin/python3
"""A bare WebKitGTK window whose page changes its text 1 s after it loads, in three runs: the page
stays; the page starts a navigation to a host that never answers; the same with the web context
swapping processes on cross-site navigations. Each run's text is read off the screen 3 s after
the load. While the navigation is pending the engine keeps showing the old text, unless the
navigation runs in a process of its own.

Run it where the production host is stalled, under the e2e harness as root:
  tests/e2e/run.sh --hold --done '^frozen-page done$' -- /usr/bin/python3 bench/startup/frozen-page.py
"""
import os
import subprocess
import sys
import tempfile

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import Gio, GLib, Gtk, WebKit2  # noqa: E402

PAGE = """<!doctype html><body style="font: 48px sans-serif">
<p id="text">Waiting</p>
<script>
setTimeout(() => { document.getElementById("text").textContent = "Changed"; }, 1000);
if (location.search === "?leave") {
  setTimeout(() => { location.assign("https://app.pelliward.com/"); }, 200);
}
</script>"""


def serve(request):
    body = PAGE.encode()
    request.finish(Gio.MemoryInputStream.new_from_data(body), len(body), "text/html")


def words_on_screen(work):
    shot, big = os.path.join(work, "shot.png"), os.path.join(work, "big.png")
    subprocess.run(["import", "-window", "root", shot], check=True)
    # The window's corner of the screen: it opens at the origin, where no window manager moves it.
    subprocess.run(["convert", shot, "-crop", "800x300+0+0", "-colorspace", "Gray", "-resize",
                    "300%", big], check=True)
    text = subprocess.run(["tesseract", big, "stdout"], capture_output=True, text=True,
                          env={**os.environ, "OMP_THREAD_LIMIT": "1"}).stdout
    return " ".join(text.split())


def run(work, query, swap):
    context = WebKit2.WebContext(process_swap_on_cross_site_navigation_enabled=swap)
    context.register_uri_scheme("demo", serve)
    window = Gtk.Window()
    window.set_default_size(800, 300)
    view = WebKit2.WebView(web_context=context)
    window.add(view)
    window.show_all()
    seen = {}

    def read_screen():
        seen["text"] = words_on_screen(work)
        Gtk.main_quit()
        return False

    def loaded(_view, event):
        if event == WebKit2.LoadEvent.FINISHED and "timer" not in seen:
            seen["timer"] = GLib.timeout_add(3000, read_screen)

    view.connect("load-changed", loaded)
    view.load_uri("demo://page/" + query)
    Gtk.main()
    window.destroy()
    return seen["text"]


def main():
    with tempfile.TemporaryDirectory() as work:
        for name, query, swap in (("page stays", "", False),
                                  ("navigation pending", "?leave", False),
                                  ("navigation pending, processes swapped", "?leave", True)):
            print(f"{name}: {run(work, query, swap)}", flush=True)
    report = os.environ.get("PELLIWARD_E2E_REPORT")
    if report:
        with open(report, "a", encoding="utf-8") as out:
            out.write("frozen-page done\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
