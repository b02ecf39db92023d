"""Many large uploads at once with event streams open on their jobs: nothing lost, memory bounded.

Also registered by the sanitizer builds, which run the same program under AddressSanitizer +
UndefinedBehaviorSanitizer or ThreadSanitizer: the sanitizer must stay silent and the service alive.
"""

import json
import os
import re
import threading
import time
import unittest

from backend_process import BACKEND_BIN, Backend

UPLOADS = 200
STREAMS = 50
UPLOAD_BYTES = 10 * 1024 * 1024
STATUS_ORDER = {"queued": 0, "processing": 1, "transcribing": 2, "completed": 3, "failed": 3}
FINAL = {"completed", "failed"}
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


def read_events(response):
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
            if events[-1][1]["job"]["status"] in FINAL:
                return events
            name, data = None, []


class ManyUploadsWithStreams(unittest.TestCase):
    def setUp(self):
        self.backend = Backend(env={"OPENAI_API_KEY": None, **sanitizer_env()})
        self.addCleanup(self.backend.stop)

    def test_uploads_and_streams_lose_nothing(self):
        body = os.urandom(UPLOAD_BYTES)
        created = [None] * UPLOADS
        streams = [None] * STREAMS
        errors = []

        def stream(index, job_id):
            conn = self.backend.connection(timeout=120)
            try:
                conn.request("GET", f"/api/transcriptions/{job_id}/events")
                response = conn.getresponse()
                if response.status != 200:
                    raise AssertionError(f"events answered {response.status}")
                streams[index] = read_events(response)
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
        self.assertEqual(len(by_id), UPLOADS)
        for job in created:
            final = by_id[job["id"]]
            self.assertEqual((final["status"], final["size"], final["error"]), ("completed", UPLOAD_BYTES, None),
                             final)

        for index, events in enumerate(streams):
            job_id = created[index]["id"]
            with self.subTest(stream=index):
                self.assertIsNotNone(events, "stream never reached the final state")
                names = [name for name, _ in events]
                self.assertEqual(names[0], "job.snapshot")
                self.assertNotIn("job.snapshot", names[1:])
                statuses = [data["job"]["status"] for _, data in events]
                ranks = [STATUS_ORDER[s] for s in statuses]
                self.assertEqual(ranks, sorted(ranks), statuses)
                self.assertEqual([s for s in statuses if s in FINAL], [statuses[-1]], "ends after the final one")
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
