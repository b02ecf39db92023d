#!/usr/bin/python3
"""A stand-in for halvex-media-backend that holds a long list of finished jobs and nothing else, placed
beside a copy of the shell by page_shell.py: making a thousand real transcriptions would take the test
minutes, while the page only reads their records.

It answers /api/health, and /api/transcriptions with NEMBREL_FINISHED_JOBS records (newest first, nine in
ten finished with a transcript and both outputs, every tenth failed), to the shell's page origin as the
backend does; anything else gets 404. It prints the backend's "listening on" line and ends, as the
backend does, when the shell's lifecycle connection closes; each request it answers is a line of its output.
"""

import json
import os
import socket
import sys
import threading
from datetime import datetime, timedelta, timezone
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PAGE_ORIGIN = "nembrel://localhost"


def finished_jobs(count):
    newest = datetime(2026, 1, 1, tzinfo=timezone.utc)
    jobs = []
    for n in range(count):
        made = (newest - timedelta(seconds=n)).isoformat(timespec="microseconds").replace("+00:00", "Z")
        failed = n % 10 == 9
        jobs.append({
            "id": f"job-{n:06d}", "name": f"recording {n}.wav", "source_path": f"/media/recording {n}.wav",
            "source_kind": "audio", "size": 1_234_567 + n, "status": "failed" if failed else "completed",
            "created_at": made, "updated_at": made, "chunks_completed": 3, "chunks_count": 3,
            "generate_mp3": True, "generate_txt": True,
            "transcript": "" if failed else f"Transcript of recording {n}. The quick brown fox jumps over the lazy dog.",
            "transcript_path": f"/media/recording {n}.txt", "audio_path": f"/media/recording {n}.mp3",
            "error": "ffmpeg: invalid data found when processing input" if failed else None,
        })
    return jobs


class Routes(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path == "/api/health":
            self.answer(200, b'{"status":"ok"}')
        elif self.path == "/api/transcriptions":
            self.answer(200, self.server.jobs)
        else:
            self.answer(404, b'{"detail":"transcription job not found"}')

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        if self.headers.get("Origin") == PAGE_ORIGIN:
            self.send_header("Access-Control-Allow-Origin", PAGE_ORIGIN)
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, form, *args):
        # Its request lines, as the backend prints its own: the test waits for the page's list request.
        print("INFO: stand-in: " + form % args, file=sys.stderr, flush=True)


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # The shell's readiness probe reads the start of an answer and hangs up.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


def watch_lifecycle(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as conn:
            conn.settimeout(None)
            while conn.recv(16):
                pass
    finally:
        os._exit(0)


def main():
    server = Server((os.environ["HOST"], int(os.environ["PORT"])), Routes)
    server.jobs = json.dumps(finished_jobs(int(os.environ.get("NEMBREL_FINISHED_JOBS", "1000")))).encode()
    print(f"INFO: stand-in: listening on http://{os.environ['HOST']}:{os.environ['PORT']}", file=sys.stderr,
          flush=True)
    threading.Thread(target=watch_lifecycle, args=(int(os.environ["HALVEX_DESKTOP_WATCH_PORT"]),),
                     daemon=True).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
