"""A window in the top right corner of the screen whose button drags the given files as one
text/uri-list, as a file manager would.

  /usr/bin/python3 drag_source.py FILE...

A FILE that holds "://" is a URI and goes into the list as it is (a network folder's file, a link).

Prints READY once the window is on the screen, then a line for each step of a drag, for the driver to
wait on: BEGIN when a drag starts, ACTION <n> whenever the window under the pointer answers it with
another action (GdkDragAction; 0 is a refusal), ASKED when a target asks for the files, END when the
drag is over (dropped, or refused and its icon back home). Ends when it is killed.
"""

import os
import sys

# Names are bytes: taken as such, and out of the way of Gdk, which reads the arguments as text.
PATHS = [os.fsencode(argument) for argument in sys.argv[1:]]
del sys.argv[1:]

import gi  # noqa: E402

gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

SIZE = (200, 100)
# Away from the top left corner and the middle, where the windows under test open.
MARGIN = 20


def main():
    uris = [path.decode() if b"://" in path else GLib.filename_to_uri(path, None) for path in PATHS]

    window = Gtk.Window(title="drag source")
    window.set_default_size(*SIZE)
    window.move(window.get_screen().get_width() - SIZE[0] - MARGIN, MARGIN)
    button = Gtk.Button(label="Drag me")
    button.drag_source_set(Gdk.ModifierType.BUTTON1_MASK, [Gtk.TargetEntry.new("text/uri-list", 0, 0)],
                           Gdk.DragAction.COPY)
    button.connect("drag-begin", begun)
    button.connect("drag-data-get", lambda _w, _c, data, _i, _t: (data.set_uris(uris), say("ASKED")))
    button.connect("drag-end", lambda _w, _c: say("END"))
    window.connect("destroy", Gtk.main_quit)
    window.connect("map-event", lambda _w, _e: say("READY"))
    window.add(button)
    window.show_all()
    Gtk.main()


def say(line):
    print(line, flush=True)


def begun(_widget, context):
    say("BEGIN")
    context.connect("action-changed", lambda _c, action: say(f"ACTION {int(action)}"))


if __name__ == "__main__":
    main()
