"""Setup and build failures: the message on standard error, a non-zero status, no window, no dialog,
no backend left running."""

import os
import unittest

from shell_harness import ShellTestCase, processes_running, screenshot

# Makes the system refuse the first thread after the shell has started its backend.
THREAD_REFUSAL = {
    "LD_PRELOAD": os.environ.get("NEMBREL_THREAD_REFUSAL", ""),
    # Under AddressSanitizer the preloaded library comes before the sanitizer's runtime, on purpose.
    "ASAN_OPTIONS": ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"])),
}


class SetupFailures(ShellTestCase):
    def test_each_failure_names_its_step_and_the_reason(self):
        cases = [
            # name, how the bundle is broken, environment, message
            ("backend missing", "missing", {}, "Cannot start backend sidecar: No such file or directory (os error 2)"),
            ("backend not executable", "not executable", {},
             "Cannot start backend sidecar: Permission denied (os error 13)"),
            ("no data folder", None, {"XDG_DATA_HOME": "relative", "HOME": None},
             "Cannot resolve application data directory: "),
            # The backend runs already when its watcher thread is refused: it is killed again.
            ("no thread to watch the backend", None, THREAD_REFUSAL,
             "Cannot start backend sidecar: cannot start the thread that watches it: "
             "Resource temporarily unavailable (os error 11)"),
            # Before setup: the application itself cannot be built without a display.
            ("no display", None, {"DISPLAY": None}, "failed to build Halvex Nembrel: "),
        ]
        for name, broken, env, message in cases:
            with self.subTest(name):
                # The stand-in never connects to the shell's watch, so it does not end with the shell: a
                # backend that was started stays running unless the shell kills it.
                bundle = self.bundle(backend=None if broken == "missing" else "standin", script={"watch": False})
                if broken == "not executable":
                    os.chmod(bundle.backend, 0o644)
                run = self.start(bundle, env=env)
                # A dialog would hold the shell until answered; the shell ends on its own instead.
                status = run.wait(20)
                self.assertNotIn(status, (None, 0), self.stderr_text(run))
                self.assertIn(message, self.stderr_text(run))
                if env is THREAD_REFUSAL:
                    self.assertEqual(processes_running(bundle.backend), [], "the started backend was killed")
                else:
                    self.assertEqual(bundle.records("start"), [], "no backend started")
        # The display as the failures left it: nothing opened.
        screenshot("shell-setup-failures-display")


if __name__ == "__main__":
    unittest.main()
