"""The single-instance hand-over on a private session bus: a second start passes its arguments, working
directory and startup notification id to the running copy, ends its own startup notification and exits 0
before its setup; after the first copy ends, the next one owns the name again. Run through run_gui_test
with Debian's /usr/bin/python3; argument: the test application."""
import os
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "support"))
from gui_support import screenshot, startup_id_of, wait_until  # noqa: E402

import gi  # noqa: E402

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402
from Xlib import X, display  # noqa: E402

APP = sys.argv[1]
BUS_NAME = "com.halvex.nembrel.SingleInstance"
OBJECT_PATH = "/com/halvex/nembrel/SingleInstance"
# As a launcher makes them: the X server time of the user's click after "_TIME".
STARTUP_ID = "halvex-launcher-1234-test_TIME4242"


class StartupMessages:
    """The X startup-notification messages broadcast on the root window ("remove: ID=…" ends a launch's
    busy cursor), as a launcher watching for them receives them."""

    def __init__(self):
        self.display = display.Display()
        self.root = self.display.screen().root
        self.root.change_attributes(event_mask=X.PropertyChangeMask)
        self.begin = self.display.intern_atom("_NET_STARTUP_INFO_BEGIN")
        self.more = self.display.intern_atom("_NET_STARTUP_INFO")
        self.display.sync()
        self.parts = {}
        self.messages = []

    def received(self):
        """Every message complete so far, once the server has handled all that was sent before."""
        self.display.sync()
        while self.display.pending_events():
            event = self.display.next_event()
            if event.type != X.ClientMessage or event.client_type not in (self.begin, self.more):
                continue
            sender = event.window.id
            if event.client_type == self.begin:
                self.parts[sender] = b""
            text = self.parts.get(sender, b"") + bytes(event.data[1])
            if b"\0" in text:
                self.messages.append(text.split(b"\0", 1)[0].decode())
                self.parts.pop(sender, None)
            else:
                self.parts[sender] = text
        return self.messages

    def removed(self):
        """The ids of the launches whose notification a "remove" message ended."""
        return [fields.get("ID") for kind, fields in map(parse_startup_message, self.received()) if kind == "remove"]

    def close(self):
        self.display.close()


def parse_startup_message(message):
    """'remove: ID="a\\ b"' → ("remove", {"ID": "a b"}): values may be quoted, backslash escapes one."""
    kind, _, rest = message.partition(":")
    fields, key, value, quoted, escaped, in_value = {}, "", "", False, False, False
    for char in rest + " ":
        if not in_value:
            if char == "=":
                in_value = True
            elif char != " ":
                key += char
        elif escaped:
            value, escaped = value + char, False
        elif char == "\\":
            escaped = True
        elif char == '"':
            quoted = not quoted
        elif char == " " and not quoted:
            fields[key], key, value, in_value = value, "", "", False
        else:
            value += char
    return kind, fields


def startup_id_of_window(pid):
    """The _NET_STARTUP_ID of the visible window of `pid`, or None."""
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], capture_output=True,
                           text=True, timeout=30).stdout.split()
    return startup_id_of(found[0]) if found else None


class EarlierCopy:
    """A running copy of an earlier version on the bus: its object knows only ExecuteCallback (argv, cwd)."""

    XML = """<node><interface name="org.SingleInstance.DBus"><method name="ExecuteCallback">
      <arg type="as" name="argv" direction="in"/><arg type="s" name="cwd" direction="in"/>
      </method></interface></node>"""

    def __init__(self):
        self.calls = []
        self.context = GLib.MainContext.new()
        self.loop = GLib.MainLoop.new(self.context, False)
        ready = threading.Event()
        self.thread = threading.Thread(target=self._serve, args=(ready,), daemon=True)
        self.thread.start()
        if not ready.wait(10):
            raise AssertionError("the earlier copy did not take the bus name")

    def _serve(self, ready):
        self.context.push_thread_default()
        connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
        interface = Gio.DBusNodeInfo.new_for_xml(self.XML).interfaces[0]

        def on_call(_connection, _sender, _path, _interface, method, parameters, invocation):
            self.calls.append((method, parameters.unpack()))
            invocation.return_value(None)

        registration = connection.register_object(OBJECT_PATH, interface, on_call, None, None)
        owned = connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                     "RequestName", GLib.Variant("(su)", (BUS_NAME, 4)), None,
                                     Gio.DBusCallFlags.NONE, -1, None)
        if owned.unpack()[0] == 1:
            ready.set()
        self.loop.run()
        connection.unregister_object(registration)
        connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                             "ReleaseName", GLib.Variant("(s)", (BUS_NAME,)), None, Gio.DBusCallFlags.NONE, -1,
                             None)
        self.context.pop_thread_default()

    def close(self):
        self.context.invoke_full(GLib.PRIORITY_DEFAULT, lambda: self.loop.quit())
        self.thread.join(10)


def name_has_owner():
    out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/",
                          "org.freedesktop.DBus.NameHasOwner", f"string:{BUS_NAME}"],
                         capture_output=True, text=True, check=True).stdout
    return "boolean true" in out


class SingleInstance(unittest.TestCase):
    def start(self, **env):
        return subprocess.Popen([APP], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                                env=dict(os.environ, **env))

    def end(self, process):
        """Kills `process` if a failed check left it running, and closes its pipes."""
        if process.poll() is None:
            process.kill()
            process.wait()
        process.stdin.close()
        process.stdout.close()

    def read_until(self, process, prefix):
        lines = []
        for line in process.stdout:
            lines.append(line.rstrip("\n"))
            if line.startswith(prefix):
                return lines
        self.fail(f"no {prefix} in {lines}")

    def test_second_start_hands_over_and_leaves(self):
        first = self.start()
        try:
            self.assertIn("CENTER ok", self.read_until(first, "READY"))
            self.assertTrue(name_has_owner())
            with tempfile.TemporaryDirectory() as cwd:
                second = subprocess.run([APP, "--some", "file.mp3"], cwd=cwd, stdin=subprocess.DEVNULL,
                                        capture_output=True, text=True, timeout=30)
                self.assertEqual(second.returncode, 0, second.stderr)
                self.assertNotIn("SETUP", second.stdout)
                handover = self.read_until(first, "HANDOVER")[-1]
                self.assertIn(f"cwd={cwd} ", handover)
            self.assertIn(f"argv={APP},--some,file.mp3, ", handover)
            self.assertIn("on-main-thread=no", handover)
            self.assertIn("unminimize=ok show=ok focus=ok", handover)
            screenshot("framework-single-instance-handover")
            first.stdin.write("\n")
            first.stdin.flush()
            self.assertIn("EXIT 0", self.read_until(first, "EXIT"))
            # A task offered once the main loop has gone neither runs nor is destroyed off the main thread.
            self.assertIn("LATE_TASK accepted=no dropped-off-main=no", self.read_until(first, "LATE_TASK"))
            self.assertEqual(first.wait(timeout=20), 0)
        finally:
            self.end(first)
        self.assertFalse(name_has_owner())
        third = self.start()
        try:
            self.assertIn("SETUP", self.read_until(third, "READY"))
        finally:
            third.stdin.close()
            self.assertEqual(third.wait(timeout=20), 0)
            third.stdout.close()

    def start_second_with_startup_id(self, *arguments, cwd=None):
        """A second copy launched as a desktop launcher starts it, with a startup notification id (and
        `arguments`, in `cwd`); it hands over and ends with status 0. Returns its run."""
        second = subprocess.run([APP, *arguments], cwd=cwd, stdin=subprocess.DEVNULL, capture_output=True,
                                text=True, timeout=30, env=dict(os.environ, DESKTOP_STARTUP_ID=STARTUP_ID))
        self.assertEqual(second.returncode, 0, second.stderr)
        return second

    def test_second_start_raises_the_window_with_its_startup_id(self):
        first = self.start()
        messages = StartupMessages()
        try:
            self.read_until(first, "READY")
            self.start_second_with_startup_id()
            handover = self.read_until(first, "HANDOVER")[-1]
            self.assertIn(f"startup-id={STARTUP_ID} ", handover)
            self.assertIn("focus=ok", handover)
            # The window carries the launch's id, which tells the window manager whose click raised it.
            wait_until(lambda: startup_id_of_window(first.pid) == STARTUP_ID, 10,
                       what="the launch's id on the first copy's window",
                       details=lambda: repr(startup_id_of_window(first.pid)))
            self.assertIn(STARTUP_ID, messages.removed())
        finally:
            messages.close()
            self.end(first)

    def test_second_start_ends_its_startup_notification_when_no_window_comes(self):
        # The first copy's main loop is held in its setup, so its window is never raised: the launch's
        # busy cursor can only have been ended by the second copy itself, before it exited.
        first = self.start(FAIL_SETUP_ON_HANDOVER="1")
        messages = StartupMessages()
        try:
            self.read_until(first, "CENTER")
            self.start_second_with_startup_id()
            self.assertIn(STARTUP_ID, messages.removed())
            self.assertEqual(first.wait(timeout=20), 1)
        finally:
            messages.close()
            self.end(first)

    def test_second_start_hands_over_to_an_earlier_copy_that_knows_only_argv_and_cwd(self):
        earlier = EarlierCopy()
        messages = StartupMessages()
        try:
            with tempfile.TemporaryDirectory() as cwd:
                second = self.start_second_with_startup_id("file.mp3", cwd=cwd)
            self.assertNotIn("SETUP", second.stdout)
            self.assertEqual(earlier.calls, [("ExecuteCallback", ([APP, "file.mp3"], cwd))])
            self.assertIn(STARTUP_ID, messages.removed())
        finally:
            messages.close()
            earlier.close()
        self.assertFalse(name_has_owner())

    def test_failed_setup_releases_a_hand_over_waiting_for_the_main_loop(self):
        # The hand-over's window calls wait for a main loop that the failed setup step never gives back:
        # they fail, and the first copy still ends with the setup's failure instead of hanging.
        first = self.start(FAIL_SETUP_ON_HANDOVER="1")
        try:
            self.read_until(first, "CENTER")
            second = subprocess.run([APP], stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
            self.assertEqual(second.returncode, 0, second.stderr)
            self.assertEqual(first.wait(timeout=20), 1)
            gone = "the main loop has gone"
            self.assertIn(f"unminimize={gone} show={gone} focus={gone}", self.read_until(first, "HANDOVER")[-1])
        finally:
            self.end(first)
        self.assertFalse(name_has_owner())


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
