"""Starts kestrin-standin for a test and talks to it as an independent client would: requests are
signed with oauthlib (RFC 5849) and sent with the standard library."""

import hashlib
import http.client
import json
import os
import shutil
import signal
import socket
import ssl
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

from oauthlib import oauth1

CONSUMER_KEY = "Hq3VbN8sKd2LxT6wRz0PmJ5cYf9GuA7e"
CONSUMER_SECRET = "4b9e07c1f2a6d83e5c0a7b19e4f62d8c"
API_PATH = "/services/api/json/1.3.0/"
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BINARY = os.environ.get("KESTRIN_STANDIN", "")

# A tiny JPEG prefix; the stand-in recognises file types by their first bytes.
JPEG_HEAD = b"\xff\xd8\xff\xe0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"


def jpeg_bytes(size, seed=0):
    body = bytearray(JPEG_HEAD)
    block = hashlib.sha256(str(seed).encode()).digest()
    while len(body) < size:
        block = hashlib.sha256(block).digest()
        body += block
    return bytes(body[:size])


def main():
    """unittest.main() after taking "--binary PATH" off the command line."""
    global BINARY
    args = sys.argv[1:]
    if "--binary" in args:
        at = args.index("--binary")
        BINARY = args[at + 1]
        del args[at : at + 2]
    if not BINARY:
        sys.exit("pass --binary PATH or set KESTRIN_STANDIN")
    unittest.main(argv=[sys.argv[0]] + args, verbosity=2)


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        return json.loads(self.body.decode("utf-8"))

    def form(self):
        return dict(urllib.parse.parse_qsl(self.body.decode("ascii"), keep_blank_values=True))


class Standin:
    """One running stand-in with its own data folder."""

    def __init__(self, *extra, tls=False, seed=None, data=None, certs=None):
        self.extra = list(extra)
        self.tls = tls
        self.seed = seed
        self.owned_dir = tempfile.mkdtemp(prefix="standin-test-")
        self.data = data or os.path.join(self.owned_dir, "data")
        self.certs = certs
        self.process = None
        self.log_path = os.path.join(self.owned_dir, "stderr.log")

    def start(self):
        command = [BINARY, "--data", self.data, "--listen", "127.0.0.1:0"] + self.extra
        if self.tls:
            if not self.certs:
                self.certs = os.path.join(self.owned_dir, "certs")
                subprocess.run(
                    [os.path.join(SOURCE_DIR, "scripts", "standin-certs"), self.certs],
                    check=True, stdout=subprocess.DEVNULL)
            command += ["--tls-listen", "127.0.0.1:0",
                        "--cert", os.path.join(self.certs, "server.pem"),
                        "--key", os.path.join(self.certs, "server-key.pem")]
        if self.seed is not None:
            seed_path = os.path.join(self.owned_dir, "seed.json")
            with open(seed_path, "w") as out:
                json.dump(self.seed, out)
            command += ["--seed", seed_path]
        self.log = open(self.log_path, "ab")
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=self.log)
        line = self.process.stdout.readline().decode().strip()
        if not line.startswith("kestrin-standin "):
            self.process.wait(10)
            raise RuntimeError("the stand-in did not start: %r\n%s" % (line, self.stderr()))
        fields = dict(part.split("=", 1) for part in line.split()[1:])
        self.http = fields["http"]
        self.https = fields.get("https")
        self.port = int(self.http.rsplit(":", 1)[1])
        return self

    def stop(self, expect_clean=True):
        if self.process and self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                code = self.process.wait(30)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                raise AssertionError("the stand-in did not stop on SIGTERM")
            if expect_clean and code != 0:
                raise AssertionError("the stand-in exited with %d:\n%s" % (code, self.stderr()))
        if self.process:
            self.process.stdout.close()
            self.log.close()
        self.process = None

    def cleanup(self):
        self.stop()
        shutil.rmtree(self.owned_dir, ignore_errors=True)

    def stderr(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode(errors="replace")

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.cleanup()

    # Plain HTTP ---------------------------------------------------------------------------

    def base(self, secure=False):
        return ("https://" + self.https) if secure else ("http://" + self.http)

    def ssl_context(self):
        return ssl.create_default_context(cafile=os.path.join(self.certs, "ca.pem"))

    def request(self, method, url, body=None, headers=None, timeout=30):
        context = self.ssl_context() if url.startswith("https:") else None
        req = urllib.request.Request(url, data=body, headers=headers or {}, method=method)
        try:
            with urllib.request.urlopen(req, timeout=timeout, context=context) as res:
                return Response(res.status, res.headers, res.read())
        except urllib.error.HTTPError as error:
            return Response(error.code, error.headers, error.read())

    def control(self, method, path, body=None):
        data = json.dumps(body).encode() if body is not None else None
        res = self.request(method, self.base() + "/_standin/" + path, data,
                           {"Content-Type": "application/json"} if data else {})
        return res.status, res.json()

    def requests(self, since=0):
        return self.control("GET", "requests?since=%d" % since)[1]["Requests"]

    def wait_for_request(self, predicate, timeout=10):
        """The latest recorded request that satisfies predicate, waiting for it to appear: a
        client may see its connection break before the server has finished recording."""
        deadline = time.time() + timeout
        while True:
            matching = [r for r in self.requests() if predicate(r)]
            if matching or time.time() > deadline:
                assert matching, "no such request was recorded"
                return matching[-1]
            time.sleep(0.05)

    def last_request(self):
        return self.requests()[-1]

    def new_token(self, **spec):
        status, body = self.control("POST", "tokens", spec)
        assert status == 200, body
        return body["oauth_token"], body["oauth_token_secret"]

    # Signed requests ----------------------------------------------------------------------

    def signed(self, method, url, token=None, body=None, headers=None, consumer=None,
               nonce=None, timestamp=None, tamper=None):
        key, secret = consumer or (CONSUMER_KEY, CONSUMER_SECRET)
        client = oauth1.Client(
            key, client_secret=secret,
            resource_owner_key=token[0] if token else None,
            resource_owner_secret=token[1] if token else None,
            signature_method=oauth1.SIGNATURE_HMAC,
            signature_type=oauth1.SIGNATURE_TYPE_AUTH_HEADER,
            nonce=nonce, timestamp=timestamp)
        headers = dict(headers or {})
        form = isinstance(body, str)
        if form:
            headers.setdefault("Content-Type", "application/x-www-form-urlencoded")
        uri, signed_headers, signed_body = client.sign(
            url, http_method=method, body=body if form else None, headers=headers)
        if tamper:
            signed_headers["Authorization"] = tamper(signed_headers["Authorization"])
        data = signed_body.encode() if form and signed_body is not None else body
        return self.request(method, uri, data, signed_headers)

    def api(self, method_name, token, secure=False, **arguments):
        query = urllib.parse.urlencode([("method", method_name)] + list(arguments.items()),
                                       quote_via=urllib.parse.quote)
        res = self.signed("GET", self.base(secure) + API_PATH + "?" + query, token)
        assert res.status == 200, (res.status, res.body)
        return res.json()

    def upload(self, token, album_id, data, name="IMG_1.jpg", image_id=None, headers=None,
               md5=None, length=None, query=""):
        extra = {
            "X-Smug-Version": "1.3.0",
            "X-Smug-ResponseType": "JSON",
            "X-Smug-AlbumID": str(album_id),
            "X-Smug-FileName": name,
            "Content-MD5": md5 if md5 is not None else hashlib.md5(data).hexdigest(),
            "Content-Type": "image/jpeg",
        }
        if image_id is not None:
            extra["X-Smug-ImageID"] = str(image_id)
        extra.update(headers or {})
        extra = {k: v for k, v in extra.items() if v is not None}
        url = self.base() + "/" + urllib.parse.quote(name) + query
        client = oauth1.Client(CONSUMER_KEY, client_secret=CONSUMER_SECRET,
                               resource_owner_key=token[0], resource_owner_secret=token[1])
        uri, signed_headers, _ = client.sign(url, http_method="PUT", headers=extra)
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            target = uri.split(self.http, 1)[1]
            connection.putrequest("PUT", target, skip_accept_encoding=True)
            for name_, value in signed_headers.items():
                connection.putheader(name_, value)
            connection.putheader("Content-Length", str(len(data) if length is None else length))
            connection.endheaders()
            connection.send(data)
            res = connection.getresponse()
            return Response(res.status, res.headers, res.read())
        finally:
            connection.close()


def raw_exchange(port, payload, read_timeout=10):
    """Sends raw bytes and returns what the server answers until it closes or goes quiet."""
    with socket.create_connection(("127.0.0.1", port), timeout=read_timeout) as s:
        s.sendall(payload)
        chunks = []
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                chunks.append(chunk)
                if b"\r\n\r\n" in b"".join(chunks) and b"Content-Length" in b"".join(chunks):
                    head, _, rest = b"".join(chunks).partition(b"\r\n\r\n")
                    for line in head.split(b"\r\n"):
                        if line.lower().startswith(b"content-length:"):
                            if len(rest) >= int(line.split(b":")[1]):
                                return b"".join(chunks)
        except socket.timeout:
            pass
        return b"".join(chunks)


def status_of(raw):
    line = raw.split(b"\r\n", 1)[0].split()
    return int(line[1]) if len(line) > 1 else None
