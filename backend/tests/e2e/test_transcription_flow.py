"""Whole transcription jobs through the real program: real ffmpeg, the fake transcription service, real
HTTP clients on the job routes and their event streams."""

import json
import os
import re
import shutil
import socket
import tempfile
import unittest

from backend_process import Backend
from flow_support import FINAL, EventStream, FakeService, authorization, make_speech, wait_until

SETTINGS_KEY = "sk-e2e-SECRET-1234"
HEADER_KEY = "sk-e2e-HEADER-5678"
SECRETS = (SETTINGS_KEY, HEADER_KEY)
# What the fake answers unless a test scripts otherwise: line breaks, letters outside ASCII, a character
# beyond U+FFFF, a quote, a backslash and a slash.
RICH_TEXT = 'Erste Zeile.\nGrüße aus Köln – naïve café 😀\nLast "quoted" line \\ done/'
FIXTURES = {}


def setUpModule():
    FIXTURES["dir"] = tempfile.mkdtemp(prefix="nembrel-flow-fixtures-")
    for name, seconds in (("short.wav", 4), ("talk.m4a", 4), ("three.wav", 80), ("four.wav", 110)):
        FIXTURES[name] = make_speech(os.path.join(FIXTURES["dir"], name), seconds)


def tearDownModule():
    shutil.rmtree(FIXTURES["dir"], ignore_errors=True)


class BackendCase(unittest.TestCase):
    """One fake service and one backend per class; every answer and stream byte is kept for the
    secret check."""

    backend_env = {"OPENAI_API_KEY": SETTINGS_KEY}

    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="nembrel-flow-")
        cls.fake = FakeService("--default-text", RICH_TEXT)
        cls.home = os.path.join(cls.tmp, "home")
        cls.cwd = os.path.join(cls.tmp, "cwd")
        os.makedirs(cls.home)
        os.makedirs(cls.cwd)
        env = {"OPENAI_BASE_URL": cls.fake.base_url, "HOME": cls.home, **cls.backend_env}
        try:
            cls.backend = Backend(env=env, cwd=cls.cwd)
        except Exception:
            cls.fake.stop()
            raise
        cls.seen = []
        cls.streams = []

    @classmethod
    def tearDownClass(cls):
        for stream in cls.streams:
            stream.close()
        cls.backend.stop()
        cls.fake.stop()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.fake.script({})
        self.records_before = len(self.fake.records())

    def new_records(self):
        return self.fake.records()[self.records_before:]

    def source(self, fixture, name=None):
        """A copy of a fixture alone in a new folder, so each job's outputs are its own."""
        folder = tempfile.mkdtemp(dir=self.tmp)
        path = os.path.join(folder, name or fixture)
        shutil.copyfile(FIXTURES[fixture], path)
        return path

    def call(self, method, path, body=None, headers=None):
        """(status, headers, parsed JSON or raw bytes) of one request."""
        status, response_headers, data = self.backend.request(method, path, body, headers)
        self.seen.append(data)
        if response_headers.get("Content-Type", "").startswith("application/json"):
            return status, response_headers, json.loads(data)
        return status, response_headers, data

    def create(self, paths, mp3=True, txt=True, key=None):
        headers = {"Content-Type": "application/json"}
        if key is not None:
            headers["X-OpenAI-API-Key"] = key
        body = json.dumps({"paths": paths, "generate_mp3": mp3, "generate_txt": txt}).encode()
        status, _, jobs = self.call("POST", "/api/transcriptions/paths", body, headers)
        self.assertEqual(status, 201, jobs)
        return jobs

    def job(self, job_id):
        status, _, record = self.call("GET", f"/api/transcriptions/{job_id}")
        self.assertEqual(status, 200, record)
        return record

    def wait_final(self, job_id, timeout=60):
        def final_record():
            record = self.job(job_id)
            return record if record["status"] in FINAL else None

        record = wait_until(final_record, timeout=timeout)
        self.assertIsNotNone(record, f"job {job_id} did not finish:\n{self.backend.log_text()[-3000:]}")
        return record

    def stream(self, job_id, **options):
        stream = EventStream(self.backend.host, self.backend.port, job_id, **options)
        self.streams.append(stream)
        return stream

    def log_lines(self, pattern):
        regex = re.compile(pattern)
        return [line for line in self.backend.log_text().splitlines() if regex.search(line)]

    def assert_no_secret(self):
        received = [bytes(data) for data in self.seen] + [bytes(stream.raw) for stream in self.streams]
        log = self.backend.log_text()
        for secret in SECRETS:
            self.assertNotIn(secret, log)
            for data in received:
                self.assertNotIn(secret.encode(), data)


class JobFlow(BackendCase):
    backend_env = {"OPENAI_API_KEY": SETTINGS_KEY, "OPENAI_AUDIO_CHUNK_SECONDS": "30",
                   "TRANSCRIPTION_CONCURRENCY": "2"}
    GATE = [{"json": {"text": "gate"}, "delay": 1.5}] * 2

    def hold_both_slots(self):
        """Two transcript jobs that hold both run slots for GATE's delay, so the next job is surely
        still queued when a test subscribes to it. The script must open with GATE's answers."""
        return [job["id"] for job in self.create([self.source("short.wav"), self.source("short.wav")],
                                                 mp3=False)]

    def test_mp3_only_job_streams_its_four_changes_and_the_body_ends(self):
        self.fake.script({"rules": [{"answers": self.GATE}]})
        gate = self.hold_both_slots()
        source = self.source("short.wav", "clip.wav")
        job = self.create([source], txt=False)[0]
        stream = self.stream(job["id"])
        messages = stream.events_until_final()
        self.assertIsNone(stream.next_event(), "the body ends after the final message")

        self.assertEqual(stream.status, 200)
        self.assertTrue(stream.headers["content-type"].startswith("text/event-stream"))
        self.assertEqual(stream.headers.get("cache-control"), "no-cache")
        steps = [(m["event"], m["job"]["status"], m.get("chunk_index"), m.get("chunks_completed"),
                  m.get("chunks_count")) for m in messages]
        self.assertEqual(steps, [("job.snapshot", "queued", None, None, None),
                                 ("job.status", "processing", None, None, None),
                                 ("job.chunk_done", "transcribing", 0, 1, 1),
                                 ("job.completed", "completed", None, None, None)])
        done = messages[-1]["job"]
        mp3 = source[:-len(".wav")] + ".mp3"
        self.assertEqual((done["chunks_completed"], done["chunks_count"]), (1, 1))
        self.assertEqual((done["transcript"], done["transcript_path"], done["audio_path"]), ("", None, mp3))
        self.assertGreater(os.path.getsize(mp3), 0)
        self.assertEqual(sorted(os.listdir(os.path.dirname(source))), ["clip.mp3", "clip.wav"])
        self.assertEqual(self.job(job["id"]), done)
        for job_id in gate:
            self.wait_final(job_id)

    def test_three_chunks_report_in_the_order_they_finish(self):
        first_is_slow = {"json": {"text": "alpha one"}, "delay": 7.5}
        self.fake.script({"rules": [{"answers": self.GATE + [
            first_is_slow, {"json": {"text": "beta two"}}, {"json": {"text": "gamma three"}}]}]})
        gate = self.hold_both_slots()
        source = self.source("three.wav", "lecture.wav")
        job = self.create([source], mp3=False, key=HEADER_KEY)[0]
        messages = self.stream(job["id"]).events_until_final()

        chunks = [m for m in messages if m["event"] == "job.chunk_done"]
        self.assertEqual([(m["chunk_index"], m["chunks_completed"], m["chunks_count"]) for m in chunks],
                         [(1, 1, 3), (2, 2, 3), (0, 3, 3)])
        self.assertEqual([m["job"]["chunks_completed"] for m in chunks], [1, 2, 3])
        done = messages[-1]["job"]
        self.assertEqual(messages[-1]["event"], "job.completed", done["error"])
        transcript_path = source[:-len(".wav")] + ".txt"
        self.assertEqual(done["transcript"], "alpha one beta two gamma three")
        self.assertEqual((done["transcript_path"], done["audio_path"]), (transcript_path, None))
        self.assertEqual((done["chunks_completed"], done["chunks_count"]), (3, 3))
        with open(transcript_path, encoding="utf-8") as written:
            self.assertEqual(written.read(), "alpha one beta two gamma three")
        self.assertEqual(sorted(os.listdir(os.path.dirname(source))), ["lecture.txt", "lecture.wav"],
                         "the temporary MP3 is gone")
        for job_id in gate:
            self.wait_final(job_id)
        own = [record for record in self.new_records() if authorization(record) == f"Bearer {HEADER_KEY}"]
        self.assertEqual(len(own), 3)
        self.assertEqual(len(self.new_records()), 5, "two gate requests with the settings key, three own")
        self.assert_no_secret()

    def test_a_third_job_waits_for_a_free_slot_and_jobs_start_in_creation_order(self):
        self.fake.script({"default": {"json": {"text": "slow"}, "delay": 1.5}})
        jobs = [job["id"] for job in self.create([self.source("short.wav") for _ in range(3)], mp3=False)]

        def statuses_once(condition):
            # One list request, so the three statuses are of one moment: read one by one, a job could
            # complete and the third start between two reads.
            def check():
                _, listed = self.backend.json("GET", "/api/transcriptions")
                by_id = {job["id"]: job["status"] for job in listed}
                statuses = [by_id[job_id] for job_id in jobs]
                return statuses if condition(statuses) else None
            return wait_until(check)

        running = statuses_once(lambda statuses: "queued" not in statuses[:2])
        self.assertIsNotNone(running)
        self.assertEqual(running[2], "queued")
        self.assertTrue(set(running[:2]) <= {"processing", "transcribing"}, running)
        third_started = statuses_once(lambda statuses: statuses[2] != "queued")
        self.assertIsNotNone(third_started)
        self.assertTrue(set(third_started[:2]) & {"completed"}, third_started)
        for job_id in jobs:
            self.assertEqual(self.wait_final(job_id)["status"], "completed")

        log = self.backend.log_text().splitlines()
        started = [re.search(r"Job started: job_id=(\S+)", line) for line in log]
        self.assertEqual([m.group(1) for m in started if m and m.group(1) in jobs], jobs)
        first_final = min(i for i, line in enumerate(log)
                          if re.search(r"Job completed: job_id=(%s|%s)" % tuple(jobs[:2]), line))
        third_start = next(i for i, m in enumerate(started) if m and m.group(1) == jobs[2])
        self.assertGreater(third_start, first_final)

    def test_a_failure_after_two_of_four_chunks_keeps_the_counts_and_no_transcript(self):
        refusal = {"status": 400, "body": "bad audio for {authorization}"}
        self.fake.script({"rules": [{"answers": [
            {"json": {"text": "one"}}, {"json": {"text": "two"}}, refusal, refusal]}]})
        source = self.source("four.wav", "long.wav")
        job = self.create([source], mp3=False, key=HEADER_KEY)[0]
        failed = self.wait_final(job["id"])

        self.assertEqual(failed["status"], "failed")
        self.assertEqual((failed["chunks_completed"], failed["chunks_count"]), (2, 4))
        self.assertTrue(failed["error"].startswith("OpenAI transcription failed: HTTP 400"), failed["error"])
        self.assertEqual((failed["transcript"], failed["transcript_path"], failed["audio_path"]),
                         ("", None, None))
        self.assertEqual(os.listdir(os.path.dirname(source)), ["long.wav"])
        self.assertTrue(self.log_lines(r"Job failed: job_id=%s error=OpenAI transcription failed: HTTP 400"
                                       % job["id"]))
        self.assert_no_secret()

    def test_a_finished_job_streams_one_ascii_frame_and_stays_open(self):
        source = self.source("short.wav", "notes.wav")
        job = self.create([source], mp3=False)[0]
        self.wait_final(job["id"])
        stream = self.stream(job["id"], timeout=1.5)
        frame = stream.next_frame()
        with self.assertRaises(socket.timeout):
            stream.next_frame()

        self.assertEqual(frame.count("\n"), 1, "one event line, one data line")
        for escaped in (r"Zeile.\nGr\u00fc\u00dfe", r"K\u00f6ln \u2013 na\u00efve", r"\ud83d\ude00",
                        r'Last \"quoted\" line \\ done/'):
            self.assertIn(escaped, frame)
        message = json.loads(frame.split("\n")[1][len("data: "):])
        self.assertEqual((message["event"], message["job"]["status"]), ("job.snapshot", "completed"))
        self.assertEqual(list(message), ["event", "job"])
        self.assertEqual(message["job"]["transcript"], RICH_TEXT)

        status, headers, content = self.call("GET", f"/api/transcriptions/{job['id']}/download")
        self.assertEqual(status, 200)
        self.assertEqual(headers["Content-Type"], "text/plain; charset=utf-8")
        self.assertIn('filename="notes.txt"', headers["Content-Disposition"])
        with open(source[:-len(".wav")] + ".txt", "rb") as written:
            self.assertEqual(content, written.read())
        self.assertEqual(content.decode("utf-8"), RICH_TEXT)
        stream.close()
        self.assertTrue(self.backend.wait_for_log(
            r"SSE stream closed: job_id=%s subscribers=0" % job["id"], timeout=10))

    def test_two_streams_on_one_job_and_one_leaves_early(self):
        self.fake.script({"rules": [{"answers": self.GATE}]})
        gate = self.hold_both_slots()
        job = self.create([self.source("short.wav")], mp3=False)[0]
        leaving, staying = self.stream(job["id"]), self.stream(job["id"])
        self.assertEqual(leaving.next_event()["event"], "job.snapshot")
        self.assertEqual(staying.next_event()["event"], "job.snapshot")
        leaving.close()
        messages = staying.events_until_final()
        self.assertIsNone(staying.next_event())

        self.assertEqual([m["event"] for m in messages],
                         ["job.status", "job.chunk_done", "job.completed"])
        self.assertEqual(messages[-1]["job"]["transcript"], RICH_TEXT)

        def counts(verb):
            return [line.rsplit("=", 1)[1]
                    for line in self.log_lines(r"SSE stream %s: job_id=%s subscribers=" % (verb, job["id"]))]

        self.assertTrue(wait_until(lambda: len(counts("closed")) == 2, timeout=10), self.backend.log_text())
        self.assertEqual(counts("opened"), ["1", "2"])
        self.assertEqual(counts("closed"), ["1", "0"])
        for job_id in gate:
            self.wait_final(job_id)

    def test_a_client_that_never_reads_holds_neither_the_job_nor_other_clients(self):
        # In the frame each letter outside ASCII takes six bytes, so one "Grüße " takes 16: the final
        # frame is twice the largest sending buffer the kernel grants, and the silent client's
        # connection is full long before that frame is through.
        with open("/proc/sys/net/ipv4/tcp_wmem", encoding="ascii") as limits:
            largest_send_buffer = int(limits.read().split()[2])
        huge = "Grüße " * (largest_send_buffer * 2 // 16 + 1)
        self.fake.script({"default": {"json": {"text": huge}, "delay": 1.0}})
        job = self.create([self.source("short.wav")], mp3=False)[0]
        silent = self.stream(job["id"], receive_buffer=2048)
        reader = self.stream(job["id"])
        self.assertEqual(reader.next_event()["event"], "job.snapshot")
        messages = reader.events_until_final()
        self.assertIsNone(reader.next_event())
        self.assertEqual(messages[-1]["job"]["transcript"], huge.strip())

        self.assertTrue(self.backend.wait_for_log(
            r"SSE stream closed: job_id=%s subscribers=1" % job["id"], timeout=10),
            "the silent client is still subscribed when the reader leaves")
        self.assertEqual(self.job(job["id"])["status"], "completed")
        self.fake.script({})
        other = self.create([self.source("short.wav")])[0]
        self.assertEqual(self.wait_final(other["id"])["status"], "completed")
        status, _, listing = self.call("GET", "/api/transcriptions")
        self.assertEqual(status, 200)
        self.assertEqual(listing[0]["id"], other["id"])

        closed = self.log_lines(r"SSE stream closed: job_id=%s " % job["id"])
        self.assertEqual(len(closed), 1, "the silent client's final frame is still being written")

        late = silent.events_until_final()
        self.assertEqual(late[0]["event"], "job.snapshot")
        self.assertEqual(late[-1]["job"]["transcript"], huge.strip())
        self.assertIsNone(silent.next_event())


class WithoutAnyKey(BackendCase):
    backend_env = {"OPENAI_API_KEY": None}

    def test_a_transcript_job_fails_before_any_chunk_while_an_mp3_only_job_completes(self):
        job = self.create([self.source("short.wav")])[0]
        # The job fails at once, so the stream may open on it before or after that.
        messages = self.stream(job["id"]).events_until_final()
        failed = messages[-1]["job"]
        events = [m["event"] for m in messages]
        self.assertIn(events, (["job.snapshot", "job.status", "job.failed"], ["job.snapshot", "job.failed"],
                               ["job.snapshot"]))
        self.assertEqual((failed["status"], failed["error"]), ("failed", "OPENAI_API_KEY is not set"))
        self.assertEqual((failed["chunks_completed"], failed["chunks_count"]), (0, 0))
        self.assertEqual((failed["transcript_path"], failed["audio_path"]), (None, None))
        self.assertEqual(self.new_records(), [], "nothing reached the transcription service")
        self.assertTrue(self.log_lines(r"Job failed: job_id=%s error=OPENAI_API_KEY is not set" % job["id"]))

        mp3_only = self.create([self.source("short.wav")], txt=False)[0]
        self.assertEqual(self.wait_final(mp3_only["id"])["status"], "completed")


class Routes(BackendCase):
    backend_env = {"OPENAI_API_KEY": SETTINGS_KEY, "TRANSCRIPTION_UPLOAD_MAX_MB": "1"}

    def uploads(self):
        folder = os.path.join(self.backend.artifacts_dir, "uploads")
        return sorted(os.listdir(folder)) if os.path.isdir(folder) else []

    def upload(self, body, filename=None, query=""):
        headers = {"X-OpenAI-API-Key": HEADER_KEY, "Content-Type": "application/octet-stream"}
        if filename is not None:
            headers["X-Filename"] = filename
        return self.call("POST", "/api/transcriptions/upload" + query, body, headers)

    def job_count(self):
        return len(self.call("GET", "/api/transcriptions")[2])

    def test_refused_uploads_leave_no_file_and_no_job(self):
        with open(FIXTURES["short.wav"], "rb") as recording:
            audio = recording.read()
        jobs_before, uploads_before = self.job_count(), self.uploads()
        cases = [
            ("both flags false", b"\0" * (3 << 20), "a.wav", "?generate_mp3=false&generate_txt=false",
             400, "select MP3, TXT or both"),
            ("no file name", audio, None, "", 400, "file cannot be transcribed: source"),
            ("empty body", b"", "a.wav", "", 400, "uploaded file is empty"),
            ("over the limit", b"\0" * ((1 << 20) + 1), "big.wav", "", 400, "uploaded file is larger than 1 MB"),
            ("text file", b"hello", "notes.txt", "", 400, "file cannot be transcribed: notes.txt"),
        ]
        for label, body, filename, query, expected_status, detail in cases:
            with self.subTest(label):
                status, _, answer = self.upload(body, filename, query)
                self.assertEqual((status, answer), (expected_status, {"detail": detail}))
                self.assertEqual(self.uploads(), uploads_before)
        status, _, answer = self.upload(audio, "a.wav", "?generate_txt=maybe")
        self.assertEqual(status // 100, 4)
        self.assertIn("generate_txt", answer["detail"])
        self.assertEqual(self.uploads(), uploads_before)
        self.assertEqual(self.job_count(), jobs_before)
        self.assert_no_secret()

    def test_an_upload_name_is_decoded_and_a_taken_name_numbered(self):
        with open(FIXTURES["talk.m4a"], "rb") as recording:
            audio = recording.read()
        uploads = os.path.join(self.backend.artifacts_dir, "uploads")
        for stored in ("My talk.m4a", "My talk-1.m4a"):
            with self.subTest(stored):
                status, _, job = self.upload(audio, "My%20talk.m4a", "?generate_txt=false")
                self.assertEqual(status, 201, job)
                self.assertEqual((job["status"], job["name"], job["source_path"], job["size"]),
                                 ("queued", stored, os.path.join(uploads, stored), len(audio)))
                self.assertEqual((job["chunks_completed"], job["chunks_count"], job["transcript"]), (0, 0, ""))
                self.assertEqual((job["transcript_path"], job["audio_path"], job["error"]), (None, None, None))
                self.assertEqual(job["created_at"], job["updated_at"])
                with open(job["source_path"], "rb") as kept:
                    self.assertEqual(kept.read(), audio)
                done = self.wait_final(job["id"])
                self.assertEqual((done["status"], done["audio_path"]),
                                 ("completed", os.path.join(uploads, stored[:-len(".m4a")] + ".mp3")))
        self.assert_no_secret()

    def test_refused_path_requests_create_no_job(self):
        audio = self.source("short.wav")
        folder = os.path.dirname(audio)
        notes = os.path.join(folder, "notes.txt")
        with open(notes, "w", encoding="utf-8") as text:
            text.write("not audio")
        jobs_before = self.job_count()
        cases = [
            ({"paths": [audio, "missing.wav"]}, 404, "file not found: missing.wav"),
            ({"paths": ["~/nowhere/missing.wav"]}, 404, "file not found: ~/nowhere/missing.wav"),
            ({"paths": [audio, folder]}, 404, "file not found: " + folder),
            ({"paths": [audio, notes]}, 400, "file cannot be processed: notes.txt"),
            ({"paths": [], "generate_mp3": False, "generate_txt": False}, 400, "select MP3, TXT or both"),
            ({"paths": [audio], "generate_mp3": False, "generate_txt": False}, 400, "select MP3, TXT or both"),
            ({"paths": []}, 400, "add at least one file path"),
        ]
        for payload, expected_status, detail in cases:
            with self.subTest(payload=payload):
                status, _, answer = self.call("POST", "/api/transcriptions/paths", json.dumps(payload).encode(),
                                              {"Content-Type": "application/json", "X-OpenAI-API-Key": HEADER_KEY})
                self.assertEqual((status, answer), (expected_status, {"detail": detail}))
        for payload, field in (({"paths": [audio], "generate_mp3": "yes"}, "generate_mp3"),
                               ({"paths": audio}, "paths")):
            with self.subTest(payload=payload):
                status, _, answer = self.call("POST", "/api/transcriptions/paths", json.dumps(payload).encode(),
                                              {"Content-Type": "application/json"})
                self.assertEqual(status // 100, 4)
                self.assertIn(field, answer["detail"])
        self.assertEqual(self.job_count(), jobs_before)
        self.assertEqual(sorted(os.listdir(folder)), ["notes.txt", "short.wav"])
        self.assert_no_secret()

    def test_home_and_relative_entries_are_found(self):
        shutil.copyfile(FIXTURES["short.wav"], os.path.join(self.home, "at home.wav"))
        os.makedirs(os.path.join(self.cwd, "sub"), exist_ok=True)
        shutil.copyfile(FIXTURES["short.wav"], os.path.join(self.cwd, "sub", "here.wav"))
        jobs = self.create(["~/at home.wav", "sub/../sub/here.wav"], txt=False)
        expected = [os.path.join(os.path.realpath(self.home), "at home.wav"),
                    os.path.join(os.path.realpath(self.cwd), "sub", "here.wav")]
        self.assertEqual([job["source_path"] for job in jobs], expected)
        self.assertEqual([job["name"] for job in jobs], ["at home.wav", "here.wav"])
        for job, source in zip(jobs, expected):
            done = self.wait_final(job["id"])
            self.assertEqual((done["status"], done["audio_path"]), ("completed", source[:-len(".wav")] + ".mp3"))

    def test_unknown_jobs_and_route_words_are_no_jobs(self):
        unknown = "00000000-0000-4000-8000-000000000000"
        for path in ("/api/transcriptions/upload", "/api/transcriptions/paths", f"/api/transcriptions/{unknown}",
                     f"/api/transcriptions/{unknown}/download", f"/api/transcriptions/{unknown}/events"):
            with self.subTest(path=path):
                status, headers, answer = self.call("GET", path)
                self.assertEqual((status, answer), (404, {"detail": "transcription job not found"}))
                self.assertTrue(headers["Content-Type"].startswith("application/json"))

    def test_download_needs_a_transcript_file_and_a_blank_key_means_the_settings_key(self):
        mp3_only = self.create([self.source("short.wav")], txt=False)[0]
        self.wait_final(mp3_only["id"])
        self.fake.script({"default": {"json": {"text": RICH_TEXT}, "delay": 1.0}})
        source = self.source("short.wav", "talk.wav")
        job = self.create([source], mp3=False, key="   ")[0]
        for job_id in (mp3_only["id"], job["id"]):
            with self.subTest(job_id=job_id):
                status, _, answer = self.call("GET", f"/api/transcriptions/{job_id}/download")
                self.assertEqual((status, answer), (404, {"detail": "transcript is not ready"}))

        self.assertEqual(self.wait_final(job["id"])["status"], "completed")
        self.assertEqual([authorization(r) for r in self.new_records()], [f"Bearer {SETTINGS_KEY}"])
        status, headers, content = self.call("GET", f"/api/transcriptions/{job['id']}/download")
        self.assertEqual((status, content.decode("utf-8")), (200, RICH_TEXT))
        self.assertIn('filename="talk.txt"', headers["Content-Disposition"])
        os.remove(source[:-len(".wav")] + ".txt")
        status, _, answer = self.call("GET", f"/api/transcriptions/{job['id']}/download")
        self.assertEqual((status, answer), (404, {"detail": "transcript is not ready"}))
        self.assert_no_secret()


if __name__ == "__main__":
    unittest.main()
