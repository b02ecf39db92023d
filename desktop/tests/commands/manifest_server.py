"""HTTPS servers that stand in for the release-manifest host in the update-check tests.

Serves the routes of a JSON file on two HTTPS ports ("main" and "second", so a redirect can cross to
another server) and on a plain HTTP port ("plain", where no redirect from HTTPS may lead), keeps a
port that accepts connections and never answers ("silent"), an HTTPS port whose certificate no test
CA signed ("untrusted"), and an HTTP proxy that tunnels CONNECT requests ("proxy"). Prints the ports
as one JSON line, logs every request's path and headers (and every tunnel) as JSON lines, and ends
when its standard input closes.

A route is {"status": N, "body": "...", "headers": {...}}; "{main}", "{second}" and "{plain}" in a body
or header are replaced by the ports. Special paths: /hop/N redirects to /hop/N-1 and /hop/0 serves the
route "/hop/0"; /stall sends its headers and then nothing; /huge/garbage, /huge/padded and /huge/version
send about 100 MB (the last one a version made of ones).
"""

import argparse
import http.server
import json
import socket
import ssl
import sys
import threading

HUGE = 100 * 1024 * 1024


def make_handler(routes, ports, log, log_lock):
    def fill(text):
        for name in ("main", "second", "plain"):
            text = text.replace("{" + name + "}", str(ports[name]))
        return text

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_GET(self):
            with log_lock:
                log.write(json.dumps({"path": self.path, "headers": dict(self.headers.items())}) + "\n")
                log.flush()
            try:
                self.answer()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                pass

        def send_body(self, status, body, headers=None):
            data = body.encode()
            self.send_response(status)
            for name, value in (headers or {}).items():
                self.send_header(name, fill(value))
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        def stream(self, prefix, filler, suffix):
            self.send_response(200)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(prefix) + HUGE + len(suffix)))
            self.end_headers()
            self.wfile.write(prefix)
            block = filler * (1024 * 1024)
            for _ in range(HUGE // len(block)):
                self.wfile.write(block)
            self.wfile.write(suffix)

        def answer(self):
            path = self.path
            if path.startswith("/hop/") and path != "/hop/0":
                hops = int(path[len("/hop/"):])
                self.send_body(302, "", {"Location": f"/hop/{hops - 1}"})
            elif path == "/stall":
                self.send_response(200)
                self.send_header("Content-Length", "100")
                self.end_headers()
                self.wfile.flush()
                threading.Event().wait(60)
            elif path == "/huge/garbage":
                self.stream(b"", b"x", b"")
            elif path == "/huge/padded":
                self.stream(b'{"pad": "', b"y", b'", "version": "0.1.8"}')
            elif path == "/huge/version":
                self.stream(b'{"version": "', b"1", b'"}')
            elif path in routes:
                route = routes[path]
                self.send_body(route.get("status", 200), fill(route.get("body", "")), route.get("headers"))
            else:
                self.send_body(404, "<html><body>Not found</body></html>", {"Content-Type": "text/html"})

    return Handler


def make_proxy(log, log_lock):
    class Proxy(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def do_CONNECT(self):
            with log_lock:
                log.write(json.dumps({"tunnel": self.path}) + "\n")
                log.flush()
            host, port = self.path.rsplit(":", 1)
            upstream = socket.create_connection((host, int(port)))
            self.send_response(200, "Connection established")
            self.end_headers()
            self.wfile.flush()
            downstream = self.connection

            def pump(source, sink):
                try:
                    while True:
                        data = source.recv(65536)
                        if not data:
                            break
                        sink.sendall(data)
                except OSError:
                    pass
                finally:
                    for side in (source, sink):
                        try:
                            side.shutdown(socket.SHUT_RDWR)
                        except OSError:
                            pass

            other = threading.Thread(target=pump, args=(upstream, downstream), daemon=True)
            other.start()
            pump(downstream, upstream)
            other.join()
            upstream.close()
            self.close_connection = True

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Proxy)
    server.daemon_threads = True
    return server


def plain_server(handler):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    return server


def https_server(handler, cert, key):
    server = plain_server(handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    return server


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--untrusted-cert", required=True)
    parser.add_argument("--untrusted-key", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()

    with open(args.routes) as f:
        routes = json.load(f)
    log = open(args.log, "a")
    log_lock = threading.Lock()
    ports = {}
    handler = make_handler(routes, ports, log, log_lock)

    servers = {
        "main": https_server(handler, args.cert, args.key),
        "second": https_server(handler, args.cert, args.key),
        "untrusted": https_server(handler, args.untrusted_cert, args.untrusted_key),
        "plain": plain_server(handler),
        "proxy": make_proxy(log, log_lock),
    }
    silent = socket.socket()
    silent.bind(("127.0.0.1", 0))
    silent.listen(16)
    for name, server in servers.items():
        ports[name] = server.server_address[1]
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports["silent"] = silent.getsockname()[1]

    print(json.dumps(ports), flush=True)
    sys.stdin.read()


if __name__ == "__main__":
    main()
