"""Starting the real backend program for end-to-end tests, and talking to it over real sockets."""

import http.client
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time

BACKEND_BIN = os.environ.get("NEMBREL_BACKEND_BIN", "")
LISTENING_RE = re.compile(r"listening on http://(\S+):(\d+)")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def refusing_port():
    """A socket bound to a loopback port and never listening, and its port number.

    Connections to the port are refused for as long as the socket stays open, and no other socket can
    take the port meanwhile; a port merely found free can be handed to the next program that asks for
    any port, such as a backend another test starts at the same time.
    """
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    return holder, holder.getsockname()[1]


class Backend:
    """One backend process with its own artifacts directory and working directory.

    Its standard error is collected line by line so tests can wait for and grep the log.
    """

    def __init__(self, env=None, cwd=None, wait_ready=True):
        self.tmp = tempfile.mkdtemp(prefix="nembrel-e2e-")
        self.cwd = cwd or self.tmp
        self.artifacts_dir = os.path.join(self.tmp, "artifacts")
        full_env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "HOME": os.environ.get("HOME", self.tmp),
            "PORT": "0",
            "ARTIFACTS_DIR": self.artifacts_dir,
            "TMPDIR": os.environ.get("TMPDIR", "/tmp"),
        }
        full_env.update(env or {})
        self.env = {k: v for k, v in full_env.items() if v is not None}
        self.lines = []
        self._lock = threading.Lock()
        self._changed = threading.Condition(self._lock)
        self.process = subprocess.Popen(
            [BACKEND_BIN], env=self.env, cwd=self.cwd, stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        self._readers = [threading.Thread(target=self._collect, args=(stream,), daemon=True)
                         for stream in (self.process.stdout, self.process.stderr)]
        for reader in self._readers:
            reader.start()
        self.host = None
        self.port = None
        if wait_ready:
            match = self.wait_for_log(LISTENING_RE, timeout=20)
            if not match:
                self.stop()
                raise AssertionError("backend did not start:\n" + self.log_text())
            self.host, self.port = match.group(1), int(match.group(2))

    def _collect(self, stream):
        for raw in iter(stream.readline, b""):
            with self._changed:
                self.lines.append(raw.decode("utf-8", "replace").rstrip("\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def log_text(self):
        with self._lock:
            return "\n".join(self.lines)

    def wait_for_log(self, pattern, timeout=30, start=0):
        """The first match of `pattern` in a log line from index `start` on, waiting up to `timeout` s."""
        regex = re.compile(pattern) if isinstance(pattern, str) else pattern
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for line in self.lines[start:]:
                    match = regex.search(line)
                    if match:
                        return match
                left = deadline - time.monotonic()
                if left <= 0 or (self.process.poll() is not None and not any(r.is_alive() for r in self._readers)):
                    return None
                self._changed.wait(min(left, 0.2))

    def wait(self, timeout):
        """The exit status once the process has ended and all its output is collected; None on time-out."""
        try:
            status = self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None
        for reader in self._readers:
            reader.join(timeout=5)
        return status

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait(timeout=10)
        for reader in self._readers:
            reader.join(timeout=5)
        self.process.stdout.close()
        self.process.stderr.close()
        shutil.rmtree(self.tmp, ignore_errors=True)

    def connection(self, timeout=30):
        return http.client.HTTPConnection(self.host, self.port, timeout=timeout)

    def request(self, method, path, body=None, headers=None, timeout=60):
        """(status, headers, body bytes) of one request on a fresh connection."""
        conn = self.connection(timeout)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            return response.status, dict(response.getheaders()), response.read()
        finally:
            conn.close()

    def json(self, method, path, payload=None, headers=None, timeout=60):
        body = None
        all_headers = dict(headers or {})
        if payload is not None:
            body = json.dumps(payload).encode()
            all_headers.setdefault("Content-Type", "application/json")
        status, response_headers, data = self.request(method, path, body, all_headers, timeout)
        return status, json.loads(data) if data else None
