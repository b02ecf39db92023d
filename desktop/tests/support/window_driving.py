"""Driving the shell's window as a user would, for the tests that run the whole program: waiting, the
pointer and keyboard through xdotool, the native file dialog, a drag of files from another program, the
backend's JSON, and /proc.

The installed-application tests, the page's test inside the shell and the shell's own tests import it,
so the page's control positions and the /proc readers are written down once.
"""

import json
import os
import subprocess
import time
import urllib.request

# A window of another program that drags files onto ours, as a file manager would.
DRAG_SOURCE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "app", "drag_source.py")

# Where the page's controls sit in the 1100 x 640 window, in pixels from its top left corner.
KEY_FIELD = (270, 140)
DROP_ZONE = (550, 230)


def wait_until(predicate, timeout=60, interval=0.2, what="condition"):
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out after {timeout} s waiting for {what}")
        time.sleep(interval)


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True, text=True).stdout.strip()


def get_json(url):
    with urllib.request.urlopen(url, timeout=10) as reply:
        return json.loads(reply.read())


def visible_windows():
    return set(subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                              capture_output=True, text=True).stdout.split())


def process_stats():
    """(pid, command name, state letter, parent pid) of each process /proc lists just now."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", encoding="utf-8", errors="replace") as stat:
                text = stat.read()
        except OSError:
            continue
        fields = text[text.rindex(")") + 2:].split()
        yield int(entry), text[text.index("(") + 1:text.rindex(")")], fields[0], int(fields[1])


def process_alive(pid):
    """True while `pid` runs; an ended process that nobody reaped counts as gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] not in ("Z", "X")
    except FileNotFoundError:
        return False


def environment_of(pid):
    with open(f"/proc/{pid}/environ", "rb") as source:
        pairs = [item.split(b"=", 1) for item in source.read().split(b"\0") if b"=" in item]
    return {key.decode(): value.decode("utf-8", "replace") for key, value in pairs}


def window_centre(window):
    geometry = dict(line.split("=", 1) for line in xdotool("getwindowgeometry", "--shell", window).split())
    return (int(geometry["X"]) + int(geometry["WIDTH"]) // 2, int(geometry["Y"]) + int(geometry["HEIGHT"]) // 2)


class WindowInput:
    """Pointer and keyboard on the run's window (`self.window`, an X window id as xdotool prints it)."""

    # Seconds the file dialog may take to appear and to close again.
    dialog_timeout = 20

    def click(self, point):
        xdotool("windowactivate", "--sync", self.window)
        xdotool("mousemove", "--window", self.window, point[0], point[1], "click", 1)
        time.sleep(0.3)

    @staticmethod
    def keys(*names):
        for name in names:
            xdotool("key", "--clearmodifiers", name)
            time.sleep(0.15)

    @staticmethod
    def type(text):
        xdotool("type", "--delay", 30, text)

    def choose_in_dialog(self, path, opener=DROP_ZONE):
        """Opens the native file dialog from `opener`, types `path` into its location and confirms it."""
        before = visible_windows()
        self.click(opener)
        dialog = wait_until(lambda: visible_windows() - before - {self.window}, self.dialog_timeout,
                            what="the file dialog")
        xdotool("windowactivate", "--sync", sorted(dialog)[0])
        time.sleep(0.5)
        self.keys("ctrl+l")
        self.type(path)
        time.sleep(0.3)
        self.keys("Return")
        wait_until(lambda: not visible_windows() & dialog, self.dialog_timeout, what="the dialog to close")
        time.sleep(0.5)

    def drop(self, paths):
        """Drags `paths` from a window of another program onto the page and lets go there."""
        source = subprocess.Popen(["/usr/bin/python3", DRAG_SOURCE, "1150", "60", *paths], stdout=subprocess.PIPE,
                                  text=True)
        try:
            if source.stdout.readline().strip() != "READY":
                raise AssertionError("the drag source did not start")
            handle = wait_until(lambda: xdotool("search", "--onlyvisible", "--name", "^drag source$"), 10,
                                what="the drag source's window").split()[0]
            time.sleep(0.5)
            (start_x, start_y), (end_x, end_y) = window_centre(handle), window_centre(self.window)
            xdotool("mousemove", "--sync", start_x, start_y)
            xdotool("mousedown", 1)
            steps = 30
            for step in range(1, steps + 1):
                xdotool("mousemove", start_x + (end_x - start_x) * step // steps,
                        start_y + (end_y - start_y) * step // steps)
                time.sleep(0.04)
            time.sleep(0.3)
            xdotool("mouseup", 1)
            time.sleep(0.8)
        finally:
            source.kill()
            source.wait()
            source.stdout.close()
