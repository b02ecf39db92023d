#!/usr/bin/python3
"""A scriptable stand-in for halvex-media-backend, placed beside a copy of the shell by the tests.

It reads its script (JSON) from the file named by NEMBREL_STANDIN_SCRIPT and appends what it sees to the
JSON-lines file named there: its start (command line, working directory, environment), its lifecycle
connection (with the moment it began to connect), every heartbeat byte with its time, and every request
to its health route with the exact bytes and time. Times are CLOCK_MONOTONIC seconds, which every
process of the machine shares, so the tests can compare them with their own.

Script keys (all optional):
  record           path of the JSON-lines record (required to record anything)
  health           list of answers, one per health request, the last one repeating:
                   "200", "503", "http10" (HTTP/1.0 200), "split10" (10 bytes, a pause, the rest),
                   "silent" (accept, never answer), "close" (accept, close at once)
  listen_after     seconds to wait before the health port is bound (connections are refused until then)
  output           list of {"stream": "stdout"|"stderr", "hex": "..."} written raw at start, or of
                   {"pause": seconds} between two writes
  chatter          seconds between "tick N" lines on stdout for as long as the process runs
  exit_after       seconds after start at which the stand-in exits by itself
  exit_code        the status of that exit (default 0)
  exit_signal      end by this signal instead of exiting
  watch            false to never connect the lifecycle port (default true)
Like the real backend, it ends with status 0 as soon as its lifecycle connection closes.
"""

import json
import os
import socket
import sys
import threading
import time

SCRIPT = {}
RECORD_LOCK = threading.Lock()

ANSWERS = {
    "200": b"HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 15\r\n\r\n{\"status\":\"ok\"}",
    "503": b"HTTP/1.1 503 Service Unavailable\r\ncontent-length: 0\r\n\r\n",
    "http10": b"HTTP/1.0 200 OK\r\ncontent-length: 0\r\n\r\n",
}


def record(event, **fields):
    path = SCRIPT.get("record")
    if not path:
        return
    fields.update(event=event, time=time.monotonic(), pid=os.getpid())
    line = json.dumps(fields) + "\n"
    with RECORD_LOCK, open(path, "a", encoding="utf-8") as out:
        out.write(line)
        out.flush()


def watch_lifecycle():
    port = int(os.environ["HALVEX_DESKTOP_WATCH_PORT"])
    # The shell's heartbeat starts counting once it has accepted, which is after this.
    connecting = time.monotonic()
    try:
        conn = socket.create_connection(("127.0.0.1", port), timeout=10)
    except OSError as error:
        record("watch-failed", error=str(error))
        os._exit(0)
    conn.settimeout(None)
    record("watch-connected", port=port, since=connecting)
    while True:
        try:
            data = conn.recv(16)
        except OSError:
            data = b""
        if not data:
            record("watch-closed")
            os._exit(0)
        for byte in data:
            record("beat", byte=byte)


HEALTH_INDEX = iter(range(1 << 30))
HEALTH_LOCK = threading.Lock()


def answer(conn):
    """Answers the health route as scripted, by its n-th request; anything else (the page's own
    requests, once the window is open) gets 404."""
    conn.settimeout(5)
    request = b""
    try:
        while b"\r\n\r\n" not in request:
            chunk = conn.recv(4096)
            if not chunk:
                break
            request += chunk
    except OSError:
        pass
    if not request.startswith(b"GET /api/health "):
        record("other-request", request=request.decode("latin-1"))
        conn.sendall(b"HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\nconnection: close\r\n\r\n")
        conn.close()
        return
    with HEALTH_LOCK:
        index = next(HEALTH_INDEX)
    answers = SCRIPT.get("health", ["200"])
    kind = answers[min(index, len(answers) - 1)]
    record("health-request", index=index, answer=kind, request=request.decode("latin-1"))
    if kind in ANSWERS:
        conn.sendall(ANSWERS[kind])
    elif kind == "split10":
        conn.sendall(ANSWERS["200"][:10])
        time.sleep(0.2)
        conn.sendall(ANSWERS["200"][10:])
    elif kind == "silent":
        time.sleep(3600)
    conn.close()


def serve_health():
    time.sleep(SCRIPT.get("listen_after", 0))
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((os.environ["HOST"], int(os.environ["PORT"])))
    server.listen(16)
    record("listening")
    while True:
        conn, _ = server.accept()
        threading.Thread(target=answer, args=(conn,), daemon=True).start()


def chatter(interval):
    count = 0
    while True:
        try:
            os.write(1, b"tick %d\n" % count)
        except OSError as error:
            record("chatter-failed", error=str(error))
            return
        count += 1
        time.sleep(interval)


def main():
    script_path = os.environ.get("NEMBREL_STANDIN_SCRIPT")
    if script_path:
        with open(script_path, encoding="utf-8") as source:
            SCRIPT.update(json.load(source))
    record("start", argv=sys.argv, cwd=os.getcwd(), env=dict(os.environ), fds=_open_fds())
    for write in SCRIPT.get("output", []):
        if "pause" in write:
            time.sleep(write["pause"])
        else:
            os.write(1 if write["stream"] == "stdout" else 2, bytes.fromhex(write["hex"]))
    if SCRIPT.get("watch", True) and os.environ.get("HALVEX_DESKTOP_WATCH_PORT"):
        threading.Thread(target=watch_lifecycle, daemon=True).start()
    if "chatter" in SCRIPT:
        threading.Thread(target=chatter, args=(SCRIPT["chatter"],), daemon=True).start()
    if "exit_after" in SCRIPT:
        def leave():
            time.sleep(SCRIPT["exit_after"])
            record("exit", code=SCRIPT.get("exit_code", 0), signal=SCRIPT.get("exit_signal"))
            if "exit_signal" in SCRIPT:
                os.kill(os.getpid(), SCRIPT["exit_signal"])
            os._exit(SCRIPT.get("exit_code", 0))
        threading.Thread(target=leave, daemon=True).start()
    serve_health()


def _open_fds():
    """What each inherited descriptor is ("pipe:[...]", "socket:[...]", a path), by number."""
    targets = {}
    for name in os.listdir("/proc/self/fd"):
        try:
            targets[name] = os.readlink("/proc/self/fd/" + name)
        except OSError:
            pass  # the directory listing's own descriptor, already closed
    return targets


if __name__ == "__main__":
    main()
