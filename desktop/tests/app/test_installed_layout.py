"""`cmake --install` under a temporary prefix: the files where the desktop and both programs look for
them, the installed backend on its own with its installed roots, and the installed application running
a whole transcription through its window with the ffmpeg folder of its resource directory."""

import os
import re
import subprocess
import time
import unittest

from app_session import (IDENTIFIER, TITLE, InstalledAppTestCase, get_json, post_json, screenshot, speech, stored_key,
                         wait_until)

KEY = "sk-installed-" + os.urandom(8).hex()
LAYOUT = [
    "bin", "bin/halvex-media-backend", "bin/halvex-nembrel-desktop",
    "lib", "lib/Halvex Nembrel", "lib/halvex-nembrel",
    "share", "share/applications", "share/applications/com.halvex.nembrel.desktop",
    "share/icons", "share/icons/hicolor",
    "share/icons/hicolor/128x128", "share/icons/hicolor/128x128/apps",
    "share/icons/hicolor/128x128/apps/com.halvex.nembrel.png",
    "share/icons/hicolor/256x256", "share/icons/hicolor/256x256/apps",
    "share/icons/hicolor/256x256/apps/com.halvex.nembrel.png",
    "share/icons/hicolor/32x32", "share/icons/hicolor/32x32/apps",
    "share/icons/hicolor/32x32/apps/com.halvex.nembrel.png",
]
# Stands in for a bundled tool: notes each run in the folder's log, then runs the system's own.
RECORDING_TOOL = """#!/bin/sh
printf '%s\\n' "$(basename "$0")" >>"$(dirname "$0")/runs.log"
exec /usr/bin/$(basename "$0") "$@"
"""


SPOKEN = "Thank you for coming. Let us talk about the new bridge over the river."


class InstalledLayout(InstalledAppTestCase):
    service_text = SPOKEN

    def test_files_are_where_the_desktop_and_the_programs_look(self):
        self.assertEqual(self.installed, LAYOUT)
        for program in ("halvex-nembrel-desktop", "halvex-media-backend"):
            self.assertTrue(os.access(os.path.join(self.prefix, "bin", program), os.X_OK), program)

        entry = os.path.join(self.prefix, "share", "applications", "com.halvex.nembrel.desktop")
        checked = subprocess.run(["desktop-file-validate", entry], capture_output=True, text=True)
        self.assertEqual((checked.returncode, checked.stdout + checked.stderr), (0, ""))
        with open(entry, encoding="utf-8") as source:
            fields = dict(line.split("=", 1) for line in source.read().splitlines() if "=" in line)
        self.assertEqual((fields["Name"], fields["Exec"], fields["Icon"]),
                         (TITLE, "halvex-nembrel-desktop", IDENTIFIER))

        for size in ("32x32", "128x128", "256x256"):
            icon = os.path.join(self.prefix, "share", "icons", "hicolor", size, "apps", "com.halvex.nembrel.png")
            shape = subprocess.run(["identify", "-format", "%wx%h", icon], capture_output=True, text=True)
            self.assertEqual(shape.stdout, size)

    def test_the_installed_backend_alone_keeps_its_installed_roots(self):
        project_root = os.path.join(self.prefix, "lib", "halvex-nembrel")
        with open(os.path.join(project_root, ".env"), "w", encoding="utf-8") as env_file:
            env_file.write("OPENAI_TRANSCRIPTION_MODEL=model-from-the-installed-root\n")
        source = speech(os.path.join(self.media, "memo.wav"), "A memo for the installed backend.")
        env = dict(os.environ, PORT="0", OPENAI_BASE_URL=self.service.base_url, OPENAI_API_KEY="sk-local")
        env.pop("ARTIFACTS_DIR", None)
        log = open(os.path.join(self.logs, "backend.err"), "w+b")
        backend = subprocess.Popen([os.path.join(self.prefix, "bin", "halvex-media-backend")], cwd=self.media,
                                   env=env, stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
        try:
            def listening():
                with open(log.name, "rb") as text:
                    return re.search(rb"listening on (http://127\.0\.0\.1:\d+)", text.read())
            origin = wait_until(listening, 20, what="the installed backend").group(1).decode()
            self.assertEqual(get_json(origin + "/api/health"), {"status": "ok"})
            self.assertTrue(os.path.isdir(os.path.join(project_root, "artifacts")))

            job = post_json(origin + "/api/transcriptions/paths", {"paths": [source], "generate_mp3": False})[0]
            final = wait_until(lambda: get_json(f"{origin}/api/transcriptions/{job['id']}")["status"]
                               in ("completed", "failed") and get_json(f"{origin}/api/transcriptions/{job['id']}"),
                               60, what="the path job")
            self.assertEqual(final["status"], "completed", final)
            self.assertEqual(final["transcript_path"], os.path.join(self.media, "memo.txt"))
            self.assertTrue(os.path.isfile(final["transcript_path"]))
            models = [part["value"] for record in get_json(f"http://127.0.0.1:{self.service.port}/_fake/records")
                      for part in record["parts"] if part["name"] == "model"]
            self.assertEqual(models, ["model-from-the-installed-root"])
        finally:
            backend.kill()
            backend.wait()
            log.close()

    def test_the_installed_application_transcribes_through_its_window(self):
        tools = os.path.join(self.prefix, "lib", "Halvex Nembrel", "ffmpeg")
        os.makedirs(tools)
        for tool in ("ffmpeg", "ffprobe"):
            with open(os.path.join(tools, tool), "w", encoding="utf-8") as script:
                script.write(RECORDING_TOOL)
            os.chmod(os.path.join(tools, tool), 0o755)
        source = speech(os.path.join(self.media, "Interview with the mayor.wav"), SPOKEN)

        run = self.start("installed")
        self.assertEqual(os.path.realpath(run.process.args[0]), os.path.realpath(self.program))
        run.enter_key(KEY)
        run.choose_in_dialog(source)
        run.press_start()
        job = self.wait_final(run, 1)[0]
        self.assertEqual(job["status"], "completed", job)
        self.assertEqual(job["transcript_path"], os.path.join(self.media, "Interview with the mayor.txt"))
        with open(job["transcript_path"], encoding="utf-8") as written:
            self.assertEqual(written.read(), SPOKEN)
        self.assertEqual(job["transcript"], SPOKEN)
        self.assertEqual(self.service.keys_sent(), [f"Bearer {KEY}"])
        self.assertTrue(stored_key() == KEY, "the keyring does not hold the key that was typed")
        with open(os.path.join(tools, "runs.log"), encoding="utf-8") as runs:
            self.assertEqual(sorted(set(runs.read().split())), ["ffmpeg", "ffprobe"],
                             "the backend did not use the ffmpeg folder of the installed resource directory")

        time.sleep(1)
        screenshot("app-installed-finished-row", run.window)
        self.assertEqual(run.close(), 0)
        self.assertNoSecretIn(KEY, run.output())


if __name__ == "__main__":
    unittest.main()
