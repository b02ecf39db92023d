"""Many large uploads at once with event streams open on their jobs: nothing lost, memory bounded.

Also registered by the sanitizer builds, which run the same program under AddressSanitizer +
UndefinedBehaviorSanitizer or ThreadSanitizer: the sanitizer must stay silent and the service alive.
"""

import json
import os
import re
import socket
import subprocess
import threading
import time
import unittest

from backend_process import BACKEND_BIN, Backend

UPLOADS = 200
STREAMS = 50
UPLOAD_BYTES = 10 * 1024 * 1024
STATUS_ORDER = {"queued": 0, "processing": 1, "transcribing": 2, "completed": 3, "failed": 3}
FINAL = {"completed", "failed"}
# What an MP3-only job on an MP3 source goes through after it is queued: nothing to convert or transcribe,
# so its one "chunk" is done at once.
TRANSITIONS = [("job.status", "processing"), ("job.chunk_done", "transcribing"), ("job.completed", "completed")]
SANITIZER_REPORT = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|WARNING: ThreadSanitizer|"
                              r"runtime error:|SUMMARY: (Address|Thread|UndefinedBehavior)Sanitizer")


def build_kind():
    parts = BACKEND_BIN.split(os.sep)
    return next((kind for kind in ("asan", "tsan") if kind in parts), "plain")


# Peak resident memory the service may reach: two hundred 10 MiB bodies held whole would be 2 GiB, a
# service that streams them to disk stays far below every figure here (sanitizers add their own shadow).
RSS_BOUND_MIB = {"plain": 200, "asan": 400, "tsan": 800}[build_kind()]


def sanitizer_env():
    kind = build_kind()
    if kind == "asan":
        return {"ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1", "UBSAN_OPTIONS": "print_stacktrace=1"}
    if kind == "tsan":
        return {"TSAN_OPTIONS": "halt_on_error=1"}
    return {}


def peak_rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    raise AssertionError("no VmHWM in /proc status")


def read_events(response, on_first=lambda: None):
    """Every (event, data) frame of an event stream up to the first one whose job has ended: the service
    keeps the stream of a finished job open after that, so the reader stops there."""
    events = []
    name, data = None, []
    while True:
        line = response.readline()
        if not line:
            raise AssertionError(f"stream ended before the final state after {len(events)} events")
        line = line.decode("ascii").rstrip("\r\n")
        if line.startswith("event: "):
            name = line[len("event: "):]
        elif line.startswith("data: "):
            data.append(line[len("data: "):])
        elif line == "" and name is not None:
            events.append((name, json.loads("\n".join(data))))
            if len(events) == 1:
                on_first()
            if events[-1][1]["job"]["status"] in FINAL:
                return events
            name, data = None, []


class HeldTranscription:
    """The transcription API as one request that is answered only on release(): the job sending it keeps
    the only run slot, so every job queued behind it waits until the test lets it go."""

    def __init__(self):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.received = threading.Event()
        self._release = threading.Event()
        self._thread = threading.Thread(target=self._serve, daemon=True)
        self._thread.start()

    def _serve(self):
        conn, _ = self.listener.accept()
        with conn:
            data = b""
            while b"\r\n\r\n" not in data:
                data += conn.recv(65536)
            head, body = data.split(b"\r\n\r\n", 1)
            length = int(re.search(rb"(?im)^content-length:\s*(\d+)", head).group(1))
            while len(body) < length:
                body += conn.recv(65536)
            self.received.set()
            self._release.wait()
            answer = b'{"text": "held"}'
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                         b"Content-Length: %d\r\n\r\n%s" % (len(answer), answer))

    def release(self):
        self._release.set()
        self._thread.join(timeout=30)
        self.listener.close()


class ManyUploadsWithStreams(unittest.TestCase):
    def setUp(self):
        self.held = HeldTranscription()
        self.addCleanup(self.held.release)
        self.backend = Backend(env={"OPENAI_API_KEY": "sk-load-test", "TRANSCRIPTION_CONCURRENCY": "1",
                                    "OPENAI_BASE_URL": f"http://127.0.0.1:{self.held.port}/v1",
                                    "OPENAI_REQUEST_TIMEOUT_S": "900", **sanitizer_env()})
        self.addCleanup(self.backend.stop)

    def hold_the_run_slot(self):
        """A transcription job whose request the API holds: every upload's job queues behind it."""
        source = os.path.join(self.backend.tmp, "held.wav")
        subprocess.run(["ffmpeg", "-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=2", source],
                       check=True)
        status, created = self.backend.json("POST", "/api/transcriptions/paths",
                                            {"paths": [source], "generate_mp3": False, "generate_txt": True})
        self.assertEqual(status, 201, created)
        self.assertTrue(self.held.received.wait(120), "the held job never sent its request")
        return created[0]["id"]

    def test_uploads_and_streams_lose_nothing(self):
        held_id = self.hold_the_run_slot()
        body = os.urandom(UPLOAD_BYTES)
        created = [None] * UPLOADS
        streams = [None] * STREAMS
        errors = []
        snapshots = threading.Semaphore(0)

        def stream(index, job_id):
            conn = self.backend.connection(timeout=120)
            try:
                conn.request("GET", f"/api/transcriptions/{job_id}/events")
                response = conn.getresponse()
                if response.status != 200:
                    raise AssertionError(f"events answered {response.status}")
                streams[index] = read_events(response, snapshots.release)
            except Exception as error:  # noqa: BLE001 - reported with the others below
                errors.append(f"stream {index}: {error!r}")
            finally:
                conn.close()

        stream_threads = []

        def upload(index):
            conn = self.backend.connection(timeout=300)
            try:
                conn.request("POST", "/api/transcriptions/upload?generate_mp3=true&generate_txt=false", body,
                             {"X-Filename": f"load-{index}.mp3", "Content-Type": "application/octet-stream"})
                response = conn.getresponse()
                answer = response.read()
                if response.status != 201:
                    raise AssertionError(f"upload answered {response.status}: {answer[:200]!r}")
                created[index] = json.loads(answer)
                if index < STREAMS:
                    watcher = threading.Thread(target=stream, args=(index, created[index]["id"]))
                    stream_threads.append(watcher)
                    watcher.start()
            except Exception as error:  # noqa: BLE001 - reported with the others below
                errors.append(f"upload {index}: {error!r}")
            finally:
                conn.close()

        uploaders = [threading.Thread(target=upload, args=(i,)) for i in range(UPLOADS)]
        for thread in uploaders:
            thread.start()
        for thread in uploaders:
            thread.join()
        for _ in range(len(stream_threads)):
            self.assertTrue(snapshots.acquire(timeout=120), "a stream sent no snapshot")
        self.held.release()
        for thread in list(stream_threads):
            thread.join(timeout=300)
        self.assertEqual(errors, [])

        deadline = time.monotonic() + 120
        while True:
            status, jobs = self.backend.json("GET", "/api/transcriptions")
            self.assertEqual(status, 200)
            if all(job["status"] in FINAL for job in jobs) or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        by_id = {job["id"]: job for job in jobs}
        self.assertEqual(len(by_id), UPLOADS + 1)
        self.assertEqual((by_id[held_id]["status"], by_id[held_id]["transcript"]), ("completed", "held"))
        for job in created:
            final = by_id[job["id"]]
            self.assertEqual((final["status"], final["size"], final["error"]), ("completed", UPLOAD_BYTES, None),
                             final)

        for index, events in enumerate(streams):
            job_id = created[index]["id"]
            with self.subTest(stream=index):
                self.assertIsNotNone(events, "stream never reached the final state")
                self.assertEqual(events[0][0], "job.snapshot")
                seen = events[0][1]["job"]["status"]
                self.assertEqual(seen, "queued", "every upload's job waits behind the held one")
                expected = [step for step in TRANSITIONS if STATUS_ORDER[step[1]] > STATUS_ORDER[seen]]
                self.assertEqual([(name, data["job"]["status"]) for name, data in events[1:]], expected,
                                 f"after a snapshot of a {seen} job")
                stamps = [data["job"]["updated_at"] for _, data in events]
                self.assertEqual(stamps, sorted(stamps))
                self.assertTrue(all(data["job"]["id"] == job_id for _, data in events))
                self.assertEqual(events[-1][1]["job"], by_id[job_id])

        peak = peak_rss_mib(self.backend.process.pid)
        print(f"\npeak RSS of the service ({build_kind()} build): {peak:.1f} MiB "
              f"after {UPLOADS} uploads of {UPLOAD_BYTES >> 20} MiB with {STREAMS} streams")
        self.assertLess(peak, RSS_BOUND_MIB)

        self.assertIsNone(self.backend.process.poll(), "the service ended")
        reports = [line for line in self.backend.log_text().splitlines() if SANITIZER_REPORT.search(line)]
        self.assertEqual(reports, [])


if __name__ == "__main__":
    unittest.main()
