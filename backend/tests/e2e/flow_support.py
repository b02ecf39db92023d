"""What the job-flow tests share: the fake transcription service as a process, speech recordings made
with espeak-ng and ffmpeg, and an event-stream client that decodes the chunked body by hand, so a test
sees each frame as it arrives and exactly where the body ends."""

import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE_SERVICE = os.path.join(os.path.dirname(HERE), "support", "fake_transcription_service.py")
FINAL = ("completed", "failed")


class FakeService:
    """The fake transcription service on a free loopback port; `args` go to its command line."""

    def __init__(self, *args):
        self.process = subprocess.Popen([sys.executable, FAKE_SERVICE, *args], stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True)
        first = self.process.stdout.readline().split()
        if len(first) != 2 or first[0] != "PORT":
            self.stop()
            raise AssertionError("the fake transcription service did not start")
        self.port = int(first[1])
        self.base_url = f"http://127.0.0.1:{self.port}/v1"

    def _call(self, method, path, body=None):
        request = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=body, method=method)
        with urllib.request.urlopen(request, timeout=30) as reply:
            return json.loads(reply.read())

    def script(self, script):
        """Replaces the script; its answer lists start again from their first entry."""
        self._call("PUT", "/_fake/script", json.dumps(script).encode())

    def records(self):
        return self._call("GET", "/_fake/records")

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=10)
        self.process.stdout.close()


def authorization(record):
    return next((value for name, value in record["headers"] if name.lower() == "authorization"), None)


def make_speech(path, seconds, sentence="The quick brown fox jumps over the lazy dog near the river bank."):
    """A recording of `seconds` seconds: one spoken sentence, a one-second pause, again and again. The
    output format follows the suffix of `path`."""
    work = tempfile.mkdtemp(prefix="nembrel-speech-")
    try:
        spoken, padded = os.path.join(work, "spoken.wav"), os.path.join(work, "padded.wav")
        subprocess.run(["espeak-ng", "-w", spoken, sentence], check=True, capture_output=True)
        ffmpeg = ["ffmpeg", "-nostdin", "-y", "-loglevel", "error"]
        subprocess.run([*ffmpeg, "-i", spoken, "-af", "apad=pad_dur=1", padded], check=True)
        subprocess.run([*ffmpeg, "-stream_loop", "-1", "-i", padded, "-t", str(seconds), "-ar", "16000",
                        "-ac", "1", path], check=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return path


def wait_until(predicate, timeout=30, interval=0.05):
    """The first true value of `predicate()`, polling up to `timeout` seconds; None when time runs out."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value or time.monotonic() > deadline:
            return value
        time.sleep(interval)


class StreamEnded(Exception):
    """The backend closed the connection in the middle of a stream's body."""


class EventStream:
    """One client of GET /api/transcriptions/{id}/events over a plain socket.

    `receive_buffer` shrinks the socket's receive buffer before it connects (a client that cannot keep
    up). Every byte received is kept in `raw` so tests can search it.
    """

    def __init__(self, host, port, job_id, timeout=30, receive_buffer=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if receive_buffer:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
        self.sock.settimeout(timeout)
        self.sock.connect((host, port))
        self.sock.sendall(f"GET /api/transcriptions/{job_id}/events HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                          "Accept: text/event-stream\r\n\r\n".encode())
        self.raw = bytearray()
        self._pending = bytearray()  # received, not yet decoded
        self._body = bytearray()  # decoded body, not yet split into frames
        self.status = None
        self.headers = {}
        self.ended = False

    def _fill(self):
        data = self.sock.recv(1 << 16)
        if not data:
            raise StreamEnded("the backend closed the connection before the body's last chunk")
        self.raw += data
        self._pending += data

    def _line(self):
        while b"\r\n" not in self._pending:
            self._fill()
        line, _, rest = bytes(self._pending).partition(b"\r\n")
        self._pending = bytearray(rest)
        return line.decode("latin-1")

    def _exactly(self, size):
        while len(self._pending) < size:
            self._fill()
        data = bytes(self._pending[:size])
        del self._pending[:size]
        return data

    def read_head(self):
        self.status = int(self._line().split()[1])
        while True:
            line = self._line()
            if not line:
                break
            name, _, value = line.partition(":")
            self.headers[name.strip().lower()] = value.strip()
        if self.headers.get("transfer-encoding", "").lower() != "chunked":
            raise AssertionError(f"an event stream is sent chunked, got headers {self.headers}")
        return self.status

    def _chunk(self):
        size = int(self._line().split(";")[0], 16)
        if size == 0:
            while self._line():  # trailer fields up to the blank line
                pass
            return None
        data = self._exactly(size)
        if self._exactly(2) != b"\r\n":
            raise AssertionError("a body chunk does not end with CRLF")
        return data

    def next_frame(self):
        """The next frame's text without its closing blank line; None once the chunked body has ended.
        Raises socket.timeout when nothing comes within the socket's time-out."""
        if self.status is None:
            self.read_head()
        while b"\n\n" not in self._body:
            if self.ended:
                return None
            chunk = self._chunk()
            if chunk is None:
                self.ended = True
                if self._body:
                    raise AssertionError(f"the body ended inside a frame: {bytes(self._body)[:200]!r}")
                return None
            self._body += chunk
        frame, _, rest = bytes(self._body).partition(b"\n\n")
        self._body = bytearray(rest)
        return frame.decode("ascii")  # anything outside ASCII fails here

    def next_event(self):
        """The next message as a dict, after checking its framing: exactly "event: NAME" and
        "data: JSON" on two lines, the JSON naming the same event. None once the body has ended."""
        frame = self.next_frame()
        if frame is None:
            return None
        lines = frame.split("\n")
        if len(lines) != 2 or not lines[0].startswith("event: ") or not lines[1].startswith("data: "):
            raise AssertionError(f"not an event/data frame: {frame[:300]!r}")
        message = json.loads(lines[1][len("data: "):])
        if message.get("event") != lines[0][len("event: "):] or message["event"] == "job.created":
            raise AssertionError(f"unexpected event line {lines[0]!r} for {message.get('event')!r}")
        return message

    def events_until_final(self):
        """Messages up to and including the first whose job is completed or failed."""
        messages = []
        while not messages or messages[-1]["job"]["status"] not in FINAL:
            message = self.next_event()
            if message is None:
                raise AssertionError(f"the stream ended before a final message: {messages}")
            messages.append(message)
        return messages

    def close(self):
        self.sock.close()
