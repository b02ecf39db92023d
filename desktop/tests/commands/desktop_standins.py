"""Stand-ins for the desktop's file manager and portal on the test's own session bus.

  desktop_standins.py RECORD [--file-manager | --failing-file-manager] [--portal]

--file-manager owns org.freedesktop.FileManager1 and records each ShowItems call's URIs;
--failing-file-manager owns it and answers every call with an error; --portal owns
org.freedesktop.portal.Desktop and records the path behind the descriptor that OpenDirectory gets.
Each call appends one JSON line to RECORD. Prints "ready" once its names are owned and ends when its
standard input closes.
"""

import json
import os
import sys

from gi.repository import Gio, GLib

FILE_MANAGER_XML = """
<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems"><arg type="as" name="uris" direction="in"/>
    <arg type="s" name="startup_id" direction="in"/></method>
</interface></node>"""

PORTAL_XML = """
<node><interface name="org.freedesktop.portal.OpenURI">
  <method name="OpenDirectory"><arg type="s" name="parent_window" direction="in"/>
    <arg type="h" name="fd" direction="in"/><arg type="a{sv}" name="options" direction="in"/>
    <arg type="o" name="handle" direction="out"/></method>
</interface></node>"""


def main():
    record_path = sys.argv[1]
    flags = set(sys.argv[2:])
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    loop = GLib.MainLoop()

    def record(entry):
        with open(record_path, "a") as record_file:
            record_file.write(json.dumps(entry) + "\n")

    def file_manager_call(connection, sender, path, interface, method, parameters, invocation):
        uris, startup_id = parameters.unpack()
        record({"call": "ShowItems", "uris": uris, "startup_id": startup_id})
        if "--failing-file-manager" in flags:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.Failed", "no window can show it")
        else:
            invocation.return_value(None)

    def portal_call(connection, sender, path, interface, method, parameters, invocation):
        parent, index, options = parameters.unpack()
        fds = invocation.get_message().get_unix_fd_list()
        fd = fds.get(index)
        record({"call": "OpenDirectory", "path": os.readlink(f"/proc/self/fd/{fd}"), "parent": parent})
        os.close(fd)
        invocation.return_value(GLib.Variant("(o)", ("/org/freedesktop/portal/desktop/request/1_1/t",)))

    def own(name):
        reply = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                              "RequestName", GLib.Variant("(su)", (name, 4)), None, Gio.DBusCallFlags.NONE,
                              -1, None)
        assert reply.unpack()[0] == 1, f"could not own {name}"

    if flags & {"--file-manager", "--failing-file-manager"}:
        info = Gio.DBusNodeInfo.new_for_xml(FILE_MANAGER_XML).interfaces[0]
        bus.register_object("/org/freedesktop/FileManager1", info, file_manager_call, None, None)
        own("org.freedesktop.FileManager1")
    if "--portal" in flags:
        info = Gio.DBusNodeInfo.new_for_xml(PORTAL_XML).interfaces[0]
        bus.register_object("/org/freedesktop/portal/desktop", info, portal_call, None, None)
        own("org.freedesktop.portal.Desktop")

    GLib.io_add_watch(GLib.IOChannel.unix_new(0), GLib.PRIORITY_DEFAULT, GLib.IOCondition.HUP | GLib.IOCondition.IN,
                      lambda *args: loop.quit())
    print("ready", flush=True)
    loop.run()


if __name__ == "__main__":
    main()
