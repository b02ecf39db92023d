"""The shell with the real halvex-media-backend beside it: the page opens once the backend answers, and
the backend never outlives the shell, whether the window closes or the shell is killed."""

import http.client
import os
import signal
import time
import unittest

from shell_harness import (ShellTestCase, children, environment_of, process_alive, screenshot, send_close_request,
                           wait_until)


class RealBackend(ShellTestCase):
    def start_pair(self):
        bundle = self.bundle(backend="real")
        run = self.start(bundle)
        window = self.wait_main_window(run, timeout=30)
        backends = [pid for pid, name in children(run.pid) if name.startswith("halvex-media-ba")]
        self.assertEqual(len(backends), 1, children(run.pid))
        return bundle, run, window, backends[0]

    def health(self, port):
        connection = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        connection.request("GET", "/api/health")
        return connection.getresponse().status

    def test_the_page_opens_on_a_serving_backend_and_a_close_request_kills_it(self):
        _, run, window, backend = self.start_pair()
        port = int(environment_of(backend)["PORT"])
        self.assertEqual(self.health(port), 200)
        self.wait_painted(window)
        # An error page draws as many colours as the page does: the page's own job list request in the
        # backend's relayed access log is what shows that it came up on this backend.
        listed = '"GET /api/transcriptions HTTP/1.1" 200'
        self.assertTrue(wait_until(lambda: any(line.startswith("[backend] ") and listed in line
                                               for line in self.stderr_text(run).splitlines()), 10),
                        "the page never reached the backend:\n" + self.stderr_text(run))
        screenshot("shell-real-backend-window")

        send_close_request(window.id)
        self.assertEqual(run.wait(10), 0, self.stderr_text(run))
        self.assertFalse(process_alive(backend))
        self.assertIn(b"[backend] ", run.err, "the backend's log is relayed")

    def test_a_killed_shell_leaves_a_backend_that_ends_itself_within_about_a_second(self):
        _, run, _, backend = self.start_pair()
        os.kill(run.pid, signal.SIGKILL)
        killed = time.monotonic()
        run.wait(10)
        wait_until(lambda: not process_alive(backend), 3, interval=0.02, what="the backend to end after its shell")
        self.assertLess(time.monotonic() - killed, 1.5)


if __name__ == "__main__":
    unittest.main()
