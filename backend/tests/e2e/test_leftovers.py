"""A backend killed in the middle of its work leaves hidden partial outputs, temporary MP3s and chunk files
behind, and its ffmpeg runs on; the next backend started on the same artifacts folder removes them, but
never what a backend still running there is making, and never a file that is none of those kinds,
whatever a record in the folder says."""

import os
import re
import shutil
import signal
import tempfile
import unittest

from flow_support import FakeService, make_speech
from test_faults import (FaultBackend, adopt_orphans, kill_if_alive, process_alive, read_pids, reap,
                         silent_source, wait_for)

# Conversions of a source whose name begins with HELD are held by the stand-in ffmpeg: it writes half an
# MP3, waits until the test releases it, writes the rest and ends with status 0, as a real ffmpeg would
# that ran on. For a source whose name begins with LATE it waits before it opens its output, as ffmpeg
# does while it reads the source, and then writes the whole MP3. Every other run goes to the real ffmpeg.
HELD = "held"
LATE = "late"
STAND_IN = """#!/usr/bin/python3
import os, sys, time
tools = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(tools, "ffmpeg.pids"), "a") as pids:
    pids.write(f"{os.getpid()}\\n")
args = sys.argv[1:]
source = os.path.basename(args[args.index("-i") + 1])
if not source.startswith(("HELD", "LATE")):
    os.execv("/usr/bin/ffmpeg", ["ffmpeg", *args])
with open(os.path.join(tools, "mp3"), "rb") as mp3:
    content = mp3.read()
def wait_for_release(marker):
    open(os.path.join(tools, f"{marker}.{os.getpid()}"), "w").close()
    while not os.path.exists(os.path.join(tools, "release")):
        time.sleep(0.05)
if source.startswith("LATE"):
    wait_for_release("probing")
with open(args[-1], "wb") as out:
    if source.startswith("HELD"):
        out.write(content[:len(content) // 2])
        out.flush()
        wait_for_release("holding")
        content = content[len(content) // 2:]
    out.write(content)
""".replace("HELD", HELD).replace("LATE", LATE)
FFPROBE = "#!/bin/sh\nexec /usr/bin/ffprobe \"$@\"\n"
REMOVED_RE = re.compile(r"^INFO:nembrel\.main:Removed a file an ended run left: run=(\S+) path='(.*)'$")
REFUSED_RE = re.compile(r"^WARNING:nembrel\.main:Kept a file that an ended run's record names but the service "
                        r"never makes: run=\S+ path='(.*)'$", re.MULTILINE)
TAG = "0123456789abcdef"


class Leftovers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        adopt_orphans()
        cls.tmp = tempfile.mkdtemp(prefix="nembrel-leftovers-")
        # Long enough that its conversion still runs when the other jobs' chunks are under way.
        cls.long_source = silent_source(cls.tmp, "long.flac", 6 * 3600)
        cls.speech = make_speech(os.path.join(cls.tmp, "speech.mp3"), 85)
        cls.short_speech = make_speech(os.path.join(cls.tmp, "short.mp3"), 8)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="case-", dir=self.tmp)
        self.addCleanup(shutil.rmtree, self.work, True)
        self.media = os.path.join(self.work, "media")
        self.scratch = os.path.join(self.work, "tmp")  # every backend's TMPDIR
        self.artifacts = os.path.join(self.work, "artifacts")  # every backend's ARTIFACTS_DIR
        self.tools = os.path.join(self.work, "tools")
        for folder in (self.media, self.scratch, self.tools):
            os.makedirs(folder)
        for name, text in (("ffmpeg", STAND_IN), ("ffprobe", FFPROBE)):
            with open(os.path.join(self.tools, name), "w", encoding="ascii") as out:
                out.write(text)
            os.chmod(os.path.join(self.tools, name), 0o755)
        shutil.copy(self.short_speech, os.path.join(self.tools, "mp3"))
        self.pids = os.path.join(self.tools, "ffmpeg.pids")
        self.addCleanup(lambda: [kill_if_alive(pid) for pid in read_pids(self.pids)])
        self.addCleanup(self.release)

    def start_backend(self, env=None, cwd=None):
        backend = FaultBackend(cwd=cwd, env={"ARTIFACTS_DIR": self.artifacts, "TMPDIR": self.scratch,
                                             "HALVEX_FFMPEG_DIR": self.tools, "TRANSCRIPTION_CONCURRENCY": "3",
                                             **(env or {})})
        self.addCleanup(backend.stop)
        return backend

    def source(self, original, name):
        target = os.path.join(self.media, name)
        shutil.copy(original, target)
        return target

    def waiting(self, count, marker="holding"):
        """Pids of the stand-ins that wait for the release once `count` of them do."""
        held = wait_for(lambda: (lambda found: found if len(found) >= count else None)(
            [int(name.split(".")[1]) for name in os.listdir(self.tools) if name.startswith(marker + ".")]), 30)
        self.assertTrue(held, f"the stand-ins never reached {marker}")
        return held

    def release(self):
        open(os.path.join(self.tools, "release"), "w").close()

    def names(self, folder):
        return sorted(os.listdir(folder))

    def paths(self, folder, names):
        return {os.path.join(folder, name) for name in names}

    def removed(self, backend):
        return {match.group(2) for line in backend.lines if (match := REMOVED_RE.match(line))}

    def swept_runs(self, backend):
        return {match.group(1) for line in backend.lines if (match := REMOVED_RE.match(line))}

    def test_a_new_start_removes_what_a_killed_run_left_also_while_its_ffmpeg_still_writes(self):
        fake = FakeService("--default-delay", "120")
        self.addCleanup(fake.stop)
        killed = self.start_backend({"OPENAI_BASE_URL": fake.base_url})
        # A hidden partial MP3 beside the source, a temporary MP3 with its own partial, three chunk files.
        killed.start_job(self.source(self.speech, HELD + ".flac"), mp3=True, txt=False)
        killed.start_job(self.source(self.long_source, "long.flac"), mp3=False, txt=True)
        killed.start_job(self.source(self.speech, "speech.mp3"), mp3=False, txt=True)
        [stand_in] = self.waiting(1)
        self.assertTrue(wait_for(lambda: any(name.startswith(".nembrel-") and name.endswith(".part.mp3") and
                                             os.path.getsize(os.path.join(self.scratch, name)) > 0
                                             for name in os.listdir(self.scratch)), 30),
                        "the conversion into a temporary MP3 never began to write")
        self.assertTrue(killed.wait_for_log(r"Sending chunk to OpenAI: chunk_index=2 ", 60), killed.log_text())
        parts = [name for name in self.names(self.media) if name.endswith(".part.mp3")]
        temporary = self.names(self.scratch)
        self.assertEqual(len(parts), 1, self.names(self.media))
        self.assertEqual(len([name for name in temporary if name.startswith("nembrel-chunk-")]), 3, temporary)
        self.assertEqual(len(temporary), 5, "two for the temporary MP3, three chunks")

        killed.process.send_signal(signal.SIGKILL)
        killed.wait(10)
        self.assertEqual(self.names(self.scratch), temporary, "a killed backend removes nothing itself")
        self.assertTrue(process_alive(stand_in))

        started = self.start_backend()
        left = self.paths(self.media, parts) | self.paths(self.scratch, temporary)
        self.assertEqual(self.removed(started), left, started.log_text())
        self.assertEqual(self.names(self.media), ["held.flac", "long.flac", "speech.mp3"])
        self.assertEqual(self.names(self.scratch), [])
        self.assertTrue(process_alive(stand_in), "the partial MP3 was being written when it was removed")
        [ended] = self.swept_runs(started)
        self.assertEqual([name for name in self.names(os.path.join(self.artifacts, "runs"))
                          if ended in name], [], "the ended run's record went with its files")

        self.release()
        self.assertEqual(reap(stand_in, 30), 0)
        self.assertEqual(self.names(self.media), ["held.flac", "long.flac", "speech.mp3"],
                         "what the orphaned ffmpeg finished writing stays gone")

    def test_a_file_an_orphaned_ffmpeg_makes_after_the_next_start_goes_at_the_start_after_that(self):
        killed = self.start_backend()
        source = self.source(self.speech, LATE + ".flac")
        killed.start_job(source, mp3=True, txt=False)
        [stand_in] = self.waiting(1, "probing")
        [part] = [name for name in self.names(self.media) if name.endswith(".part.mp3")]
        killed.process.send_signal(signal.SIGKILL)
        killed.wait(10)

        second = self.start_backend()
        self.assertEqual(self.removed(second), self.paths(self.media, [part]))
        self.release()
        self.assertEqual(reap(stand_in, 30), 0)
        self.assertEqual(self.names(self.media), sorted([part, LATE + ".flac"]),
                         "the orphaned tool made its file anew once it began to write")
        second.process.send_signal(signal.SIGTERM)
        self.assertEqual(second.wait(10), 0)

        third = self.start_backend()
        self.assertEqual(self.removed(third), self.paths(self.media, [part]), third.log_text())
        self.assertEqual(self.names(self.media), [LATE + ".flac"])

    def test_a_start_beside_a_running_backend_keeps_what_that_one_is_making(self):
        fake = FakeService()
        self.addCleanup(fake.stop)
        running = self.start_backend({"OPENAI_BASE_URL": fake.base_url})
        mp3_job = running.start_job(self.source(self.speech, HELD + "-mp3.flac"), mp3=True, txt=False)
        txt_job = running.start_job(self.source(self.speech, HELD + "-txt.flac"), mp3=False, txt=True)
        self.waiting(2)
        in_media, in_scratch = self.names(self.media), self.names(self.scratch)
        self.assertEqual(len(in_media), 3, in_media)
        self.assertEqual(len(in_scratch), 2, in_scratch)

        started = self.start_backend()
        self.assertEqual(self.removed(started), set(), started.log_text())
        self.assertEqual((self.names(self.media), self.names(self.scratch)), (in_media, in_scratch))

        self.release()
        for job_id in (mp3_job, txt_job):
            record = running.wait_job(job_id, 60)
            self.assertEqual(record and record["status"], "completed", running.log_text())
        self.assertEqual(self.names(self.media),
                         ["held-mp3.flac", "held-mp3.mp3", "held-txt.flac", "held-txt.txt"])
        self.assertEqual(self.names(self.scratch), [])

    def test_a_forged_record_removes_only_files_of_the_kinds_the_backend_makes(self):
        outside = os.path.join(self.work, "outside")
        os.makedirs(os.path.join(outside, "inner"))
        link = os.path.join(self.work, "link")
        os.symlink(outside, link)

        def file(folder, name):
            path = os.path.join(folder, name)
            with open(path, "w", encoding="ascii") as out:
                out.write("the user's\n")
            return path

        part = f".talk.{TAG}.part.txt"
        removable = [file(self.media, f".talk.{TAG}.part.mp3"), file(self.scratch, f"nembrel-chunk-{TAG}.mp3")]
        for folder in (outside, os.path.join(outside, "inner"), self.work):
            file(folder, part)
        os.mkdir(os.path.join(self.media, f".folder.{TAG}.part.mp3"))
        os.symlink(file(outside, "linked.txt"), os.path.join(self.media, f".linked.{TAG}.part.txt"))
        kept = [
            file(outside, "notes.txt"),  # none of the kinds
            file(outside, f"nembrel-{TAG}.mp3"),  # a temporary MP3's name outside the temporary folder
            file(outside, f".talk.{TAG[:-1]}.part.txt"),  # a tag one digit short
            # Through a link above the file's own folder, which itself is no link and opens as any folder does.
            os.path.join(link, "inner", part),
            os.path.join(self.scratch, "..", "outside", part),  # through ".."
            os.path.join(self.media, f".folder.{TAG}.part.mp3"),  # a folder
            os.path.join(self.media, f".linked.{TAG}.part.txt"),  # a link
            part,  # relative: the backend runs in the work folder, where it lies
        ]
        with self.subTest("a file of another user"):
            if os.geteuid() != 0:
                self.skipTest("only root can give a file to another user")
            theirs = file(self.media, f".theirs.{TAG}.part.txt")
            os.chown(theirs, 65534, -1)
            kept.append(theirs)
        # Through ".." after a folder that is not there: no file lies at that path, yet it is as forged as
        # the others and said to be so.
        unreachable = os.path.join(self.work, "gone", "..", "outside", part)
        runs = os.path.join(self.artifacts, "runs")
        os.makedirs(runs)
        open(os.path.join(runs, f"1-{TAG}.lock"), "w").close()
        with open(os.path.join(runs, f"1-{TAG}.record"), "wb") as record:
            record.write(b"nembrel run record 1\n")
            for path in [*kept, unreachable, *removable]:
                record.write(os.fsencode(path) + b"\0")

        started = self.start_backend(cwd=self.work)
        self.assertEqual(self.removed(started), set(removable), started.log_text())
        for path in removable:
            self.assertFalse(os.path.lexists(path), path)
        for path in kept:
            self.assertTrue(os.path.lexists(os.path.join(self.work, path)), path)
        for path in (os.path.join(outside, part), os.path.join(outside, "linked.txt")):
            self.assertTrue(os.path.exists(path), path)
        self.assertEqual(set(REFUSED_RE.findall(started.log_text())), {*kept, unreachable}, started.log_text())
        self.assertEqual([name for name in os.listdir(runs) if name.startswith("1-")], [])


if __name__ == "__main__":
    unittest.main()
