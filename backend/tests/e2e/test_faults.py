"""Faults from outside, end to end: a misbehaving transcription service, ffmpeg or the backend killed in the
middle of their work, a full disk and the desktop shell vanishing. Every test asserts the exact outcome and
that nothing truncated is left where a finished file belongs."""

import ctypes
import glob
import http.client
import json
import os
import re
import secrets
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

from backend_process import Backend, refusing_port

FAKE_SERVICE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support",
                            "fake_transcription_service.py")
KEY = "sk-fault-" + secrets.token_hex(12)
CHUNK_SECONDS = "30"


def run_tool(*command):
    subprocess.run(command, check=True, capture_output=True)


def media_duration(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path],
                         capture_output=True, text=True)
    return float(out.stdout.strip()) if out.returncode == 0 and out.stdout.strip() else None


def speech_recording(directory, name, seconds):
    """An MP3 of `seconds` seconds: one spoken sentence every 10 s, silence between, so chunk cuts find
    pauses. Built by repeating one short sample rather than synthesising minutes of speech."""
    sample = os.path.join(directory, "sample.wav")
    unit = os.path.join(directory, "unit.wav")
    if not os.path.exists(unit):
        run_tool("espeak-ng", "-v", "en", "-w", sample, "The quick brown fox jumps over the lazy dog.")
        run_tool("ffmpeg", "-v", "error", "-y", "-i", sample, "-af", "apad=whole_dur=10", "-ar", "16000",
                 "-ac", "1", unit)
    target = os.path.join(directory, name)
    run_tool("ffmpeg", "-v", "error", "-y", "-stream_loop", str(int(seconds // 10) + 1), "-i", unit,
             "-t", str(seconds), "-ac", "1", "-ar", "16000", "-codec:a", "libmp3lame", "-q:a", "4", target)
    return target


def silent_source(directory, name, seconds):
    """A long, small source whose conversion to MP3 takes several seconds."""
    target = os.path.join(directory, name)
    run_tool("ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono", "-t", str(seconds),
             "-codec:a", "flac", target)
    return target


def tool_wrappers(directory):
    """HALVEX_FFMPEG_DIR contents: ffmpeg and ffprobe that run the real tools, ffmpeg noting its pid."""
    os.makedirs(directory, exist_ok=True)
    pids = os.path.join(directory, "ffmpeg.pids")
    for tool, note in (("ffmpeg", f'echo $$ >> "{pids}"\n'), ("ffprobe", "")):
        path = os.path.join(directory, tool)
        with open(path, "w", encoding="ascii") as out:
            out.write(f"#!/bin/sh\n{note}exec /usr/bin/{tool} \"$@\"\n")
        os.chmod(path, 0o755)
    return pids


def wait_for(predicate, timeout, step=0.05):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(step)
    return predicate()


def process_alive(pid):
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def adopt_orphans():
    """Makes this process the parent of a killed backend's children, so their end can be collected."""
    pr_set_child_subreaper = 36
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.prctl(pr_set_child_subreaper, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")


def reap(pid, timeout):
    """The exit code of an adopted child once it has ended (negative for a signal); None on time-out."""
    def ended():
        found, status = os.waitpid(pid, os.WNOHANG)
        return (os.waitstatus_to_exitcode(status),) if found else None
    result = wait_for(ended, timeout, step=0.1)
    return result[0] if result else None


def kill_if_alive(pid):
    try:
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        return
    try:
        reap(pid, 10)
    except ChildProcessError:  # collected by the backend, its parent
        wait_for(lambda: not process_alive(pid), 10)


def read_pids(path):
    try:
        with open(path, encoding="ascii") as source:
            return [int(line) for line in source if line.strip()]
    except FileNotFoundError:
        return []


class CreatedNames:
    """Names of the files created in one folder, as the kernel reports them (inotify): a file that exists
    for a millisecond is seen as surely as one that stays, without polling the folder."""

    IN_CREATE = 0x100
    IN_NONBLOCK = os.O_NONBLOCK
    IN_CLOEXEC = os.O_CLOEXEC
    HEADER = struct.Struct("iIII")  # watch, mask, cookie, length of the name that follows

    def __init__(self, folder):
        libc = ctypes.CDLL(None, use_errno=True)
        self.fd = libc.inotify_init1(self.IN_NONBLOCK | self.IN_CLOEXEC)
        if self.fd < 0:
            raise OSError(ctypes.get_errno(), "inotify_init1")
        if libc.inotify_add_watch(self.fd, os.fsencode(folder), self.IN_CREATE) < 0:
            error = ctypes.get_errno()
            os.close(self.fd)
            raise OSError(error, "inotify_add_watch " + folder)

    def wait_for(self, predicate, timeout):
        """The first name created since the watch began that `predicate` accepts; None on time-out."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                data = os.read(self.fd, 64 * 1024)
            except BlockingIOError:
                data = b""
            offset = 0
            while offset < len(data):
                _, _, _, length = self.HEADER.unpack_from(data, offset)
                offset += self.HEADER.size
                name = os.fsdecode(data[offset:offset + length].rstrip(b"\0"))
                offset += length
                if predicate(name):
                    return name
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            select.select([self.fd], [], [], left)

    def close(self):
        os.close(self.fd)


def hidden_parts(directory, suffix):
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(directory, f".*.part{suffix}")))


def sent_file(record):
    """The name of the file a request to the fake service carried."""
    return next(part["filename"] for part in record["parts"] if part["filename"])


class FakeService:
    """The fake transcription service in a process of its own."""

    def __init__(self, script=None, default_text=None):
        command = [sys.executable, FAKE_SERVICE]
        if default_text is not None:
            command += ["--default-text", default_text]
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.port = int(self.process.stdout.readline().split()[1])
        self.url = f"http://127.0.0.1:{self.port}"
        if script is not None:
            self.put_script(script)

    def _call(self, method, path, body=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            connection.request(method, path, body=body)
            response = connection.getresponse()
            data = response.read()
            if response.status != 200:
                raise AssertionError(f"fake service answered {response.status} to {method} {path}")
            return data
        finally:
            connection.close()

    def put_script(self, script):
        self._call("PUT", "/_fake/script", json.dumps(script).encode())

    def records(self):
        return json.loads(self._call("GET", "/_fake/records"))

    def stop(self):
        self.process.kill()
        self.process.wait(timeout=10)
        self.process.stdout.close()


class FaultBackend(Backend):
    """A backend whose every answer is kept, so the key can be looked for in all of them at the end."""

    def __init__(self, env=None, **kwargs):
        self.answers = []
        full_env = {"OPENAI_API_KEY": KEY, "OPENAI_AUDIO_CHUNK_SECONDS": CHUNK_SECONDS}
        full_env.update(env or {})
        super().__init__(env=full_env, **kwargs)

    def request(self, method, path, body=None, headers=None, timeout=60):
        status, response_headers, data = super().request(method, path, body, headers, timeout)
        self.answers.append(data.decode("utf-8", "replace"))
        return status, response_headers, data

    def start_job(self, source, mp3=False, txt=True):
        status, body = self.json("POST", "/api/transcriptions/paths",
                                 {"paths": [source], "generate_mp3": mp3, "generate_txt": txt})
        if status != 201:
            raise AssertionError(f"job not created: {status} {body}")
        return body[0]["id"]

    def job(self, job_id):
        return self.json("GET", f"/api/transcriptions/{job_id}")[1]

    def wait_job(self, job_id, timeout):
        """The job's record once it has completed or failed."""
        record = wait_for(lambda: (lambda r: r if r["status"] in ("completed", "failed") else None)(
            self.job(job_id)), timeout, step=0.2)
        if not record:
            raise AssertionError(f"job did not end in {timeout} s:\n" + self.log_text())
        return record

    def attempts(self, chunk_index):
        return len(re.findall(rf"Sending chunk to OpenAI: chunk_index={chunk_index} attempt=",
                              self.log_text()))

    def chunk_paths(self):
        found = dict(re.findall(r"Transcribing chunk scheduled: chunk_index=(\d+) path=(\S+)", self.log_text()))
        return [found[str(i)] for i in range(len(found))]

    def key_leaks(self):
        return [text for text in [self.log_text(), *self.answers] if KEY in text]


def clean_backend(test, backend):
    """Stops the backend when the test ends, after checking that the key stayed out of its log and answers."""
    def finish():
        leaks = backend.key_leaks()
        backend.stop()
        test.assertEqual(leaks, [], "the API key appeared in a log line or an answer")
    test.addCleanup(finish)
    return backend


class TranscriptionServiceFaults(unittest.TestCase):
    """Every variant runs at once, each with its own fake service, backend and copy of the recording; the
    tests then check one outcome each."""

    LONG_BODY = "rate limited, slow down " + "x" * 600
    VARIANTS = {}

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="nembrel-faults-")
        three = speech_recording(cls.tmp, "three.mp3", 85)
        twenty = speech_recording(cls.tmp, "twenty.mp3", 585)
        cls.refusing, closed_port = refusing_port()
        plans = {
            "http_429": (three, {"default": {"status": 429, "body": cls.LONG_BODY}}, {}),
            "http_503": (three, {"default": {"status": 503, "json": {"error": "overloaded"}}}, {}),
            "dropped": (three, {"default": {"drop": True}}, {}),
            "stalled": (three, {"default": {"delay": 40, "json": {"text": "late"}}},
                        {"OPENAI_REQUEST_TIMEOUT_S": "10"}),
            "refused": (three, None, {"OPENAI_BASE_URL": f"http://127.0.0.1:{closed_port}/v1"}),
            "http_400": (three, {"default": {"status": 400, "body": "invalid file format"}}, {}),
            "http_401": (three, {"default": {"status": 401, "body": "wrong key: {authorization}"}}, {}),
            "not_json": (three, {"default": {"status": 200, "body": "<html>oops</html>",
                                             "content_type": "text/html"}}, {}),
            "broken_json": (three, {"default": {"status": 200, "body": '{"text": "cut',
                                                "content_type": "application/json"}}, {}),
            "json_list": (three, {"default": {"status": 200, "json": ["text"]}}, {}),
            "second_fails": (three, {"rules": [{"answers": [{"delay": 25, "json": {"text": "first"}},
                                                            {"status": 400, "body": "chunk two refused"}]}],
                                     "default": {"json": {"text": "never"}}},
                             {"OPENAI_REQUEST_TIMEOUT_S": "60"}),
            "twenty_recover": (twenty, {}, {"OPENAI_REQUEST_TIMEOUT_S": "10"}),
        }
        threads = [threading.Thread(target=cls._run_variant, args=(name, *plan), daemon=True)
                   for name, plan in plans.items()]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(timeout=200)

    @classmethod
    def tearDownClass(cls):
        cls.refusing.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def _run_variant(cls, name, recording, script, env):
        outcome = {"error": None}
        cls.VARIANTS[name] = outcome
        fake = backend = None
        try:
            folder = os.path.join(cls.tmp, name)
            os.makedirs(folder)
            source = os.path.join(folder, os.path.basename(recording))
            shutil.copy(recording, source)
            fake = FakeService(script)
            backend = FaultBackend(env={"OPENAI_BASE_URL": fake.url + "/v1", **env})
            job_id = backend.start_job(source)
            if name == "twenty_recover":
                cls._script_transient_faults(backend, fake)
            outcome["record"] = backend.wait_job(job_id, timeout=180)
            outcome["ended"] = time.monotonic()
            outcome["records"] = fake.records()
            # Long enough for the next staggered chunk start or back-off to show up if anything went on.
            time.sleep(4)
            outcome["records_later"] = fake.records()
            outcome["folder"] = sorted(os.listdir(folder))
            outcome["port"] = fake.port if name != "refused" else int(env["OPENAI_BASE_URL"].split(":")[2][:-3])
            outcome["log"] = backend.log_text()
            outcome["attempts"] = {i: backend.attempts(i) for i in range(20)}
            outcome["chunk_paths"] = backend.chunk_paths()
            outcome["leaks"] = backend.key_leaks()
        except Exception as error:  # reported by the test that reads this variant
            outcome["error"] = error
        finally:
            if backend:
                backend.stop()
            if fake:
                fake.stop()

    @staticmethod
    def _script_transient_faults(backend, fake):
        """Once the plan is known (before chunk 3 starts), single chunks get answers that all recover."""
        if not backend.wait_for_log(r"Transcribing chunk scheduled: chunk_index=19 ", timeout=60):
            raise AssertionError("no 20-chunk plan:\n" + backend.log_text())
        names = [os.path.basename(p) for p in backend.chunk_paths()]
        rules = {3: [{"status": 503, "body": "busy"}, {"status": 503, "body": "busy"}],
                 7: [{"status": 429, "body": "slow down"}] * 3,
                 11: [{"drop": True}],
                 15: [{"delay": 15, "json": {"text": "too late"}}],
                 19: [{"status": 500, "body": "oops"}, {"status": 502, "body": "bad gateway"}]}
        fake.put_script({"rules": [{"filename": names[i], "answers": answers} for i, answers in rules.items()]})

    def variant(self, name):
        outcome = self.VARIANTS.get(name)
        self.assertIsNotNone(outcome, f"variant {name} did not run")
        if outcome["error"]:
            raise outcome["error"]
        self.assertEqual(outcome["leaks"], [], "the API key appeared in a log line or an answer")
        return outcome

    def assert_failed_for_good(self, outcome, error):
        record = outcome["record"]
        self.assertEqual((record["status"], record["error"]), ("failed", error))
        self.assertEqual(record["chunks_completed"], 0)
        self.assertEqual(outcome["folder"], ["three.mp3"], "no transcript, no partial file")
        # Both clocks are the system's monotonic clock.
        self.assertEqual([r["seq"] for r in outcome["records_later"] if r["received"] > outcome["ended"]], [],
                         "the other chunks' requests stop once the job has failed")

    def test_retryable_failures_take_four_attempts_then_fail_the_job_with_the_last_error(self):
        cases = {
            "http_429": "OpenAI transcription failed: HTTP 429: " + self.LONG_BODY[:500],
            "http_503": 'OpenAI transcription failed: HTTP 503: {"error": "overloaded"}',
            "dropped": "127.0.0.1:{port} closed the connection without a reply",
            "stalled": "Timed out waiting for the reply from 127.0.0.1:{port}",
            "refused": "Cannot connect to 127.0.0.1:{port}: Connection refused",
        }
        for name, error in cases.items():
            with self.subTest(name):
                outcome = self.variant(name)
                self.assert_failed_for_good(outcome, error.replace("{port}", str(outcome["port"])))
                self.assertEqual(outcome["attempts"][0], 4)
                delays = re.findall(r"retry scheduled: chunk_index=0 attempt=\d delay=(\S+)", outcome["log"])
                self.assertEqual(delays, ["2.00", "4.00", "8.00"])
                self.assertNotIn("failed without retry", outcome["log"])
                if name != "refused":
                    requests = [r for r in outcome["records_later"] if r["path"] == "/v1/audio/transcriptions"]
                    self.assertEqual(len(requests), sum(outcome["attempts"].values()))

    def test_final_failures_fail_the_job_at_the_first_attempt(self):
        not_object = "OpenAI transcription failed: the reply is not a JSON object"
        cases = {
            "http_400": "OpenAI transcription failed: HTTP 400: invalid file format",
            "http_401": "OpenAI transcription failed: HTTP 401: wrong key: Bearer [redacted]",
            "not_json": not_object,
            "broken_json": not_object,
            "json_list": not_object,
        }
        for name, error in cases.items():
            with self.subTest(name):
                outcome = self.variant(name)
                self.assert_failed_for_good(outcome, error)
                self.assertEqual(len(outcome["records_later"]), 1, "only the first chunk was ever sent")
                self.assertEqual(outcome["attempts"], {**{i: 0 for i in range(20)}, 0: 1})
                self.assertIn("Chunk transcription failed without retry: chunk_index=0 attempt=1", outcome["log"])
                self.assertNotIn("retry scheduled", outcome["log"])

    def test_a_later_chunk_failing_for_good_abandons_the_one_in_flight_and_starts_no_more(self):
        outcome = self.variant("second_fails")
        self.assert_failed_for_good(outcome, "OpenAI transcription failed: HTTP 400: chunk two refused")
        names = [os.path.basename(p) for p in outcome["chunk_paths"]]
        self.assertEqual(len(names), 3)
        sent = outcome["records_later"]
        self.assertEqual([sent_file(r) for r in sent], [names[1], names[0]],
                         "the second chunk's answer came first; the third chunk was never sent")
        abandoned = next(r for r in sent if sent_file(r) == names[0])
        self.assertTrue(abandoned["client_gone"], "the first chunk's request was abandoned while in flight")
        self.assertLess(abandoned["done"] - abandoned["received"], 20)
        self.assertEqual(outcome["attempts"][0], 1)
        self.assertEqual(outcome["attempts"][2], 0)

    def test_twenty_chunks_recover_from_transient_faults_and_join_in_order(self):
        outcome = self.variant("twenty_recover")
        record = outcome["record"]
        self.assertEqual(record["status"], "completed", record["error"])
        self.assertEqual((record["chunks_completed"], record["chunks_count"]), (20, 20))
        names = [os.path.basename(p) for p in outcome["chunk_paths"]]
        self.assertEqual(len(names), 20)
        expected = " ".join(f"transcript of {name}" for name in names)
        self.assertEqual(record["transcript"], expected)
        with open(os.path.join(self.tmp, "twenty_recover", "twenty.txt"), encoding="utf-8") as written:
            self.assertEqual(written.read(), expected)
        faulty = {3: 3, 7: 4, 11: 2, 15: 2, 19: 3}
        self.assertEqual(outcome["attempts"], {i: faulty.get(i, 1) for i in range(20)})
        self.assertEqual(len(outcome["records"]), 20 + sum(n - 1 for n in faulty.values()))
        self.assertNotIn("failed without retry", outcome["log"])
        stalled = [r for r in outcome["records"] if sent_file(r) == names[15] and r["client_gone"]]
        self.assertEqual(len(stalled), 1, "the stalled request was given up at the time-out")


class KilledMidWork(unittest.TestCase):
    """ffmpeg or the backend itself killed while a file is being made."""

    @classmethod
    def setUpClass(cls):
        adopt_orphans()
        cls.tmp = tempfile.mkdtemp(prefix="nembrel-kills-")
        cls.long_source = silent_source(cls.tmp, "long.flac", 3 * 3600)
        cls.speech = speech_recording(cls.tmp, "speech.mp3", 8)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="case-", dir=self.tmp)
        self.addCleanup(shutil.rmtree, self.work, True)
        self.tools = os.path.join(self.work, "tools")
        self.pids = tool_wrappers(self.tools)
        self.addCleanup(lambda: [kill_if_alive(pid) for pid in read_pids(self.pids)])

    def copy_source(self, source, name):
        folder = os.path.join(self.work, "media")
        os.makedirs(folder, exist_ok=True)
        target = os.path.join(folder, name)
        shutil.copy(source, target)
        return folder, target

    def running_ffmpeg(self, count=1):
        pids = wait_for(lambda: len(read_pids(self.pids)) >= count and read_pids(self.pids), 30)
        self.assertTrue(pids, "ffmpeg never started")
        return pids[count - 1]

    def test_ffmpeg_killed_mid_conversion_fails_the_job_and_leaves_no_mp3(self):
        folder, source = self.copy_source(self.long_source, "talk.flac")
        backend = clean_backend(self, FaultBackend(env={"HALVEX_FFMPEG_DIR": self.tools}))
        job_id = backend.start_job(source, mp3=True, txt=False)
        pid = self.running_ffmpeg()
        self.assertTrue(wait_for(lambda: any(os.path.getsize(os.path.join(folder, p)) > 0
                                             for p in hidden_parts(folder, ".mp3")), 20),
                        "the conversion never started writing")
        os.kill(pid, signal.SIGKILL)
        record = backend.wait_job(job_id, timeout=30)
        self.assertEqual(record["status"], "failed")
        # ffmpeg's own error output, which opens with its banner, else the bare status.
        self.assertTrue(record["error"].startswith("ffmpeg version") or
                        record["error"] == "command failed with exit code -9", record["error"])
        self.assertEqual(sorted(os.listdir(folder)), ["talk.flac"], "neither an MP3 nor a hidden part is left")

    def test_backend_killed_mid_conversion_leaves_no_mp3_and_a_new_job_converts_afresh(self):
        folder, source = self.copy_source(self.long_source, "talk.flac")
        env = {"HALVEX_FFMPEG_DIR": self.tools}
        first = clean_backend(self, FaultBackend(env=env))
        first.start_job(source, mp3=True, txt=False)
        orphan = self.running_ffmpeg()
        self.assertTrue(wait_for(lambda: any(os.path.getsize(os.path.join(folder, p)) > 0
                                             for p in hidden_parts(folder, ".mp3")), 20))
        first.process.kill()
        first.wait(10)
        kill_if_alive(orphan)
        left = sorted(os.listdir(folder))
        self.assertNotIn("talk.mp3", left)
        self.assertEqual([n for n in left if n != "talk.flac"], hidden_parts(folder, ".mp3"))

        second = clean_backend(self, FaultBackend(env=env))
        record = second.wait_job(second.start_job(source, mp3=True, txt=False), timeout=120)
        self.assertEqual(record["status"], "completed", record["error"])
        self.assertEqual(record["audio_path"], os.path.join(folder, "talk.mp3"))
        self.assertIn("Converting media to MP3", second.log_text())
        self.assertAlmostEqual(media_duration(os.path.join(folder, "talk.mp3")), 3 * 3600, delta=1)

    def test_backend_killed_around_the_transcript_write_leaves_the_old_or_the_whole_new_one(self):
        folder, source = self.copy_source(self.speech, "talk.mp3")
        transcript = os.path.join(folder, "talk.txt")
        new_text = ("every word of a very long transcript " * 200_000).strip()
        fake = FakeService({"default": {"json": {"text": new_text}}})
        self.addCleanup(fake.stop)
        old_text = "the old transcript\n"
        outcomes = []
        # A kill the moment the hidden part shows up lands inside the write; the delays after the reply
        # spread the others over parsing, writing, flushing and renaming.
        for delay in ("part", 0.0, 0.01, 0.03, 0.06, 0.1, 0.2, 0.4):
            with self.subTest(delay=delay):
                with open(transcript, "w", encoding="utf-8") as old:
                    old.write(old_text)
                backend = FaultBackend(env={"OPENAI_BASE_URL": fake.url + "/v1"})
                created = CreatedNames(folder)
                try:
                    backend.start_job(source)
                    self.assertTrue(backend.wait_for_log("OpenAI transcription response received", timeout=60))
                    if delay == "part":
                        part = created.wait_for(lambda name: name.startswith(".talk.") and
                                                name.endswith(".part.txt"), 30)
                        self.assertTrue(part, "the transcript is written to a hidden part, never in place")
                    else:
                        time.sleep(delay)
                    backend.process.kill()
                    backend.wait(10)
                    self.assertEqual(backend.key_leaks(), [])
                finally:
                    created.close()
                    backend.stop()
                with open(transcript, encoding="utf-8") as written:
                    content = written.read()
                self.assertIn(content, (old_text, new_text),
                              f"a truncated transcript of {len(content)} characters")
                left_part = " (part left)" if hidden_parts(folder, ".txt") else ""
                outcomes.append(("new" if content == new_text else "old") + left_part)
                self.assertEqual(sorted(n for n in os.listdir(folder) if n not in ("talk.mp3", "talk.txt")),
                                 hidden_parts(folder, ".txt"), "only hidden parts may remain")
                for part in hidden_parts(folder, ".txt"):
                    os.remove(os.path.join(folder, part))
        # Which outcomes a run produced depends on timing; print it for whoever reads the log.
        print("transcript after each kill: " + ", ".join(outcomes), file=sys.stderr)


class DiskFull(unittest.TestCase):
    """A small tmpfs stands in for a disk that fills up."""

    def setUp(self):
        self.mount_point = tempfile.mkdtemp(prefix="nembrel-full-")
        self.addCleanup(os.rmdir, self.mount_point)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", self.mount_point],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            self.skipTest("mounting a tmpfs is not permitted here: " + mounted.stderr.strip())
        self.addCleanup(subprocess.run, ["umount", self.mount_point], check=True)

    def test_upload_larger_than_the_disk_fails_clearly_and_leaves_nothing(self):
        backend = clean_backend(self, FaultBackend(env={"ARTIFACTS_DIR": self.mount_point}))
        body = os.urandom(4 * 1024 * 1024)
        status, _, data = backend.request(
            "POST", "/api/transcriptions/upload?generate_mp3=true&generate_txt=false", body=body,
            headers={"X-Filename": "big.wav", "Content-Type": "application/octet-stream"})
        # A file-system failure is no refusal of the upload: the generic answer, naming the cause.
        self.assertEqual(status, 500)
        self.assertRegex(json.loads(data)["detail"], r"^Internal Server Error: .*No space left on device")
        # The log comes through a pipe that a thread of this test reads: the answer can arrive first.
        self.assertTrue(backend.wait_for_log(re.escape("could not write upload: No space left on device"), 10),
                        backend.log_text())
        uploads = os.path.join(self.mount_point, "uploads")
        self.assertEqual(wait_for(lambda: not os.listdir(uploads), 5) and os.listdir(uploads), [],
                         "the partial upload is removed")
        self.assertEqual(backend.json("GET", "/api/health"), (200, {"status": "ok"}))
        self.assertEqual(backend.json("GET", "/api/transcriptions"), (200, []))

    def test_transcript_that_does_not_fit_fails_the_job_and_keeps_the_old_one(self):
        source = speech_recording(self.mount_point, "talk.mp3", 8)
        for leftover in ("sample.wav", "unit.wav"):
            os.remove(os.path.join(self.mount_point, leftover))
        with open(os.path.join(self.mount_point, "talk.txt"), "w", encoding="utf-8") as old:
            old.write("the old transcript\n")
        fake = FakeService({"default": {"json": {"text": "word " * 600_000}}})
        self.addCleanup(fake.stop)
        backend = clean_backend(self, FaultBackend(env={"OPENAI_BASE_URL": fake.url + "/v1"}))
        record = backend.wait_job(backend.start_job(source), timeout=60)
        self.assertEqual((record["status"], record["error"]),
                         ("failed", "could not write transcript: No space left on device"))
        self.assertEqual(sorted(os.listdir(self.mount_point)), ["talk.mp3", "talk.txt"])
        with open(os.path.join(self.mount_point, "talk.txt"), encoding="utf-8") as kept:
            self.assertEqual(kept.read(), "the old transcript\n")


class ShellVanishes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        adopt_orphans()

    def test_closing_the_lifecycle_connection_mid_conversion_ends_the_backend_but_not_ffmpeg(self):
        work = tempfile.mkdtemp(prefix="nembrel-shell-")
        self.addCleanup(shutil.rmtree, work, True)
        pids = tool_wrappers(os.path.join(work, "tools"))
        self.addCleanup(lambda: [kill_if_alive(pid) for pid in read_pids(pids)])
        source = silent_source(work, "talk.flac", 2 * 3600)
        listener = socket.socket()
        self.addCleanup(listener.close)
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(15)
        env = {"HALVEX_DESKTOP_WATCH_PORT": str(listener.getsockname()[1]),
               "HALVEX_FFMPEG_DIR": os.path.join(work, "tools")}
        backend = clean_backend(self, FaultBackend(env=env))
        connection, _ = listener.accept()
        backend.start_job(source, mp3=True, txt=False)
        pid = wait_for(lambda: read_pids(pids), 30)[0]
        # Converting means ffmpeg is past its start and writing the MP3.
        self.assertTrue(wait_for(lambda: any(os.path.getsize(os.path.join(work, p)) > 0
                                             for p in hidden_parts(work, ".mp3")), 20))
        connection.close()
        closed = time.monotonic()
        self.assertEqual(backend.wait(10), 0)
        print(f"backend ended {time.monotonic() - closed:.2f} s after the lifecycle connection closed",
              file=sys.stderr)
        self.assertLess(time.monotonic() - closed, 2, "the backend ends at once")
        self.assertTrue(process_alive(pid), "ffmpeg runs on")
        self.assertEqual(reap(pid, 120), 0, "ffmpeg ran on to its end and succeeded")
        parts = hidden_parts(work, ".mp3")
        self.assertEqual(len(parts), 1)
        self.assertAlmostEqual(media_duration(os.path.join(work, parts[0])), 2 * 3600, delta=1,
                               msg="ffmpeg ran on to its end")
        self.assertFalse(os.path.exists(os.path.join(work, "talk.mp3")), "no one finished the job's MP3")


if __name__ == "__main__":
    unittest.main()
