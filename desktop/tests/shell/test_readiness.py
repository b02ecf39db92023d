"""The readiness probe as the shell runs it: the window opens only after an HTTP/1.1 200, on the first
attempt after the backend starts to serve, each failed attempt followed by a quarter-second pause."""

import unittest

from shell_harness import ShellTestCase, screenshot


class Readiness(ShellTestCase):
    def test_the_window_waits_for_the_first_http11_200(self):
        cases = [
            # name, script, attempts until ready
            ("immediate 200", {"health": ["200"]}, 1),
            ("refused, then 200", {"health": ["200"], "listen_after": 1.0}, 1),
            ("503 twice, then 200", {"health": ["503", "503", "200"]}, 3),
            ("HTTP/1.0 200, then 200", {"health": ["http10", "200"]}, 2),
            ("10 bytes in the first read, then 200", {"health": ["split10", "200"]}, 2),
        ]
        for name, script, attempts in cases:
            with self.subTest(name):
                bundle = self.bundle(script=script)
                run = self.start(bundle)
                window = self.wait_main_window(run)
                if name == "503 twice, then 200":
                    self.wait_painted(window)
                    screenshot("shell-readiness-window", window.id)
                requests = bundle.records("health-request")
                self.assertEqual([r["answer"] for r in requests], script["health"][:attempts])
                # Each retry starts at least 250 ms after the attempt before it was answered.
                for before, after in zip(requests, requests[1:]):
                    self.assertGreaterEqual(after["time"] - before["time"], 0.25)
                if "listen_after" in script:
                    listening = bundle.records("listening")[0]
                    self.assertLess(requests[0]["time"] - listening["time"], 0.25 + 0.3)
                run.stop()


if __name__ == "__main__":
    unittest.main()
