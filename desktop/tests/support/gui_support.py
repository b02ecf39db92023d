"""What every GUI test does with the windows of its display, as a user would: waiting, finding a control
by its role and name on the accessibility bus, pointing, typing, dragging files in from another program,
answering the native file dialog, asking a window to close, keeping a picture of it; and the spoken
recordings, the fake transcription service and the /proc readers the tests share.

Meant for Debian's /usr/bin/python3 (python3-xlib, python3-gi with Gtk and Atspi) under run_gui_test,
which gives each test its own X display, session bus and temporary HOME.
"""

import json
import os
import queue
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402
from Xlib import X, display, protocol  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(os.path.dirname(HERE)))
# The backend's job-flow tests start the fake transcription service; the GUI tests start it the same way.
sys.path.append(os.path.join(REPO, "backend", "tests", "e2e"))
import flow_support  # noqa: E402

ARTIFACTS = os.environ.get("NEMBREL_ARTIFACTS", tempfile.gettempdir())
PYTHON = "/usr/bin/python3"
# The application's window title, identifier and version, as the build defines them (ctest passes them).
PRODUCT_NAME = os.environ["NEMBREL_PRODUCT_NAME"]
IDENTIFIER = os.environ["NEMBREL_IDENTIFIER"]
VERSION = os.environ["NEMBREL_VERSION"]

# Seconds a native file dialog may take to appear and to close again, on a busy machine too.
DIALOG_TIMEOUT = 60
# Seconds after which a Return that left the file dialog open counts as dropped.
RETURN_RETRY = 2
# Seconds a dragging pointer stands still over a window that has not yet asked for the files before it
# moves a little.
NUDGE_AFTER = 0.5

# The page's controls, by role and name as a screen reader announces them.
KEY_FIELD = ("password text", "OpenAI token")
DROP_ZONE = ("push button", "Drop files here Click to select several audio or video files")
START = ("push button", "Start")
OPEN_FILE = ("push button", "Open File")
OPEN_FOLDER = ("push button", "Open Folder")


def wait_until(predicate, timeout, interval=0.05, what="the condition", details=None):
    """The predicate's first true value within `timeout` seconds; after that the test fails, naming
    `what` and adding the text `details()` gives then (what a program printed meanwhile, say)."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            message = f"timed out after {timeout} s waiting for {what}"
            raise AssertionError(message + ("\n" + details() if details else ""))
        time.sleep(interval)


# --- the X server's view: pictures, close requests, pointer and keyboard -------------------------

def screenshot(name, window=None):
    """Keeps a picture of `window` (an X window id; else the whole display) under the build's artefacts
    as screenshots/<name>.png; returns its path."""
    folder = os.path.join(ARTIFACTS, "screenshots")
    os.makedirs(folder, exist_ok=True)
    path = os.path.join(folder, name + ".png")
    subprocess.run(["import", "-window", "root" if window is None else str(window), path], check=True,
                   timeout=30, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return path


_connection = []


def _display():
    """The test's one connection to the X server, kept open for the whole run."""
    if not _connection:
        _connection.append(display.Display())
    return _connection[0]


def send_close_request(window):
    """WM_DELETE_WINDOW to the X window `window`: the request a title bar's close button makes. Without a
    window manager nothing else would send it, and `xdotool windowclose` destroys the window instead."""
    screen = _display()
    target = screen.create_resource_object("window", int(window))
    protocols, delete = screen.intern_atom("WM_PROTOCOLS"), screen.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=target, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    target.send_event(event, event_mask=X.NoEventMask)
    screen.flush()


def close_window(window, process, timeout=20):
    """Asks the X window `window` to close, once, as a user clicks its close button once, and waits for
    `process` (a Popen) to end; returns its status, or None when it still runs after `timeout` seconds."""
    send_close_request(window)
    try:
        return process.wait(timeout)
    except subprocess.TimeoutExpired:
        return None


def startup_id_of(window):
    """The _NET_STARTUP_ID of the X window `window`, the id of the launch it answers, or None."""
    screen = _display()
    target = screen.create_resource_object("window", int(window))
    value = target.get_full_property(screen.intern_atom("_NET_STARTUP_ID"), X.AnyPropertyType)
    return None if value is None else bytes(value.value).decode()


def window_centre(window):
    """The middle of the X window `window` in screen coordinates, decorations or not."""
    screen = _display()
    target = screen.create_resource_object("window", int(window))
    geometry = target.get_geometry()
    # Where the screen's origin lies seen from the window: minus the window's place on the screen.
    origin = target.translate_coords(screen.screen().root, 0, 0)
    return (geometry.width // 2 - origin.x, geometry.height // 2 - origin.y)


def window_covers(window, point):
    """True when the screen point `point` lies on the X window `window`."""
    screen = _display()
    target = screen.create_resource_object("window", int(window))
    geometry = target.get_geometry()
    origin = target.translate_coords(screen.screen().root, 0, 0)
    x, y = point[0] + origin.x, point[1] + origin.y
    return 0 <= x < geometry.width and 0 <= y < geometry.height


def xdotool(*args):
    return subprocess.run(["xdotool", *map(str, args)], check=True, capture_output=True, text=True,
                          timeout=30).stdout.strip()


def visible_windows():
    return set(subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."],
                              capture_output=True, text=True, timeout=30).stdout.split())


def find_window(title, pid=None):
    """The id of a visible window titled exactly `title` (of process `pid`, when given), or None."""
    # --all: xdotool otherwise takes a window that meets either condition, any window of `pid`.
    command = ["xdotool", "search", "--onlyvisible"] + (["--all", "--pid", str(pid)] if pid else [])
    found = subprocess.run(command + ["--name", f"^{title}$"], capture_output=True, text=True,
                           timeout=30).stdout.split()
    return found[0] if found else None


def click(point):
    # No --sync: it would wait forever for a pointer already standing there.
    xdotool("mousemove", point[0], point[1], "sleep", "0.1", "click", "1")
    time.sleep(0.3)


def keys(*names):
    for name in names:
        xdotool("key", "--clearmodifiers", name)
        time.sleep(0.15)


def type_text(text):
    xdotool("type", "--delay", 30, text)


# --- the native file dialog ----------------------------------------------------------------------

def new_window(before, what="the file dialog"):
    """Waits for a visible window that is not among `before` (ids from visible_windows) and focuses it."""
    window = sorted(wait_until(lambda: visible_windows() - before, DIALOG_TIMEOUT, interval=0.2, what=what))[0]
    focus(window)
    return window


def focus(window):
    """Gives `window` the keyboard and waits until the X server has it there: the keys typed next reach
    it, not a window that a manager focused as the new one mapped."""
    def focused():
        try:
            xdotool("windowactivate", "--sync", window)
        except subprocess.CalledProcessError:
            # Without a window manager nobody activates windows: the input focus is set directly.
            xdotool("windowfocus", "--sync", window)
        return xdotool("getwindowfocus") == str(window)
    wait_until(focused, DIALOG_TIMEOUT, interval=0.1, what=f"the keyboard focus on window {window}")


def choose_file(dialog, path):
    """Types `path` into the location of the file dialog `dialog` and confirms it."""
    # The dialog drops a Return that comes before it has looked the typed location up (the path stays
    # in the field, the dialog open), and a busy one may lose keys typed while its location field opens;
    # nothing on the display or the accessibility bus tells when either is done. So, as a user would,
    # the location is typed again over what the field holds, and confirmed, while the dialog still holds
    # the keyboard.
    deadline = time.monotonic() + DIALOG_TIMEOUT
    while True:
        keys("ctrl+l")
        keys("ctrl+a")
        type_text(path)
        keys("Return")
        try:
            wait_until(lambda: dialog not in visible_windows(), RETURN_RETRY, interval=0.1,
                       what="the dialog to close")
            return
        except AssertionError:
            if time.monotonic() >= deadline:
                raise
            if xdotool("getwindowfocus") != str(dialog):
                # The dialog has let the keyboard go, on its way out: a slow one (under a sanitizer)
                # is given what is left of its time to close.
                wait_until(lambda: dialog not in visible_windows(), max(0.1, deadline - time.monotonic()),
                           interval=0.1, what="the dialog to close")
                return


def cancel_file_dialog(dialog):
    keys("Escape")
    _wait_closed(dialog)


def choose_in_dialog(pid, path, opener=DROP_ZONE):
    """Opens the native file dialog of program `pid` from the control `opener`, types `path` into it and
    confirms it."""
    before = visible_windows()
    click_control(pid, *opener)
    choose_file(new_window(before), path)


def _wait_closed(dialog):
    wait_until(lambda: dialog not in visible_windows(), DIALOG_TIMEOUT, interval=0.2, what="the dialog to close")


# --- the accessibility bus's view: controls by role and name -------------------------------------

def with_accessibility(env):
    """`env` for a program whose controls a test finds on the accessibility bus, which run_gui_test
    turns off for the others. The bus and its registry start first, so the program registers at once."""
    Atspi.get_desktop(0).get_child_count()
    return {name: value for name, value in env.items() if name not in ("NO_AT_BRIDGE", "GTK_A11Y")}


def _children(node):
    for index in range(node.get_child_count()):
        child = node.get_child_at_index(index)
        if child is not None:
            yield child


def _walk(node):
    yield node
    for child in _children(node):
        yield from _walk(child)


def _programs():
    """The application node of every program on the accessibility bus."""
    return _children(Atspi.get_desktop(0))


def _nodes(pid):
    """Every accessible of program `pid`, its web view's page included (served by WebKit's web process
    and reached through the view)."""
    for app in _programs():
        try:
            if app.get_process_id() != pid:
                continue
            # Read afresh: the page changes its controls as it goes.
            app.clear_cache()
            yield from _walk(app)
        except GLib.Error:  # an application that left the bus while it was being read
            continue


def find_control(pid, role, name):
    """The first control of program `pid` with this role (as AT-SPI names it: "push button", "password
    text", ...) and accessible name, or None."""
    return next((node for node in _nodes(pid) if node.get_role_name() == role and node.get_name() == name), None)


def wait_control(pid, role, name, timeout=20):
    """The control once it is there, enabled and on the screen (scrolled to, as a user would, when it
    lies outside the view); else the test fails listing the controls there are."""
    def usable():
        node = find_control(pid, role, name)
        if node is None or not node.get_state_set().contains(Atspi.StateType.ENABLED):
            return None
        if not node.get_state_set().contains(Atspi.StateType.SHOWING):
            node.scroll_to(Atspi.ScrollType.ANYWHERE)
            return None
        return node

    def named():
        return "named controls: " + ", ".join(sorted({f"{n.get_role_name()} {n.get_name()!r}"
                                                       for n in _nodes(pid) if n.get_name()}))
    return wait_until(usable, timeout, interval=0.2, what=f"an enabled {role} {name!r}", details=named)


def centre(control):
    box = control.get_extents(Atspi.CoordType.SCREEN)
    return box.x + box.width // 2, box.y + box.height // 2


def click_control(pid, role, name, timeout=20):
    """Clicks the control with the pointer once it is there and enabled, as a user would."""
    click(centre(wait_control(pid, role, name, timeout)))


def enter_key(pid, typed):
    """Types `typed` into the page's key field and waits until the page has kept the key in the keyring:
    a password field tells the accessibility bus nothing of what it holds."""
    click_control(pid, *KEY_FIELD)
    type_text(typed)
    wait_until(lambda: stored_key() == typed.strip(), 20, interval=0.2, what="the typed key in the keyring")


def stored_key():
    """The key the keyring holds for the application, or None."""
    found = subprocess.run(["secret-tool", "lookup", "application", IDENTIFIER], capture_output=True,
                           text=True, timeout=30)
    return found.stdout if found.returncode == 0 else None


def keyring_daemon():
    """The pid of the Secret Service on the session bus: the gnome-keyring-daemon run_gui_test started."""
    bus = Gio.bus_get_sync(Gio.BusType.SESSION)
    answer = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", GLib.Variant("(s)", ("org.freedesktop.secrets",)),
                           GLib.VariantType("(u)"), Gio.DBusCallFlags.NONE, 10000, None)
    return answer.unpack()[0]


class SlowKeyring:
    """While in use, the keyring daemon runs only a moment in every `pause` seconds, so each write of a
    key takes about that long, as a keyring behind a slow disk or a busy bus does. The daemon runs on as
    usual once the block ends, however it ends."""

    RUNS_FOR = 0.02

    def __init__(self, pause=0.3):
        self.pause = pause
        self.daemon = keyring_daemon()
        self.done = threading.Event()
        self.thread = threading.Thread(target=self._hold, daemon=True)

    def _hold(self):
        while not self.done.is_set():
            os.kill(self.daemon, signal.SIGSTOP)
            self.done.wait(self.pause - self.RUNS_FOR)
            os.kill(self.daemon, signal.SIGCONT)
            time.sleep(self.RUNS_FOR)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *_):
        self.done.set()
        self.thread.join()
        os.kill(self.daemon, signal.SIGCONT)


def accessible_programs():
    """(name, pid) of every program on the accessibility bus: what a test that finds nothing there saw."""
    found = []
    for app in _programs():
        try:
            found.append((app.get_name(), app.get_process_id()))
        except GLib.Error:  # an application that left the bus while it was being read
            continue
    return found


def alerts(pid):
    """The texts of every open message dialog of `pid`: a list of lists of label texts."""
    return [[n.get_name() for n in _walk(node) if n.get_role() == Atspi.Role.LABEL]
            for node in _nodes(pid) if node.get_role() == Atspi.Role.ALERT]


# --- files dragged in from another program -------------------------------------------------------

class DragSource:
    """A window of another program whose button drags `paths` as one text/uri-list, as a file manager's
    does: a real GTK drag, the only kind a native drop target takes."""

    def __init__(self, paths):
        self.process = subprocess.Popen([PYTHON, os.path.join(HERE, "drag_source.py"), *paths],
                                        stdout=subprocess.PIPE, text=True)
        self._lines = queue.Queue()
        # The report lines read so far: those of the start, then those of the latest drag.
        self._said = []
        threading.Thread(target=self._read, daemon=True).start()
        try:
            self._wait_line(lambda line: line == "READY", 10, "the drag source to start")
            self.window = wait_until(lambda: find_window("drag source", self.process.pid), 10, interval=0.1,
                                     what="the drag source's window")
        except BaseException:
            self.close()
            raise

    def _read(self):
        for line in self.process.stdout:
            self._lines.put(line.strip())
        self._lines.put(None)

    def _wait_line(self, predicate, timeout, what, idle=None):
        """Reads the source's report lines up to the first that `predicate` takes; returns it. `idle`,
        when given, is called whenever no line has come for NUDGE_AFTER seconds."""
        deadline = time.monotonic() + timeout
        while True:
            left = max(0.0, deadline - time.monotonic())
            try:
                line = self._lines.get(timeout=min(left, NUDGE_AFTER) if idle else left)
            except queue.Empty:
                if idle and time.monotonic() < deadline:
                    idle()
                    continue
                line = None
            if line is None:
                raise AssertionError(f"timed out after {timeout} s waiting for {what}; "
                                     f"the source said {self._said}")
            self._said.append(line)
            if predicate(line):
                return line

    def drag(self, *stops, taken=True, steps=25, timeout=20):
        """Presses on the source, moves in straight lines through the screen points `stops` and lets go
        at the last one; returns once the drag is over. At each stop it waits for the window there to
        have answered: its own window by refusing the files, any other by asking for them, as a drop
        target does before it answers, and then taking them, or refusing them when `taken` is false:
        then the drag must end without any window having taken it."""
        self._said = []
        here = window_centre(self.window)
        xdotool("mousemove", "--sync", *here)
        xdotool("mousedown", 1)
        action, asked = 0, False

        def nudge():
            # A window's web view, and with it its drop target, shows only once its page has loaded, and
            # one shown under a pointer that stands still hears of the drag only at the pointer's next
            # move: the pointer moves a pixel and back, as a user's hand does.
            nonlocal here
            here = (stop[0] + 1, stop[1]) if here == stop else stop
            xdotool("mousemove", "--sync", *here)

        for number, stop in enumerate(stops):
            for step in range(1, steps + 1):
                xdotool("mousemove", "--sync", here[0] + (stop[0] - here[0]) * step // steps,
                        here[1] + (stop[1] - here[1]) * step // steps)
            here = stop
            if number == 0:
                self._wait_line(lambda line: line == "BEGIN", timeout, "the drag to begin")
            refused_here = window_covers(self.window, stop)
            while (action != 0) if refused_here else (not asked or (taken and action == 0)):
                line = self._wait_line(lambda line: line.startswith(("ACTION ", "ASKED")), timeout,
                                       f"the window at {stop} to answer the drag",
                                       idle=None if refused_here or asked else nudge)
                if line == "ASKED":
                    asked = True
                else:
                    action = int(line.split()[1])
        xdotool("mouseup", 1)
        self._wait_line(lambda line: line == "END", timeout, "the drag to end")
        if not taken and any(line.startswith("ACTION ") and line != "ACTION 0" for line in self._said):
            raise AssertionError(f"a window took the drag it should have refused; the source said {self._said}")

    def close(self):
        self.process.kill()
        self.process.wait()
        self.process.stdout.close()

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()


# --- recordings ----------------------------------------------------------------------------------

def speech(path, text, seconds=None):
    """A spoken recording of `text` at `path`, made with espeak-ng and converted by the suffix of `path`;
    `seconds` long when given (the text said over and over), else as long as the text takes."""
    spoken = path + ".spoken.wav"
    subprocess.run(["espeak-ng", "-w", spoken, text], check=True, capture_output=True)
    length = [] if seconds is None else ["-stream_loop", "-1"]
    cut = [] if seconds is None else ["-t", str(seconds)]
    subprocess.run(["ffmpeg", "-nostdin", "-y", "-loglevel", "error", *length, "-i", spoken, *cut, path],
                   check=True)
    os.remove(spoken)
    return path


# --- the backend's answers and the fake transcription service ------------------------------------

def get_json(url):
    with urllib.request.urlopen(url, timeout=10) as reply:
        return json.loads(reply.read())


class FakeService(flow_support.FakeService):
    """The backend tests' fake transcription service on a loopback port of its own: `delay` seconds
    before each answer, `text` its transcript when given, its requests also written to the file `log`."""

    def __init__(self, delay, log=None, text=None):
        super().__init__("--default-delay", str(delay), *(["--log", log] if log else []),
                         *(["--default-text", text] if text else []))

    def keys_sent(self):
        """The Authorization header of every request so far, in order."""
        return [key for key in map(flow_support.authorization, self.records()) if key is not None]

    def requests(self):
        return len(self.records())


# --- /proc ---------------------------------------------------------------------------------------

def _proc_files(name):
    """(pid, contents of /proc/<pid>/<name>) of each process /proc lists just now."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/{name}", "rb") as source:
                yield int(entry), source.read()
        except OSError:
            continue


def process_stats():
    """(pid, command name, state letter, parent pid) of each process /proc lists just now."""
    for pid, data in _proc_files("stat"):
        text = data.decode("utf-8", "replace")
        fields = text[text.rindex(")") + 2:].split()
        yield pid, text[text.index("(") + 1:text.rindex(")")], fields[0], int(fields[1])


def processes_running(path):
    """Pids of the living processes whose command line names the file `path` (an ended process that
    nobody reaped has none)."""
    wanted = os.fsencode(path)
    return [pid for pid, arguments in _proc_files("cmdline") if wanted in arguments.split(b"\0")]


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
