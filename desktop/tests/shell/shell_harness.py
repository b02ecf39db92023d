"""Running the real shell for its tests: a copy of the program beside a backend, its consoles, the
stand-in's record, and the window and dialogs as the X server and the accessibility bus show them.

Meant to run under support/run_gui_test, which gives the process its own X display, session bus and
temporary HOME and XDG folders, with Debian's /usr/bin/python3 (python3-xlib and the Atspi bindings).
"""

import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from Xlib import X, display

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "support"))
from gui_support import (IDENTIFIER, PRODUCT_NAME, accessible_programs, alerts, process_stats,  # noqa: E402,F401
                         wait_until, with_accessibility)
# The tests take these from here.
from gui_support import (click_control, environment_of, process_alive, processes_running, screenshot,  # noqa: E402,F401
                         send_close_request, startup_id_of)
SHELL_BIN = os.environ.get("NEMBREL_SHELL_BIN", "")
BACKEND_BIN = os.environ.get("NEMBREL_BACKEND_BIN", "")
STANDIN = os.path.join(HERE, "standin_backend.py")
TITLE = PRODUCT_NAME


class Bundle:
    """A copy of the shell in a folder of its own, with a backend program beside it.

    backend: "standin" (the scriptable stand-in), "real" (the built backend) or None (nothing).
    """

    def __init__(self, backend="standin", script=None):
        # <root>/bin holds the programs, so <root>/lib is the installed layout's lib folder beside it.
        self.root = tempfile.mkdtemp(prefix="nembrel-shell-", dir=os.environ.get("NEMBREL_GUI_TMP"))
        self.dir = os.path.join(self.root, "bin")
        os.mkdir(self.dir)
        self.shell = os.path.join(self.dir, "halvex-nembrel-desktop")
        shutil.copy2(SHELL_BIN, self.shell)
        self.backend = os.path.join(self.dir, "halvex-media-backend")
        if backend == "standin":
            shutil.copy2(STANDIN, self.backend)
        elif backend == "real":
            shutil.copy2(BACKEND_BIN, self.backend)
        self.record = os.path.join(self.root, "record.jsonl")
        self.script_path = os.path.join(self.root, "script.json")
        self.set_script(script or {})

    def set_script(self, script):
        with open(self.script_path, "w", encoding="utf-8") as out:
            json.dump(dict(script, record=self.record), out)

    def records(self, event=None):
        try:
            with open(self.record, encoding="utf-8") as source:
                lines = [json.loads(line) for line in source if line.strip()]
        except FileNotFoundError:
            return []
        return [line for line in lines if event is None or line["event"] == event]

    def wait_record(self, event, timeout, count=1, details=None):
        """The `count`th record of `event` once the stand-in has written it."""
        found = wait_until(lambda: len(self.records(event)) >= count and self.records(event), timeout,
                           what=f"{count} stand-in record(s) {event!r}", details=details)
        return found[count - 1]

    def remove(self):
        shutil.rmtree(self.root, ignore_errors=True)


class Shell:
    """One run of the shell copy of `bundle`, in a process group of its own, its consoles collected."""

    def __init__(self, bundle, env=None, cwd=None, stdout=subprocess.PIPE, accessible=False, own_bus=False):
        full_env = dict(os.environ, NEMBREL_STANDIN_SCRIPT=bundle.script_path)
        if accessible:
            # The dialogs' texts and buttons are read through the accessibility bus.
            full_env = with_accessibility(full_env)
        for key, value in (env or {}).items():
            if value is None:
                full_env.pop(key, None)
            else:
                full_env[key] = value
        self.bundle = bundle
        self.started = time.monotonic()
        # own_bus: a session bus of its own, so this copy is no second start of another one.
        command = ["dbus-run-session", "--", bundle.shell] if own_bus else [bundle.shell]
        self.process = subprocess.Popen(command, env=full_env, cwd=cwd or bundle.dir,
                                        stdin=subprocess.DEVNULL, stdout=stdout,
                                        stderr=subprocess.PIPE, start_new_session=True)
        self.out = bytearray()
        self.err = bytearray()
        self._readers = []
        for stream, sink in ((self.process.stdout, self.out), (self.process.stderr, self.err)):
            if stream is not None:
                reader = threading.Thread(target=self._collect, args=(stream, sink), daemon=True)
                reader.start()
                self._readers.append(reader)

    @staticmethod
    def _collect(stream, sink):
        for chunk in iter(lambda: stream.read1(65536), b""):
            sink.extend(chunk)

    @property
    def pid(self):
        """The shell program's own pid (below dbus-run-session when it has a bus of its own)."""
        if self.process.args[0] != "dbus-run-session":
            return self.process.pid
        shells = [pid for pid, name in children(self.process.pid) if name.startswith("halvex-nembrel")]
        return shells[0] if shells else None

    def wait(self, timeout):
        try:
            code = self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            return None
        for reader in self._readers:
            reader.join(5)
        return code

    def stop(self):
        """Ends whatever this run left behind: the shell, its web processes and the backend."""
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(10)
        for record in self.bundle.records("start"):
            kill_quietly(record["pid"])
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


def kill_quietly(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def children(pid):
    """(pid, command name) of the processes whose parent is `pid`."""
    return [(child, name) for child, name, state, parent in process_stats()
            if parent == pid and state not in ("Z", "X")]


# --- the X server's view -------------------------------------------------------------------------

class Screen:
    """Top-level windows of the display, as a window manager or a user would find them."""

    def __init__(self):
        self.display = display.Display()
        self.root = self.display.screen().root
        self.atoms = {name: self.display.intern_atom(name) for name in (
            "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_STATE", "WM_STATE",
            "_NET_ACTIVE_WINDOW")}

    def _property(self, window, name, kind=X.AnyPropertyType):
        try:
            reply = window.get_full_property(self.atoms[name], kind)
        except Exception:  # a window that went away between listing and asking
            return None
        return reply.value if reply else None

    def _clients(self, window):
        """Windows with a WM_STATE below `window` (the client windows when a manager reparents)."""
        try:
            children = window.query_tree().children
        except Exception:
            return []
        found = []
        for child in children:
            if self._property(child, "_NET_WM_PID") is not None:
                found.append(child)
            else:
                found.extend(self._clients(child))
        return found

    def windows(self, pid=None):
        """(window, title, is_dialog, mapped) of every application window, optionally of one pid."""
        self.display.sync()
        result = []
        for window in self._clients(self.root):
            owner = self._property(window, "_NET_WM_PID")
            if pid is not None and (owner is None or owner[0] != pid):
                continue
            name = self._property(window, "_NET_WM_NAME", self.atoms["UTF8_STRING"])
            title = name.decode("utf-8", "replace") if isinstance(name, bytes) else (name or "")
            types = self._property(window, "_NET_WM_WINDOW_TYPE") or []
            try:
                mapped = window.get_attributes().map_state == X.IsViewable
            except Exception:
                continue
            result.append((window, title, self.atoms["_NET_WM_WINDOW_TYPE_DIALOG"] in types, mapped))
        return result

    def main_window(self, pid):
        for window, title, is_dialog, mapped in self.windows(pid):
            if title == TITLE and not is_dialog and mapped:
                return window
        return None

    def dialogs(self, pid):
        return [w for w, title, is_dialog, mapped in self.windows(pid) if is_dialog and mapped]

    def inner_size(self, window):
        geometry = window.get_geometry()
        return geometry.width, geometry.height

    def active_window(self):
        value = self._property(self.root, "_NET_ACTIVE_WINDOW")
        return value[0] if value else None


def painted(window):
    """True once the window shows more than its blank background (the page has drawn)."""
    shot = subprocess.run(["import", "-window", str(window.id), "png:-"], capture_output=True, timeout=30)
    if shot.returncode != 0:
        return False
    colours = subprocess.run(["identify", "-format", "%k", "png:-"], input=shot.stdout,
                             capture_output=True, timeout=30)
    return colours.returncode == 0 and int(colours.stdout or b"0") > 16


class ShellTestCase(unittest.TestCase):
    """Cleans up every shell run and bundle that a test made."""

    def setUp(self):
        self.screen = Screen()
        self._runs = []
        self._bundles = []

    def tearDown(self):
        for run in self._runs:
            run.stop()
        for bundle in self._bundles:
            bundle.remove()

    def bundle(self, backend="standin", script=None):
        made = Bundle(backend, script)
        self._bundles.append(made)
        return made

    def start(self, bundle, **kwargs):
        run = Shell(bundle, **kwargs)
        self._runs.append(run)
        return run

    def wait_main_window(self, run, timeout=20):
        return wait_until(lambda: self.screen.main_window(run.pid), timeout, interval=0.1, what="the window",
                          details=lambda: "stderr:\n" + self.stderr_text(run))

    def wait_painted(self, window, timeout=20):
        wait_until(lambda: painted(window), timeout, interval=0.2, what="the page to draw")

    def wait_alert(self, run, timeout=20):
        def seen():
            # Whether the dialog is missing or only missing from the accessibility bus.
            return (f"shell running: {run.process.poll() is None}; dialogs on the display: "
                    f"{len(self.screen.dialogs(run.pid))}; on the accessibility bus: {accessible_programs()}\n"
                    "stderr:\n" + self.stderr_text(run))
        return wait_until(lambda: alerts(run.pid), timeout, interval=0.2, what="a dialog", details=seen)

    def stderr_text(self, run):
        return run.err.decode("utf-8", "replace")
