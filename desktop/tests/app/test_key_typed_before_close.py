"""The key in the field when the window closes is the key kept, however slowly the keyring writes.

The installed application with a key already kept: the rest of a new key is typed while the keyring
takes some 300 ms for each write, and the window is asked to close a tenth of a second after the last
key, while most of the writes are still to come. The next start transcribes a recording without anything
typed, so the key the service receives is the one that start read back into its field.
"""

import os
import time
import unittest

from app_session import InstalledAppTestCase, screenshot, speech, stored_key
from gui_support import SlowKeyring, send_close_request, type_text, wait_control

FIRST = "sk-first"
REST = "x-and-the-rest-" + os.urandom(6).hex()
# The shell waits up to two seconds for the keyring at its exit; the rest is its teardown on a busy
# machine.
EXIT_WITHIN = 10


class KeyTypedBeforeClose(InstalledAppTestCase):
    def test_the_key_typed_just_before_a_close_is_the_one_the_next_start_sends(self):
        recording = speech(os.path.join(self.media, "memo.wav"), "A short memo.")
        run = self.start("typing")
        run.enter_key(FIRST)
        with SlowKeyring(pause=0.3):
            # The field still has the focus that typing the first part gave it.
            type_text(REST)
            # No one closes a window sooner after a key than this; the page's message for that key takes
            # a few milliseconds to reach the shell, and the keyring still has most of the writes to do.
            time.sleep(0.1)
            send_close_request(run.window)
            asked = time.monotonic()
            status = run.wait(EXIT_WITHIN)
            took = time.monotonic() - asked
        self.assertEqual(status, 0)
        self.assertEqual(stored_key(), FIRST + REST, "the keyring kept a key other than the one typed")
        print(f"exit {took:.1f} s after the close request, keyring slow", flush=True)

        run = self.start("next")
        run.choose_in_dialog(recording)
        run.press_start()
        self.wait_final(run, 1)
        wait_control(run.process.pid, "push button", "Copy")
        screenshot("app-key-typed-before-close-next-start", run.window)
        self.assertEqual(self.service.keys_sent(), [f"Bearer {FIRST + REST}"])
        self.assertNoSecretIn(FIRST + REST, run.output())


if __name__ == "__main__":
    unittest.main()
