"""Requests from parties other than the service's own page and user, and clients that try to wear it down.

The service reads any file its user can read, writes beside it and spends the user's transcription
credit, so a foreign page, a rebound host name or a hostile upload name must not get it to do any of that,
and one misbehaving client must not keep the well-behaved ones waiting.
"""

import http.client
import os
import random
import resource
import shutil
import socket
import statistics
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from backend_process import Backend

KEY = "sk-hostile-test-key-7f3a9c1e5b"
REQUEST_KEY = "sk-hostile-request-key-2d8e4b6a0c"
FOREIGN_ORIGIN = "https://attacker.example"
AUDIO_SUFFIXES = [".mp3", ".wav", ".m4a", ".flac", ".ogg"]
HEALTH_LIMIT_S = 0.1


def raise_descriptor_limit():
    # The backend inherits this limit: thousands of open connections need as many descriptors on both ends.
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < hard:
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))


def tree(root):
    """Every file below `root`, as paths relative to it."""
    found = set()
    for folder, _, files in os.walk(root):
        for name in files:
            found.add(os.path.relpath(os.path.join(folder, name), root))
    return found


def start_backend(work):
    """A backend whose artifacts directory and working directory both sit two levels inside `work`, with no
    ffmpeg to find, so a traversal that climbs a little still lands somewhere the test looks."""
    cwd = os.path.join(work, "home", "cwd")
    artifacts = os.path.join(work, "data", "nembrel", "artifacts")
    no_tools = os.path.join(work, "no-tools")
    for folder in (cwd, no_tools):
        os.makedirs(folder)
    backend = Backend(cwd=cwd, env={"ARTIFACTS_DIR": artifacts, "PATH": no_tools, "HALVEX_FFMPEG_DIR": no_tools,
                                    "OPENAI_API_KEY": KEY, "OPENAI_BASE_URL": "http://127.0.0.1:9/v1"})
    backend.artifacts_dir = artifacts
    return backend


class HostileTestCase(unittest.TestCase):
    """One backend per class; every answer it gives and every line it logs is checked for the keys."""

    @classmethod
    def setUpClass(cls):
        raise_descriptor_limit()
        cls.work = tempfile.mkdtemp(prefix="nembrel-hostile-")
        cls.backend = start_backend(cls.work)
        cls.uploads = os.path.join(cls.backend.artifacts_dir, "uploads")
        cls.answers = []
        cls.answers_lock = threading.Lock()

    @classmethod
    def tearDownClass(cls):
        backend = cls.backend
        try:
            alive = backend.process.poll() is None
            log = backend.log_text()
            with cls.answers_lock:
                answers = b"\n".join(cls.answers)
        finally:
            backend.stop()
            shutil.rmtree(cls.work, ignore_errors=True)
        for secret in (KEY, REQUEST_KEY):
            assert secret not in log, "a key appears in the log"
            assert secret.encode() not in answers, "a key appears in an answer"
        assert alive, "the backend ended during the tests:\n" + "\n".join(
            line[:300] for line in log.splitlines()[-20:])

    def record(self, response, body):
        with self.answers_lock:
            self.answers.append(str(response.getheaders()).encode() + b"\n" + body)

    def send(self, method, path, body=None, headers=None, conn=None):
        """(status, body) of one request; on `conn` when given (kept open), else on a fresh connection."""
        own = conn is None
        conn = conn or self.backend.connection(timeout=30)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            response = conn.getresponse()
            data = response.read()
            self.record(response, data)
            return response.status, data
        finally:
            if own:
                conn.close()

    def health_times(self, count=5):
        times = []
        for _ in range(count):
            started = time.perf_counter()
            status, _ = self.send("GET", "/api/health")
            times.append(time.perf_counter() - started)
            self.assertEqual(status, 200)
        return times

    def assert_health_prompt(self, what):
        times = self.health_times()
        # The median keeps a scheduler hiccup on a shared machine from deciding; a stalled service is far
        # slower than this on every request.
        self.assertLess(statistics.median(times), HEALTH_LIMIT_S,
                        f"health answered in {[round(t * 1000, 1) for t in times]} ms {what}")

    def upload_files(self):
        return sorted(os.listdir(self.uploads)) if os.path.isdir(self.uploads) else []


class ForeignCallers(HostileTestCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.audio = os.path.join(cls.work, "speech.wav")
        subprocess.run(["espeak-ng", "-w", cls.audio, "a short recording"], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def test_cross_site_simple_posts_create_nothing(self):
        body = ('{"paths": ["%s"], "generate_mp3": true, "generate_txt": true}' % self.audio).encode()
        cases = [
            ("POST", "/api/transcriptions/paths", body, {"Content-Type": "text/plain"}),
            ("POST", "/api/transcriptions/upload?generate_mp3=true&generate_txt=true", b"RIFF" + b"\0" * 4000,
             {"Content-Type": "text/plain", "X-Filename": "speech.wav"}),
        ]
        for origin in (FOREIGN_ORIGIN, "null", "http://localhost:8934", "http://127.0.0.1"):
            for method, path, payload, headers in cases:
                with self.subTest(origin=origin, path=path):
                    status, answer = self.send(method, path, payload,
                                               {**headers, "Origin": origin, "X-OpenAI-API-Key": REQUEST_KEY})
                    self.assertEqual(status, 403, answer)
                    self.assertIn(b"origin not allowed", answer)
        self.assertEqual(self.send("GET", "/api/transcriptions"), (200, b"[]"))
        self.assertEqual(self.upload_files(), [])
        self.assertFalse(os.path.exists(os.path.splitext(self.audio)[0] + ".mp3"))

    def test_rebound_host_names_are_refused_on_every_route(self):
        routes = [
            ("GET", "/api/health"), ("GET", "/api/transcriptions"), ("GET", "/api/transcriptions/abc"),
            ("GET", "/api/transcriptions/abc/events"), ("GET", "/api/transcriptions/abc/download"),
            ("GET", "/no/such/route"), ("OPTIONS", "/api/transcriptions/paths"),
            ("POST", "/api/transcriptions/paths"),
            ("POST", "/api/transcriptions/upload?generate_mp3=true&generate_txt=false"),
        ]
        body = ('{"paths": ["%s"], "generate_mp3": true, "generate_txt": false}' % self.audio).encode()
        for host in ("attacker.example:3933", "attacker.example", "localhost.attacker.example:3933",
                     "127.0.0.1.attacker.example", "[::1]:3933x", ""):
            for method, path in routes:
                with self.subTest(host=host, method=method, path=path):
                    headers = {"Host": host, "Content-Type": "application/json", "X-Filename": "speech.mp3",
                               "Access-Control-Request-Method": "POST"}
                    conn = self.backend.connection()
                    try:
                        conn.putrequest(method, path, skip_host=True)
                        for name, value in headers.items():
                            conn.putheader(name, value)
                        conn.putheader("Content-Length", str(len(body)))
                        conn.endheaders(body)
                        response = conn.getresponse()
                        answer = response.read()
                        self.record(response, answer)
                    finally:
                        conn.close()
                    self.assertEqual(response.status, 403, answer)
                    self.assertIn(b"host not allowed", answer)
        for host in (f"127.0.0.1:{self.backend.port}", f"localhost:{self.backend.port}"):
            with self.subTest(allowed=host):
                self.assertEqual(self.send("GET", "/api/transcriptions", headers={"Host": host}), (200, b"[]"))
        self.assertEqual(self.upload_files(), [])


def hostile_name(rng):
    """A random X-Filename value: percent-encoded random bytes mixed with traversal pieces."""
    pieces = ["..%2F", "%2e%2e", "%2E%2E%2F", "..\\", "%5C", "%00", "/", "../", "./", ".", "%2F", "%2f",
              "....//", "%c0%af", "%ff", "%", "%%32%65", "~", " ", "%20", "\\\\", "artifacts", "uploads"]
    parts = []
    for _ in range(rng.randint(0, 12)):
        if rng.random() < 0.5:
            parts.append(rng.choice(pieces))
        else:
            parts.append(urllib.parse.quote(bytes(rng.randrange(256) for _ in range(rng.randint(1, 8))),
                                            safe=""))
    roll = rng.random()
    if roll < 0.01:
        parts.append(rng.choice(["a", "%ff", ".", "%2e"]) * rng.randint(2000, 15000))
    if roll < 0.35:
        parts.append(rng.choice(AUDIO_SUFFIXES))
    elif roll < 0.7:
        parts.append(rng.choice([".txt", ".TXT", ".md", ".srt"]))
    return "".join(parts)


class HostileUploads(HostileTestCase):
    THREADS = 8
    UPLOADS = 10_000

    def test_random_upload_names_never_write_outside_uploads(self):
        before = tree(self.work)
        failures = []
        statuses = {}
        lock = threading.Lock()

        def worker(seed, count):
            rng = random.Random(seed)
            conn = self.backend.connection()
            for _ in range(count):
                name = hostile_name(rng)
                headers = {"X-Filename": name, "Content-Type": "application/octet-stream",
                           "X-OpenAI-API-Key": REQUEST_KEY}
                path = "/api/transcriptions/upload?generate_mp3=true&generate_txt=false"
                for attempt in range(2):
                    try:
                        status, _ = self.send("POST", path, b"x" * rng.randint(1, 64), headers, conn=conn)
                        break
                    except (http.client.HTTPException, OSError) as error:
                        conn.close()
                        conn = self.backend.connection()
                        if attempt:
                            with lock:
                                failures.append(f"{name!r}: {error!r}")
                            status = None
                with lock:
                    statuses[status] = statuses.get(status, 0) + 1
            conn.close()

        threads = [threading.Thread(target=worker, args=(seed, self.UPLOADS // self.THREADS))
                   for seed in range(self.THREADS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

        self.assertEqual(failures[:5], [], f"{len(failures)} uploads got no answer")
        self.assertEqual(set(statuses) - {201, 400}, set(), statuses)
        self.assertGreater(statuses.get(201, 0), 1000, statuses)
        uploads = os.path.relpath(self.uploads, self.work)
        escaped = sorted(path for path in tree(self.work) - before if os.path.dirname(path) != uploads)
        self.assertEqual(escaped, [])
        for name in self.upload_files():
            self.assertTrue(os.path.isfile(os.path.join(self.uploads, name)), name)

    def test_bodies_broken_off_leave_no_file(self):
        upload = "POST /api/transcriptions/upload?generate_mp3=true&generate_txt=false HTTP/1.1\r\n" \
                 "Host: 127.0.0.1\r\nX-Filename: {name}\r\n"
        # (kind, head and the body part sent, answer expected before the service closes; None: the client
        # closes first)
        cases = [
            ("length", upload + "Content-Length: 1000000\r\n\r\n" + "y" * 5000, None),
            ("chunked", upload + "Transfer-Encoding: chunked\r\n\r\n4000\r\n" + "y" * 5000, None),
            ("bad-chunk", upload + "Transfer-Encoding: chunked\r\n\r\n10\r\n" + "y" * 16 + "\r\nzz\r\n",
             b"HTTP/1.1 400"),
        ]
        for kind, request, answer in cases:
            with self.subTest(kind=kind):
                name = f"broken-{kind}.mp3"
                start = len(self.backend.lines)
                with socket.create_connection((self.backend.host, self.backend.port), timeout=10) as sock:
                    sock.sendall(request.format(name=name).encode())
                    self.assertTrue(self.backend.wait_for_log(f"Saving upload: .*{name}", timeout=10, start=start))
                    if answer:
                        reply = WearingDown._read_all(sock)
                        self.assertTrue(reply.startswith(answer), reply[:200])
                        self.assertIn(b"malformed request body", reply)
                deadline = time.monotonic() + 10
                while time.monotonic() < deadline and any(name[:-4] in f for f in self.upload_files()):
                    time.sleep(0.05)
                self.assertEqual([f for f in self.upload_files() if name[:-4] in f], [])
                status, jobs = self.send("GET", "/api/transcriptions")
                self.assertNotIn(name.encode(), jobs)


class WearingDown(HostileTestCase):
    def test_huge_heads_are_refused_without_stalling_others(self):
        cases = [
            ("header", b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + b"a" * (1 << 20) + b"\r\n\r\n"),
            ("request line", b"GET /" + b"a" * (1 << 20) + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            ("header count", b"GET /api/health HTTP/1.1\r\n" + b"X-A: b\r\n" * 150_000 + b"\r\n"),
        ]
        for what, data in cases:
            with self.subTest(what):
                with socket.create_connection((self.backend.host, self.backend.port), timeout=10) as sock:
                    sender = threading.Thread(target=self._send_quietly, args=(sock, data))
                    sender.start()
                    self.assert_health_prompt(f"while a {what} of 1 MiB arrives")
                    sender.join()
                    answer = self._read_all(sock)
                self.assertTrue(answer == b"" or answer.startswith(b"HTTP/1.1 431"), answer[:200])
                self.assert_health_prompt(f"after a {what} of 1 MiB")

    def test_idle_connections_and_slow_clients_leave_health_prompt(self):
        idle = []
        try:
            for _ in range(2000):
                idle.append(socket.create_connection((self.backend.host, self.backend.port), timeout=10))
            self.assert_health_prompt("with 2,000 idle connections open")

            stop = threading.Event()
            slow = [socket.create_connection((self.backend.host, self.backend.port), timeout=10)
                    for _ in range(50)]
            request = b"POST /api/transcriptions/paths HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"z" * 10_000

            def drip():
                for at in range(len(request)):
                    if stop.is_set():
                        return
                    for sock in slow:
                        self._send_quietly(sock, request[at:at + 1])
                    time.sleep(0.05)

            dripper = threading.Thread(target=drip)
            dripper.start()
            try:
                time.sleep(0.5)
                self.assert_health_prompt("while 50 clients send their heads a byte at a time")
            finally:
                stop.set()
                dripper.join()
                for sock in slow:
                    sock.close()
        finally:
            for sock in idle:
                sock.close()
        self.assert_health_prompt("after the idle and slow clients left")

    @staticmethod
    def _send_quietly(sock, data):
        try:
            sock.sendall(data)
        except OSError:
            pass  # the service closing a connection it refused is the expected outcome

    @staticmethod
    def _read_all(sock):
        chunks = []
        try:
            while True:
                chunk = sock.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
        except OSError:
            pass
        return b"".join(chunks)


if __name__ == "__main__":
    unittest.main()
