"""The program's start, its settings check, its lifecycle connection and its answers to callers."""

import os
import socket
import statistics
import tempfile
import time
import unittest

from backend_process import Backend, free_port, refusing_port


class LifecyclePeer:
    """The shell's half of the lifecycle socket: accepts one connection and can send heartbeat bytes."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.connection = None

    def accept(self, timeout=15):
        self.listener.settimeout(timeout)
        self.connection, _ = self.listener.accept()
        return self.connection

    def close(self):
        if self.connection:
            self.connection.close()
        self.listener.close()


class Startup(unittest.TestCase):
    def test_health_answers_without_key_or_tools(self):
        empty = tempfile.mkdtemp()
        backend = Backend(env={"PATH": empty, "HALVEX_FFMPEG_DIR": empty, "OPENAI_API_KEY": None})
        try:
            status, body = backend.json("GET", "/api/health")
            self.assertEqual((status, body), (200, {"status": "ok"}))
            self.assertTrue(os.path.isdir(backend.artifacts_dir), "artifacts directory is created at start")
        finally:
            backend.stop()
            os.rmdir(empty)

    def test_invalid_settings_end_the_process_before_it_listens(self):
        peer = LifecyclePeer()
        port = free_port()
        backend = Backend(env={"PORT": str(port), "TRANSCRIPTION_CONCURRENCY": "0",
                               "openai_request_timeout_s": "abc",
                               "HALVEX_DESKTOP_WATCH_PORT": str(peer.port)}, wait_ready=False)
        try:
            self.assertNotEqual(backend.wait(20), 0)
            log = backend.log_text()
            self.assertIn("transcription_concurrency", log)
            self.assertIn("openai_request_timeout_s", log)
            with self.assertRaises(OSError):
                socket.create_connection(("127.0.0.1", port), timeout=2).close()
            peer.listener.settimeout(0.5)
            with self.assertRaises(socket.timeout):
                peer.listener.accept()
        finally:
            backend.stop()
            peer.close()


class LifecycleMonitor(unittest.TestCase):
    def test_heartbeats_keep_it_up_and_a_close_ends_it_with_status_0(self):
        peer = LifecyclePeer()
        backend = Backend(env={"HALVEX_DESKTOP_WATCH_PORT": f" {peer.port} "})
        try:
            connection = peer.accept()
            for _ in range(6):
                connection.sendall(b"\x00")
                time.sleep(0.25)
            self.assertIsNone(backend.process.poll())
            self.assertEqual(backend.json("GET", "/api/health")[0], 200)
            connection.close()
            self.assertEqual(backend.wait(5), 0)
        finally:
            backend.stop()
            peer.close()

    def test_nothing_listening_ends_it_with_status_0(self):
        refusing, port = refusing_port()
        backend = Backend(env={"HALVEX_DESKTOP_WATCH_PORT": str(port)}, wait_ready=False)
        try:
            self.assertEqual(backend.wait(15), 0)
        finally:
            backend.stop()
            refusing.close()

    def test_a_reset_connection_ends_it_with_status_0(self):
        peer = LifecyclePeer()
        backend = Backend(env={"HALVEX_DESKTOP_WATCH_PORT": str(peer.port)})
        try:
            connection = peer.accept()
            connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            connection.close()
            self.assertEqual(backend.wait(5), 0)
        finally:
            backend.stop()

    def test_values_that_are_no_port_start_no_monitor(self):
        for value in (None, "", "   ", "abc", "0", "65536", "-1"):
            with self.subTest(value=value):
                backend = Backend(env={"HALVEX_DESKTOP_WATCH_PORT": value})
                try:
                    time.sleep(0.3)
                    self.assertIsNone(backend.process.poll())
                    self.assertEqual(backend.json("GET", "/api/health")[0], 200)
                finally:
                    backend.stop()


class Callers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.backend = Backend()

    @classmethod
    def tearDownClass(cls):
        cls.backend.stop()

    def test_admitted_origins_get_cors_approval(self):
        for origin in ("http://localhost:8933", "http://127.0.0.1:8933", "nembrel://localhost",
                       "http://nembrel.localhost", "https://nembrel.localhost"):
            with self.subTest(origin=origin):
                status, headers, _ = self.backend.request("GET", "/api/health", headers={"Origin": origin})
                self.assertEqual(status, 200)
                self.assertEqual(headers.get("Access-Control-Allow-Origin"), origin)
                self.assertEqual(headers.get("Access-Control-Allow-Credentials"), "true")

    def test_preflight_allows_any_method_and_header(self):
        status, headers, _ = self.backend.request("OPTIONS", "/api/transcriptions/paths", headers={
            "Origin": "nembrel://localhost", "Access-Control-Request-Method": "POST",
            "Access-Control-Request-Headers": "content-type, x-openai-api-key"})
        self.assertEqual(status, 200)
        self.assertEqual(headers.get("Access-Control-Allow-Origin"), "nembrel://localhost")
        self.assertIn("POST", headers.get("Access-Control-Allow-Methods", ""))
        self.assertIn("x-openai-api-key", headers.get("Access-Control-Allow-Headers", ""))

    def test_foreign_origin_and_rebinding_host_are_refused(self):
        cases = [
            ({"Origin": "http://evil.example"}, 403),
            ({"Origin": "http://localhost:8934"}, 403),
            ({"Origin": "null"}, 403),
            ({"Host": "evil.example:3933"}, 403),
            ({"Host": "localhost.evil.example"}, 403),
            ({"Host": "localhost:3933"}, 200),
            ({"Host": "127.0.0.1"}, 200),
            ({"Host": "[::1]:3933"}, 200),
        ]
        for headers, expected in cases:
            with self.subTest(headers=headers):
                status, response_headers, body = self.backend.request("GET", "/api/health", headers=headers)
                self.assertEqual(status, expected, body)
                self.assertNotIn("Access-Control-Allow-Origin", response_headers)
                if expected == 403:
                    self.assertIn(b'"detail"', body)

    def test_unknown_routes_and_methods_get_a_detail(self):
        for method, path, expected in (("GET", "/api/nothing", 404), ("DELETE", "/api/health", 405)):
            with self.subTest(path=path):
                status, body = self.backend.json(method, path)
                self.assertEqual(status, expected)
                self.assertIn("detail", body)

    def _health_latency(self):
        started = time.monotonic()
        status, _ = self.backend.json("GET", "/api/health", timeout=5)
        self.assertEqual(status, 200)
        return time.monotonic() - started

    def test_huge_header_and_slow_clients_do_not_stop_other_requests(self):
        with socket.create_connection((self.backend.host, self.backend.port)) as big:
            big.sendall(b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + b"a" * (1 << 20) + b"\r\n\r\n")
            self.assertIn(b" 431 ", big.recv(200))
        slow = socket.create_connection((self.backend.host, self.backend.port))
        garbage = socket.create_connection((self.backend.host, self.backend.port))
        try:
            slow.sendall(b"GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            garbage.sendall(b"\x16\x03\x01\x02\x00 not http\r\n\r\n")
            self.assertIn(b" 400 ", garbage.recv(200))
            latencies = []
            for _ in range(5):
                slow.sendall(b"X-Slow: 1\r\n")
                latencies.append(self._health_latency())
                time.sleep(0.1)
            # The median keeps one scheduler hiccup on a busy machine from deciding; a service that the
            # slow client stalled would miss on every request.
            self.assertLess(statistics.median(latencies), 0.5, latencies)
        finally:
            slow.close()
            garbage.close()


if __name__ == "__main__":
    unittest.main()
