#!/usr/bin/python3
"""Stands in for halvex-media-backend beside the shell in the page-commands test.

Listens where the shell says (HOST, PORT), answers the shell's health probe, hands the test page its
plan (the file NEMBREL_COMMANDS_PLAN) and writes what the page posts to /report into the file
NEMBREL_COMMANDS_REPORT. Like the real backend it ends as soon as its lifecycle connection closes.
"""

import http.server
import os
import socket
import sys
import threading


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", content_type="application/json"):
        self.send_response(status)
        self.send_header("Access-Control-Allow-Origin", self.headers.get("Origin", "*"))
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        if self.path == "/api/health":
            self.answer(200, b'{"status":"ok"}')
        elif self.path == "/plan":
            with open(os.environ["NEMBREL_COMMANDS_PLAN"], "rb") as plan:
                self.answer(200, plan.read())
        else:
            self.answer(404, b'{"detail":"Not Found"}')

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        if self.path != "/report":
            self.answer(404, b'{"detail":"Not Found"}')
            return
        report = os.environ["NEMBREL_COMMANDS_REPORT"]
        with open(report + ".tmp", "wb") as out:
            out.write(body)
        os.replace(report + ".tmp", report)
        self.answer(204)


def watch_lifecycle():
    connection = socket.create_connection(("127.0.0.1", int(os.environ["HALVEX_DESKTOP_WATCH_PORT"])), timeout=10)
    connection.settimeout(None)
    while connection.recv(64):
        pass
    os._exit(0)


def main():
    server = http.server.ThreadingHTTPServer((os.environ["HOST"], int(os.environ["PORT"])), Handler)
    server.daemon_threads = True
    threading.Thread(target=watch_lifecycle, daemon=True).start()
    print("report backend listening", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
