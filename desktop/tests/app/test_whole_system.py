"""The whole system as a user runs it: the installed desktop application, the backend it starts, the
embedded page, the fake transcription service and a real keyring.

A first run takes the key, one recording through the native file dialog and one dragged in from another
program, transcribes both and is closed from its window. A second run, which finds the key in the keyring,
is killed mid-job: its backend must follow within two seconds and leave no half-written output.
"""

import os
import signal
import time
import unittest

from app_session import InstalledAppTestCase, post_json, process_alive, screenshot, speech, stored_key, wait_until

KEY = "sk-whole-system-" + os.urandom(8).hex()
HELD = {"default": {"status": 200, "json": {"text": "never delivered"}, "delay": 120}}


class WholeSystem(InstalledAppTestCase):
    def test_two_recordings_transcribed_then_a_kill_mid_job_leaves_nothing_behind(self):
        first = speech(os.path.join(self.media, "team meeting.wav"), "Good morning. The meeting starts now.")
        second = speech(os.path.join(self.media, "voice note (2).ogg"), "Remember to buy bread on the way home.")

        run = self.start("first")
        run.enter_key(KEY)
        run.choose_in_dialog(first)
        run.drop([second])
        run.press_start()
        jobs = self.wait_final(run, 2)
        time.sleep(1)
        screenshot("app-whole-system-two-rows", run.window)

        self.assertEqual(sorted(job["source_path"] for job in jobs), sorted([first, second]))
        for job in jobs:
            self.assertEqual(job["status"], "completed", job)
            transcript = os.path.splitext(job["source_path"])[0] + ".txt"
            self.assertEqual(job["transcript_path"], transcript)
            with open(transcript, encoding="utf-8") as written:
                self.assertEqual(written.read(), job["transcript"])
            self.assertGreater(os.path.getsize(os.path.splitext(job["source_path"])[0] + ".mp3"), 0)
        self.assertEqual(self.service.keys_sent(), [f"Bearer {KEY}"] * 2)
        self.assertTrue(stored_key() == KEY, "the keyring does not hold the key that was typed")

        backend = run.backend_pid
        self.assertEqual(run.close(), 0)
        self.assertFalse(process_alive(backend), "the backend outlived the closed window")
        self.assertNoSecretIn(KEY, run.output())

        # The second run is handed a job whose transcription never answers, and is killed during it.
        third = speech(os.path.join(self.media, "long interview.wav"), "This answer will never arrive.")
        post_json(f"http://127.0.0.1:{self.service.port}/_fake/script", HELD, method="PUT")
        run = self.start("second")
        run.choose_in_dialog(third)
        run.press_start()
        wait_until(lambda: b"Sending chunk to OpenAI" in run.output(), 60, what="the transcription request")
        time.sleep(0.5)

        backend = run.backend_pid
        os.kill(run.process.pid, signal.SIGKILL)
        killed = time.monotonic()
        self.assertEqual(run.wait(10), -signal.SIGKILL)
        wait_until(lambda: not process_alive(backend), 2, interval=0.02, what="the backend to end")
        self.assertLess(time.monotonic() - killed, 2)
        self.assertEqual(self.leftovers(third), [])
        wait_until(lambda: self.service.requests() == 3, 10, what="the fake service to see the client go")
        self.assertEqual(self.service.keys_sent()[-1], f"Bearer {KEY}", "the second run did not use the stored key")
        self.assertEqual(self.leftovers(first), [os.path.basename(os.path.splitext(first)[0]) + ".txt"])
        self.assertNoSecretIn(KEY, run.output())


if __name__ == "__main__":
    unittest.main()
