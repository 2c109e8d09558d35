#!/usr/bin/python3
"""Which audio files the window's web view (WebKitGTK + GStreamer) plays.

Usage: xvfb-run -a /usr/bin/python3 tools/webview-audio-probe.py FILE...
Each file is given to an <audio> element (muted, autoplay allowed); it counts as playing when its time
advances past 0.5 s, as failing on an error event or when nothing happens within 10 s. Prints one line per
file: "<ffprobe codec name>\t<file>\tplays|fails|timeout", and decides nothing by canPlayType.
"""
import json
import pathlib
import subprocess
import sys

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("WebKit2", "4.1")
from gi.repository import GLib, Gtk, WebKit2  # noqa: E402

PAGE = """<!doctype html><html><body><script>
const files = %s;
const results = [];
function next(i) {
  if (i >= files.length) { window.webkit.messageHandlers.done.postMessage(JSON.stringify(results)); return; }
  const a = document.createElement('audio');
  a.muted = true; a.preload = 'auto';
  let settled = false;
  const settle = (r) => { if (settled) return; settled = true; results.push([files[i], r]);
                          a.pause(); a.removeAttribute('src'); a.load(); a.remove(); setTimeout(() => next(i + 1), 50); };
  a.addEventListener('error', () => settle('fails'));
  a.addEventListener('timeupdate', () => { if (a.currentTime > 0.5) settle('plays'); });
  setTimeout(() => settle('timeout'), 10000);
  document.body.appendChild(a);
  a.src = files[i];
  a.play().catch(() => {});
}
next(0);
</script></body></html>"""


def codec_of(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                          "stream=codec_name", "-of", "csv=p=0", path], capture_output=True, text=True)
    return out.stdout.strip() or "?"


def main():
    files = [str(pathlib.Path(f).resolve()) for f in sys.argv[1:]]
    uris = [pathlib.Path(f).as_uri() for f in files]
    manager = WebKit2.UserContentManager()
    manager.register_script_message_handler("done")
    view = WebKit2.WebView.new_with_user_content_manager(manager)
    view.get_settings().set_property("enable-media", True)
    win = Gtk.Window()
    win.add(view)
    win.show_all()

    def done(_m, result):
        value = result.get_js_value().to_string()
        for uri, verdict in json.loads(value):
            f = files[uris.index(uri)]
            print(f"{codec_of(f)}\t{f}\t{verdict}", flush=True)
        Gtk.main_quit()

    manager.connect("script-message-received::done", done)
    view.load_html(PAGE % json.dumps(uris), "file:///")
    GLib.timeout_add_seconds(30 + 12 * len(files), Gtk.main_quit)
    Gtk.main()


if __name__ == "__main__":
    main()
