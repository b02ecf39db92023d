"""Driving the shell's window as a user would, for the tests that run the whole program: waiting, the
pointer and keyboard through xdotool, the native file dialog, the backend's JSON, and /proc.

The installed-application tests, the page's test inside the shell and the shell's own tests import it,
so the page's control positions and the /proc readers are written down once.
"""

import json
import os
import subprocess
import time
import urllib.request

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
