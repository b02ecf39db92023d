"""What the shell hands its backend: command line, directory, environment, streams, the probe's bytes
and the heartbeat; and a window close that ends everything with status 0."""

import os
import socket
import unittest

from shell_harness import IDENTIFIER, ShellTestCase, process_alive, screenshot, send_close_request, wait_until
from timing import check_intervals, check_not_sooner, intervals_of


class BackendLaunch(ShellTestCase):
    def test_backend_gets_its_environment_the_probe_and_a_heartbeat_and_a_close_ends_all_with_0(self):
        bundle = self.bundle(script={"health": ["200"]})
        workdir = os.path.join(os.environ["NEMBREL_GUI_TMP"], "the shell's own dir")
        os.makedirs(workdir, exist_ok=True)
        run = self.start(bundle, cwd=workdir, env={
            "PORT": "9000", "HOST": "0.0.0.0", "OPENAI_API_KEY": "sk-test-from-the-shell",
            "ARTIFACTS_DIR": "/elsewhere", "NEMBREL_UNRELATED": "kept as it is"})

        start = bundle.wait_record("start", timeout=20, details=lambda: self.stderr_text(run))
        env = start["env"]
        port = int(env["PORT"])
        watch_port = int(env["HALVEX_DESKTOP_WATCH_PORT"])
        self.assertEqual(start["argv"], [bundle.backend], "no arguments")
        self.assertEqual(start["cwd"], workdir)
        self.assertEqual(env["HOST"], "127.0.0.1")
        self.assertNotEqual(port, 9000)
        self.assertEqual(env["PORT"], str(port), "decimal, no leading zeros")
        self.assertEqual(env["HALVEX_DESKTOP_WATCH_PORT"], str(watch_port))
        self.assertNotEqual(port, watch_port)
        self.assertEqual(env["ARTIFACTS_DIR"],
                         os.path.join(os.environ["XDG_DATA_HOME"], IDENTIFIER, "artifacts"))
        # A copy outside the build tree, with no lib folder beside it and no APPDIR.
        self.assertEqual(env["HALVEX_FFMPEG_DIR"], "/usr/lib/Halvex Nembrel/ffmpeg")
        self.assertEqual(env["OPENAI_API_KEY"], "sk-test-from-the-shell")
        self.assertEqual(env["NEMBREL_UNRELATED"], "kept as it is")
        self.assertEqual(env["DISPLAY"], os.environ["DISPLAY"])
        # Three pipes and nothing else: neither listener nor any socket of the shell is inherited.
        fds = start["fds"]
        self.assertEqual(sorted(fds), ["0", "1", "2"], fds)
        self.assertTrue(all(fds[n].startswith("pipe:") for n in ("0", "1", "2")), fds)

        request = bundle.wait_record("health-request", timeout=20)
        self.assertEqual(request["request"], "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                                             "Connection: close\r\n\r\n" % port)

        window = self.wait_main_window(run)
        self.assertEqual(self.screen.inner_size(window), (1100, 640))
        self.wait_painted(window)
        screenshot("shell-main-window")
        # The page asked the shell for the backend's origin and came to this very port with it.
        page_request = bundle.wait_record("other-request", timeout=10)
        self.assertIn("\r\nHost: 127.0.0.1:%d\r\n" % port, page_request["request"])

        connected = bundle.wait_record("watch-connected", timeout=5)
        self.assertEqual(connected["port"], watch_port)
        beats = bundle.wait_record("beat", timeout=10, count=3) and bundle.records("beat")
        self.assertTrue(beats, "no heartbeat")
        self.assertEqual([b["byte"] for b in beats[:3]], [0, 0, 0])
        # One beat a second, the first a second after the connection: never sooner than the sleep
        # before it, and never so late that the backend's end would go unnoticed for more than the two
        # seconds the heartbeat allows.
        times = [b["time"] for b in beats[:3]]
        check_intervals(self, intervals_of([connected["time"]] + times), 1.0, 0.25, 2.0, "heartbeat")
        check_not_sooner(self, times, connected["since"] + 1.0, 1.0, "heartbeats")

        send_close_request(window.id)
        self.assertEqual(run.wait(10), 0, self.stderr_text(run))
        wait_until(lambda: not process_alive(start["pid"]), 5, what="the backend to end")
        self.assertNotIn("Backend stopped unexpectedly", self.stderr_text(run))
        self.assertEqual(self.screen.dialogs(run.pid), [])

    def test_resource_folder_is_found_beside_the_program_or_in_the_application_image(self):
        cases = [
            ("lib folder beside", True, None, "{root}/lib/Halvex Nembrel/ffmpeg"),
            ("application image", False, "/opt/image", "/opt/image/usr/lib/Halvex Nembrel/ffmpeg"),
        ]
        for name, lib_beside, appdir, expected in cases:
            with self.subTest(name):
                bundle = self.bundle(script={"health": ["silent"], "watch": False})
                if lib_beside:
                    os.makedirs(os.path.join(bundle.root, "lib", "Halvex Nembrel"))
                run = self.start(bundle, env={"APPDIR": appdir})
                start = bundle.wait_record("start", timeout=20, details=lambda: self.stderr_text(run))
                self.assertEqual(start["env"]["HALVEX_FFMPEG_DIR"], expected.format(root=bundle.root))
                run.stop()

    def test_data_folder_falls_back_to_the_home_when_xdg_data_home_is_not_absolute(self):
        bundle = self.bundle(script={"health": ["silent"], "watch": False})
        run = self.start(bundle, env={"XDG_DATA_HOME": "relative/data"})
        start = bundle.wait_record("start", timeout=20, details=lambda: self.stderr_text(run))
        self.assertEqual(start["env"]["ARTIFACTS_DIR"],
                         os.path.join(os.environ["HOME"], ".local/share", IDENTIFIER, "artifacts"))
        self.assertFalse(os.path.exists(start["env"]["ARTIFACTS_DIR"]), "the shell creates no folder")

    def test_the_backend_port_stays_reserved_until_the_lifecycle_port_is_chosen(self):
        # A system that hands out the lowest free port gives a freed port straight back: the lifecycle
        # listener would take the backend's port if its reservation had already been let go.
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            lowest = probe.getsockname()[1]
        bundle = self.bundle(script={"health": ["silent"], "watch": False})
        self.start(bundle, env={
            "LD_PRELOAD": os.environ["NEMBREL_LOWEST_FREE_PORT"], "NEMBREL_LOWEST_PORT_FROM": str(lowest),
            # Under AddressSanitizer the preloaded library comes before the sanitizer's runtime, on purpose.
            "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))})

        env = bundle.wait_record("start", timeout=20)["env"]
        self.assertEqual(int(env["PORT"]), lowest, "the lowest free port went to the backend")
        self.assertNotEqual(env["HALVEX_DESKTOP_WATCH_PORT"], env["PORT"])


if __name__ == "__main__":
    unittest.main()
