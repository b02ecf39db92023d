"""SIGTERM and SIGINT end the backend in order, whatever it is doing: status 0 within two seconds, no
ffmpeg left running, no hidden partial output, temporary MP3 or chunk file left behind, and the older
outputs beside the source as they were."""

import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

from backend_process import Backend
from flow_support import EventStream, FakeService, StreamEnded, make_speech, wait_until

SIGNALS = (signal.SIGTERM, signal.SIGINT)
OLDER_TEXT = b"the transcript of an earlier run\n"
END_WITHIN = 2.0


def children_of(pid):
    """Pids of the direct children of `pid`, read from every one of its threads."""
    found = set()
    task_dir = f"/proc/{pid}/task"
    for task in os.listdir(task_dir):
        try:
            with open(os.path.join(task_dir, task, "children")) as listing:
                found.update(int(child) for child in listing.read().split())
        except FileNotFoundError:
            pass
    return found


def alive(pid):
    """True while `pid` runs; a zombie left for the system to reap counts as ended."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


class OrderlyEnd(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="nembrel-orderly-")
        cls.hour = os.path.join(cls.tmp, "hour.flac")
        subprocess.run(["ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "anullsrc=r=16000:cl=mono",
                        "-t", "3600", "-codec:a", "flac", cls.hour], check=True)
        cls.speech = make_speech(os.path.join(cls.tmp, "speech.wav"), 70)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="case-", dir=self.tmp)
        self.addCleanup(shutil.rmtree, self.work, True)
        self.media = os.path.join(self.work, "media")
        self.scratch = os.path.join(self.work, "tmp")  # the backend's TMPDIR: temporary MP3s and chunks
        os.makedirs(self.media)
        os.makedirs(self.scratch)

    def source_with_older_text(self, original, name):
        source = os.path.join(self.media, name)
        shutil.copy(original, source)
        with open(os.path.splitext(source)[0] + ".txt", "wb") as older:
            older.write(OLDER_TEXT)
        return source

    def start_backend(self, env=None):
        backend = Backend(env={"TMPDIR": self.scratch, "OPENAI_API_KEY": "sk-orderly", **(env or {})})
        self.addCleanup(backend.stop)
        return backend

    def start_job(self, backend, source, mp3, txt):
        status, created = backend.json("POST", "/api/transcriptions/paths",
                                       {"paths": [source], "generate_mp3": mp3, "generate_txt": txt})
        self.assertEqual(status, 201, created)
        return created[0]["id"]

    def end_with(self, backend, signum):
        """Sends `signum` and checks the end: status 0 in time, no tool child left running."""
        tools = children_of(backend.process.pid)
        sent = time.monotonic()
        backend.process.send_signal(signum)
        status = backend.wait(END_WITHIN + 3)
        took = time.monotonic() - sent
        self.assertEqual(status, 0, backend.log_text()[-3000:])
        self.assertLess(took, END_WITHIN, f"the end took {took:.2f} s")
        for pid in tools:
            self.assertFalse(alive(pid), f"child {pid} still runs after the backend ended")
        self.assertIn("Stopped", backend.log_text())
        return tools

    def assert_only(self, folder, names):
        self.assertEqual(sorted(os.listdir(folder)), sorted(names))

    def assert_older_text_kept(self, source):
        with open(os.path.splitext(source)[0] + ".txt", "rb") as kept:
            self.assertEqual(kept.read(), OLDER_TEXT)

    def test_during_a_one_hour_conversion(self):
        for signum in SIGNALS:
            with self.subTest(signal=signum.name):
                for name in os.listdir(self.media):
                    os.remove(os.path.join(self.media, name))
                source = self.source_with_older_text(self.hour, "talk.flac")
                backend = self.start_backend()
                self.start_job(backend, source, mp3=True, txt=False)
                self.assertTrue(wait_until(lambda: any(
                    name.endswith(".part.mp3") and os.path.getsize(os.path.join(self.media, name)) > 0
                    for name in os.listdir(self.media)), 30), "the conversion never began to write")
                self.assertTrue(self.end_with(backend, signum), "ffmpeg was not a child of the backend")
                self.assert_only(self.media, ["talk.flac", "talk.txt"])
                self.assert_older_text_kept(source)
                self.assert_only(self.scratch, [])

    def test_during_an_upload(self):
        for signum in SIGNALS:
            with self.subTest(signal=signum.name):
                backend = self.start_backend()
                uploads = os.path.join(backend.artifacts_dir, "uploads")
                sender = socket.create_connection((backend.host, backend.port))
                self.addCleanup(sender.close)
                sender.sendall(b"POST /api/transcriptions/upload HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                               b"X-Filename: talk.wav\r\nContent-Length: 1073741824\r\n\r\n")
                sender.sendall(b"\0" * (4 << 20))
                self.assertTrue(wait_until(lambda: os.path.isdir(uploads) and any(
                    os.path.getsize(os.path.join(uploads, name)) > 0 for name in os.listdir(uploads)), 20),
                    "the upload was never stored")
                self.end_with(backend, signum)
                self.assert_only(uploads, [])
                sender.settimeout(5)
                try:
                    self.assertEqual(sender.recv(1 << 16), b"", "the connection ends without an answer")
                except ConnectionResetError:
                    pass  # what the client sent was never read, so the kernel resets the connection


    def test_during_a_chunk_request_that_the_service_holds(self):
        fake = FakeService("--default-delay", "120")
        self.addCleanup(fake.stop)
        for signum in SIGNALS:
            with self.subTest(signal=signum.name):
                for name in os.listdir(self.media):
                    os.remove(os.path.join(self.media, name))
                source = self.source_with_older_text(self.speech, "speech.wav")
                backend = self.start_backend({"OPENAI_BASE_URL": fake.base_url,
                                              "OPENAI_AUDIO_CHUNK_SECONDS": "30"})
                sent_before = len(fake.records())
                self.start_job(backend, source, mp3=False, txt=True)
                # Held requests are recorded only once answered, so the backend's own log tells.
                self.assertTrue(backend.wait_for_log(r"Sending chunk to OpenAI: chunk_index=0", 60))
                self.assertTrue(wait_until(lambda: any(name.startswith("nembrel-chunk-")
                                                       for name in os.listdir(self.scratch)), 5))
                time.sleep(0.3)  # the request is under way
                self.end_with(backend, signum)
                self.assert_only(self.media, ["speech.txt", "speech.wav"])
                self.assert_older_text_kept(source)
                self.assert_only(self.scratch, [])
                held = wait_until(lambda: fake.records()[sent_before:], 10)
                self.assertTrue(held and all(record["client_gone"] for record in held), held)

    def test_with_fifty_streams_open(self):
        fake = FakeService("--default-delay", "120")
        self.addCleanup(fake.stop)
        for signum in SIGNALS:
            with self.subTest(signal=signum.name):
                backend = self.start_backend({"OPENAI_BASE_URL": fake.base_url})
                for name in os.listdir(self.media):
                    os.remove(os.path.join(self.media, name))
                source = self.source_with_older_text(self.speech, "speech.wav")
                job_id = self.start_job(backend, source, mp3=False, txt=True)
                streams = [EventStream(backend.host, backend.port, job_id, timeout=5) for _ in range(50)]
                for stream in streams:
                    self.addCleanup(stream.close)
                    self.assertEqual(stream.next_event()["event"], "job.snapshot")
                self.end_with(backend, signum)
                for stream in streams:
                    # Cut, not ended with the body's last chunk: the job never became final.
                    with self.assertRaises((StreamEnded, ConnectionResetError)):
                        while stream.next_event() is not None:
                            pass
                self.assert_older_text_kept(source)
                self.assert_only(self.scratch, [])


if __name__ == "__main__":
    unittest.main()
