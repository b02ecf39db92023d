"""The backend's lines on the shell's consoles, byte for byte, and its end reported in the one dialog."""

import os
import time
import unittest

from shell_harness import ShellTestCase, click_control, process_alive, screenshot, send_close_request, wait_until


def write(stream, data):
    return {"stream": stream, "hex": data.hex()}


class OutputRelay(ShellTestCase):
    def test_lines_keep_their_ending_byte_and_invalid_utf8_becomes_a_replacement_character(self):
        bundle = self.bundle(script={"health": ["200"], "output": [
            write("stderr", b"INFO: started\n"),
            write("stdout", b"progress 50%\r"),
            # A carriage return ends a line only while no line feed is waiting behind it.
            {"pause": 0.3},
            write("stdout", b"caf\xe9 \xff\xfe ok\n"),
            write("stderr", b"%s %d {} \\n literal\n"),
        ]})
        run = self.start(bundle)
        self.wait_main_window(run)
        wait_until(lambda: b"literal" in run.err, 5, what="the last line on standard error")
        self.assertIn(b"[backend] INFO: started\n\n", run.err)
        self.assertIn(b"[backend] %s %d {} \\n literal\n\n", run.err)
        self.assertIn(b"[backend] progress 50%\r\n", run.out)
        self.assertIn("[backend] caf\ufffd \ufffd\ufffd ok\n\n".encode(), run.out)
        self.assertNotIn(b"INFO: started", run.out)
        self.assertNotIn(b"progress", run.err)

    def test_a_backend_that_ends_by_itself_shows_one_dialog_and_closing_it_exits_with_1(self):
        cases = [
            # how the stand-in ends, the exit record the dialog shows
            ({"exit_code": 3}, "TerminatedPayload { code: 3, signal: absent }"),
            ({"exit_code": 0}, "TerminatedPayload { code: 0, signal: absent }"),
            ({"exit_signal": 9}, "TerminatedPayload { code: absent, signal: 9 }"),
        ]
        for ending, record in cases:
            with self.subTest(record):
                # The health port is never bound, so the probe is still failing when the backend ends.
                bundle = self.bundle(script=dict(ending, listen_after=600, exit_after=0.5,
                                                 output=[write("stdout", b"last words")]))
                run = self.start(bundle, accessible=True)
                texts = self.wait_alert(run)
                self.assertEqual(texts, [["Halvex Nembrel", "Backend stopped unexpectedly: " + record]])
                self.assertIsNone(self.screen.main_window(run.pid), "no window while the probe fails")
                if ending.get("exit_code") == 3:
                    screenshot("shell-fatal-error-dialog", self.screen.dialogs(run.pid)[0].id)
                self.assertIn(b"[backend] last words\n", run.out)
                self.assertNotIn(b"[backend] last words\n\n", run.out)

                click_control(run.pid, "push button", "OK")
                self.assertEqual(run.wait(10), 1, self.stderr_text(run))
                self.assertNotIn(b"Backend stopped unexpectedly", run.err, "told in the dialog only")

    def test_a_console_whose_reader_has_gone_never_ends_the_shell(self):
        bundle = self.bundle(script={"health": ["200"], "chatter": 0.05})
        read_end, write_end = os.pipe()
        run = self.start(bundle, stdout=write_end)
        os.close(write_end)
        window = self.wait_main_window(run)
        os.read(read_end, 100)
        os.close(read_end)  # from here every relayed line meets a closed pipe
        start = bundle.wait_record("start", timeout=5)
        time.sleep(1.5)
        self.assertIsNone(run.process.poll(), "the shell ended: " + self.stderr_text(run))
        self.assertTrue(process_alive(start["pid"]), "the backend goes on printing")
        send_close_request(window.id)
        self.assertEqual(run.wait(10), 0, self.stderr_text(run))


if __name__ == "__main__":
    unittest.main()
