#!/usr/bin/env python3
"""A scriptable stand-in for the speech-to-text service, for tests. Python 3 standard library only.

Command line:
  fake_transcription_service.py [--host 127.0.0.1] [--port 0] [--script FILE] [--log FILE]
                                [--bodies DIR] [--default-text TEMPLATE] [--default-delay SECONDS]
                                [--tls-dir DIR] [--tls-names SAN]

  --host / --port   where to listen; port 0 (the default) takes a free port. The first line on standard
                    output is "PORT <number>", flushed once the socket listens.
  --script FILE     how to answer (JSON, format below); without it every request gets the default answer.
  --log FILE        one JSON object per line for every request handled (format below).
  --bodies DIR      also keep every raw request body there, as <seq>.body; the record names the file.
  --default-text    text of the default answer {"text": ...}; "{filename}", "{size}", "{sha256}", "{seq}"
                    and "{model}" are replaced by what the request carried (default "transcript of
                    {filename}").
  --default-delay   seconds to wait before the default answer (default 0).
  --tls-dir DIR     serve HTTPS instead: a throwaway CA (DIR/ca.pem) and a server certificate it signed
                    are made there with the openssl command; point SSL_CERT_FILE at DIR/ca.pem to trust it.
  --tls-names SAN   subjectAltName of the server certificate (default "IP:127.0.0.1,DNS:localhost").

Script: {"rules": [RULE, ...], "default": ANSWER, "hold_body": seconds}. A request takes the next unused
answer of the first rule that matches it and still has answers left; with none it gets "default" (or the
default answer above).
  RULE    {"filename": "name.mp3" (optional: match the uploaded file's name), "answers": [ANSWER, ...]}
  ANSWER  {"status": 200, "json": <any JSON value> | "body": "text", "content_type": "...",
           "delay": seconds before answering, "drop": true (close without an answer),
           "raw": "bytes to send verbatim, then close", "body_pause": seconds between body pieces,
           "body_pieces": number of pieces (default 4)}
  "hold_body" makes every request wait that long before its body is read (to fill the client's socket).
  The body text may hold "{authorization}", replaced by the request's Authorization header.

Control endpoints: PUT /_fake/script (a script as the body) replaces the script; GET /_fake/records
gives the records so far as a JSON array.

Record: {"seq", "method", "path", "headers": [[name, value], ...], "body_size", "body_file",
         "content_type", "parts": [{"name", "filename", "content_type", "size", "sha256", "value"}],
         "multipart_error", "file_sha256", "file_size", "answer", "client_gone", "received", "done"}
  "received"/"done" are time.monotonic() readings ("done": when the answer began to go out); a record
  is logged before its answer is sent. "client_gone" tells that the client closed the connection while
  the answer was being delayed.
"""

import argparse
import hashlib
import http.server
import json
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
import time

_lock = threading.Lock()
_state = {"script": {}, "used": {}, "seq": 0, "records": []}


def parse_multipart(content_type, body):
    """Parts of a multipart/form-data body, strictly: any deviation from the expected framing raises."""
    params = {}
    for item in content_type.split(";")[1:]:
        key, _, value = item.strip().partition("=")
        params[key.lower()] = value.strip('"')
    boundary = params.get("boundary")
    if not content_type.lower().startswith("multipart/form-data") or not boundary:
        raise ValueError("not multipart/form-data with a boundary")
    delimiter = b"--" + boundary.encode()
    if not body.startswith(delimiter + b"\r\n"):
        raise ValueError("body does not open with the boundary")
    if not body.endswith(b"\r\n" + delimiter + b"--\r\n"):
        raise ValueError("body does not close with the final boundary")
    inner = body[len(delimiter) + 2:-(len(delimiter) + 6)]
    parts = []
    for raw in inner.split(b"\r\n" + delimiter + b"\r\n"):
        head, sep, content = raw.partition(b"\r\n\r\n")
        if not sep:
            raise ValueError("part without a blank line after its headers")
        part = {"name": None, "filename": None, "content_type": None}
        for line in head.decode("utf-8").split("\r\n"):
            name, _, value = line.partition(":")
            name, value = name.strip().lower(), value.strip()
            if name == "content-disposition":
                for item in value.split(";")[1:]:
                    key, _, val = item.strip().partition("=")
                    part[key.lower()] = val.strip('"')
            elif name == "content-type":
                part["content_type"] = value
        part["size"] = len(content)
        part["sha256"] = hashlib.sha256(content).hexdigest()
        part["value"] = content.decode("utf-8", "replace") if part["filename"] is None else None
        parts.append(part)
    return parts


def next_answer(filename):
    with _lock:
        script = _state["script"]
        for number, rule in enumerate(script.get("rules", [])):
            if "filename" in rule and rule["filename"] != filename:
                continue
            used = _state["used"].get(number, 0)
            answers = rule.get("answers", [])
            if used < len(answers):
                _state["used"][number] = used + 1
                return answers[used]
        return script.get("default")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeTranscription/1"

    def log_message(self, format, *args):  # keep standard error quiet
        pass

    def do_GET(self):
        if self.path == "/_fake/records":
            with _lock:
                self.send_body(200, json.dumps(_state["records"]).encode(), "application/json")
            return
        self.handle_transcription()

    def do_PUT(self):
        if self.path == "/_fake/script":
            body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
            with _lock:
                _state["script"] = json.loads(body)
                _state["used"] = {}
            self.send_body(200, b"{}", "application/json")
            return
        self.handle_transcription()

    def do_POST(self):
        self.handle_transcription()

    def send_body(self, status, body, content_type, pieces=1, pause=0.0):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        step = max(1, -(-len(body) // max(1, pieces)))
        for at in range(0, len(body), step):
            if at and pause:
                time.sleep(pause)
            self.wfile.write(body[at:at + step])
            self.wfile.flush()
        self.close_connection = True

    def wait_watching_client(self, seconds):
        """Sleeps `seconds`; True when the client closed its side meanwhile."""
        deadline = time.monotonic() + seconds
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            readable, _, _ = select.select([self.connection], [], [], min(left, 0.05))
            if readable:
                try:
                    if not self.connection.recv(1):
                        return True
                except (OSError, ssl.SSLError):
                    return True

    def handle_transcription(self):
        received = time.monotonic()
        with _lock:
            _state["seq"] += 1
            seq = _state["seq"]
        length = int(self.headers.get("Content-Length", "0"))
        content_type = self.headers.get("Content-Type", "")
        record = {"seq": seq, "method": self.command, "path": self.path,
                  "headers": [[k, v] for k, v in self.headers.items()], "content_type": content_type,
                  "parts": [], "multipart_error": None, "file_sha256": None, "file_size": None,
                  "body_file": None, "answer": None, "client_gone": False, "received": received}
        with _lock:
            hold = float(_state["script"].get("hold_body", 0))
        if hold:
            time.sleep(hold)
        body = self.rfile.read(length) if length else b""
        record["body_size"] = len(body)
        if self.server.bodies_dir:
            record["body_file"] = os.path.join(self.server.bodies_dir, f"{seq}.body")
            with open(record["body_file"], "wb") as out:
                out.write(body)
        filename, model = None, None
        if content_type.lower().startswith("multipart/"):
            try:
                record["parts"] = parse_multipart(content_type, body)
            except (ValueError, UnicodeDecodeError) as error:
                record["multipart_error"] = str(error)
            for part in record["parts"]:
                if part["filename"] is not None and filename is None:
                    filename = part["filename"]
                    record["file_sha256"], record["file_size"] = part["sha256"], part["size"]
                if part["name"] == "model":
                    model = part["value"]
        answer = next_answer(filename)
        if answer is None:
            text = self.server.default_text
            for key, value in (("{filename}", filename), ("{size}", record["file_size"]),
                               ("{sha256}", record["file_sha256"]), ("{seq}", seq), ("{model}", model)):
                text = text.replace(key, str(value))
            answer = {"json": {"text": text}, "delay": self.server.default_delay}
        record["answer"] = answer
        try:
            self.answer(answer, record)
        finally:
            self.commit(record)

    def commit(self, record):
        """Logs the record once. Called before the answer goes out, so a client holding the answer
        always finds the record of its request."""
        if "done" in record:
            return
        record["done"] = time.monotonic()
        with _lock:
            _state["records"].append(record)
            if self.server.log_path:
                with open(self.server.log_path, "a", encoding="utf-8") as log:
                    log.write(json.dumps(record) + "\n")

    def answer(self, answer, record):
        if answer.get("delay") and self.wait_watching_client(float(answer["delay"])):
            record["client_gone"] = True
            self.close_connection = True
            return
        self.commit(record)
        if answer.get("drop"):
            self.close_connection = True
            return
        if "raw" in answer:
            self.wfile.write(answer["raw"].encode("latin-1"))
            self.wfile.flush()
            self.close_connection = True
            return
        if "json" in answer:
            body = json.dumps(answer["json"]).encode()
            content_type = answer.get("content_type", "application/json")
        else:
            authorization = self.headers.get("Authorization", "")
            text = answer.get("body", "").replace("{authorization}", authorization)
            content_type = answer.get("content_type", "text/plain; charset=utf-8")
            encoding = "latin-1" if "iso-8859-1" in content_type.lower() else "utf-8"
            body = text.encode(encoding)
        try:
            self.send_body(int(answer.get("status", 200)), body, content_type,
                           int(answer.get("body_pieces", 4)), float(answer.get("body_pause", 0)))
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    tls_context = None

    def finish_request(self, request, client_address):
        # The handshake runs on the connection's own thread, so a client that refuses the certificate
        # stalls nobody else.
        if self.tls_context is not None:
            try:
                request = self.tls_context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                request.close()
                return
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):  # a client that went away is no server error
        pass


def make_certificates(directory, names):
    os.makedirs(directory, exist_ok=True)

    def openssl(*args):
        subprocess.run(["openssl", *args], check=True, capture_output=True)

    ca_key, ca_pem = os.path.join(directory, "ca.key"), os.path.join(directory, "ca.pem")
    key, csr, pem = (os.path.join(directory, n) for n in ("server.key", "server.csr", "server.pem"))
    ext = os.path.join(directory, "server.ext")
    curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    openssl("req", "-x509", *curve, "-keyout", ca_key, "-out", ca_pem, "-days", "2",
            "-subj", "/CN=Throwaway test CA", "-addext", "basicConstraints=critical,CA:TRUE",
            "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", *curve, "-keyout", key, "-out", csr, "-subj", "/CN=fake transcription service")
    with open(ext, "w", encoding="ascii") as out:
        out.write(f"subjectAltName={names}\nbasicConstraints=CA:FALSE\n"
                  "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
    openssl("x509", "-req", "-in", csr, "-CA", ca_pem, "-CAkey", ca_key, "-CAcreateserial",
            "-out", pem, "-days", "2", "-extfile", ext)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(pem, key)
    return context


def main():
    parser = argparse.ArgumentParser(description="Scriptable fake transcription service for tests.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--script")
    parser.add_argument("--log")
    parser.add_argument("--bodies")
    parser.add_argument("--default-text", default="transcript of {filename}")
    parser.add_argument("--default-delay", type=float, default=0.0)
    parser.add_argument("--tls-dir")
    parser.add_argument("--tls-names", default="IP:127.0.0.1,DNS:localhost")
    args = parser.parse_args()

    if args.script:
        with open(args.script, encoding="utf-8") as source:
            _state["script"] = json.load(source)
    server = Server((args.host, args.port), Handler)
    server.log_path = args.log
    server.bodies_dir = args.bodies
    server.default_text = args.default_text
    server.default_delay = args.default_delay
    if args.bodies:
        os.makedirs(args.bodies, exist_ok=True)
    if args.tls_dir:
        server.tls_context = make_certificates(args.tls_dir, args.tls_names)
    server.socket.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    print(f"PORT {server.server_address[1]}", flush=True)
    try:
        server.serve_forever(poll_interval=0.05)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
