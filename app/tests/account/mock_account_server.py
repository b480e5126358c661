#!/usr/bin/python3
"""A scripted account server on 127.0.0.1 for the account client tests.

mock_account_server.py SCRIPT LOG [CERT KEY]
SCRIPT is a JSON object from "METHOD /path?query" (the query may be left out) to a list of
answers {"status": int, "json": value | "raw": text | "hex": bytes, "delay_ms": int,
"stall": true}; the answers are used in order and the last one repeats. Every request is
appended to LOG as one JSON line {"method", "target", "headers" (names in lower case), "body"}.
Prints the port on the first line of standard output.
"""
import http.server
import json
import ssl
import sys
import threading
import time

script_path, log_path = sys.argv[1], sys.argv[2]
with open(script_path, encoding="utf-8") as f:
    script = json.load(f)
counters = {}
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self):
        length = int(self.headers.get("Content-Length", "0") or 0)
        raw = self.rfile.read(length) if length else b""
        try:
            body = json.loads(raw.decode("utf-8")) if raw else None
        except ValueError:
            body = raw.decode("utf-8", "replace")
        entry = {"method": self.command, "target": self.path,
                 "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body}
        with lock:
            with open(log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")
            key = self.command + " " + self.path
            if key not in script:
                key = self.command + " " + self.path.split("?")[0]
            answers = script.get(key, [{"status": 404, "json": {"error": "not scripted"}}])
            n = counters.get(key, 0)
            counters[key] = n + 1
            a = answers[min(n, len(answers) - 1)]
        if a.get("stall"):
            time.sleep(a.get("delay_ms", 30000) / 1000.0)
            return
        time.sleep(a.get("delay_ms", 0) / 1000.0)
        if "json" in a:
            payload = json.dumps(a["json"]).encode("utf-8")
        elif "hex" in a:
            payload = bytes.fromhex(a["hex"])
        else:
            payload = a.get("raw", "").encode("utf-8")
        self.send_response(a.get("status", 200))
        self.send_header("Content-Type", a.get("content_type", "application/json"))
        self.send_header("Content-Length", str(len(payload)))
        self.end_headers()
        self.wfile.write(payload)

    do_GET = answer
    do_POST = answer
    do_PUT = answer


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
if len(sys.argv) > 4:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[3], sys.argv[4])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
