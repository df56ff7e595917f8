"""Bad input and hard conditions for kestrin-standin: malformed requests, wrong methods, large
bodies, slow and concurrent clients, reused connections and signals. The server must answer
properly and never crash or hang."""

import hashlib
import http.client
import signal
import socket
import threading
import time
import unittest
import urllib.parse

import standin_fixture as fx
from standin_fixture import API_PATH, Standin, jpeg_bytes


class MalformedRequests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = Standin("--max-body", "1000000", "--read-timeout", "2").start()
        cls.token = cls.standin.new_token()

    @classmethod
    def tearDownClass(cls):
        cls.standin.cleanup()

    def raw(self, text):
        return fx.raw_exchange(self.standin.port, text if isinstance(text, bytes) else text.encode())

    def test_malformed_requests_get_proper_statuses(self):
        host = "Host: %s\r\n" % self.standin.http
        cases = [
            ("garbage request line", "GARBAGE\r\n\r\n", 400),
            ("bad HTTP version", "GET / HTTP/7.0\r\n" + host + "\r\n", 400),
            ("absolute target", "GET http://example.com/ HTTP/1.1\r\n" + host + "\r\n", 400),
            ("no Host", "GET /services/api/json/1.3.0/?method=smugmug.albums.get HTTP/1.1\r\n\r\n", 400),
            ("bad escape in query", "GET " + API_PATH + "?method=smugmug.albums.get&Title=%zz HTTP/1.1\r\n"
             + host + "\r\n", 400),
            ("bad escape in upload name", "PUT /a%zz.jpg HTTP/1.1\r\n" + host +
             "Content-Length: 0\r\n\r\n", 400),
            ("two lengths", "PUT /a.jpg HTTP/1.1\r\n" + host +
             "Content-Length: 3\r\nContent-Length: 4\r\n\r\nabc", 400),
            ("API by DELETE", "DELETE " + API_PATH + " HTTP/1.1\r\n" + host + "\r\n", 405),
            ("API by PUT", "PUT " + API_PATH + " HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\nab", 405),
            ("PUT into a folder", "PUT /a/b.jpg HTTP/1.1\r\n" + host + "Content-Length: 2\r\n\r\nab", 404),
            ("unknown page", "GET /nowhere HTTP/1.1\r\n" + host + "\r\n", 404),
            ("unknown control", "GET /_standin/nothing HTTP/1.1\r\n" + host + "\r\n", 404),
            ("oversized header", "GET / HTTP/1.1\r\n" + host + "X-Big: " + "a" * 20000 + "\r\n\r\n", 400),
            ("form body too large", "POST " + API_PATH + " HTTP/1.1\r\n" + host +
             "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 100000\r\n\r\n"
             + "a" * 100000, 405),
            ("JSON body to the API", "POST " + API_PATH + " HTTP/1.1\r\n" + host +
             "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}", 405),
            ("body above the limit", "POST /_standin/discard HTTP/1.1\r\n" + host +
             "Content-Length: 2000000\r\n\r\n", 413),
        ]
        for name, payload, status in cases:
            with self.subTest(name):
                raw = self.raw(payload)
                self.assertEqual(fx.status_of(raw), status, raw[:300])
        # The server is still fine.
        self.assertEqual(self.standin.api("smugmug.albums.get", self.token)["stat"], "ok")

    def test_api_errors_come_in_the_envelope(self):
        raw = self.raw("GET " + API_PATH + "?method=%zz HTTP/1.1\r\nHost: " + self.standin.http +
                       "\r\n\r\n")
        self.assertIn(b'"stat":"fail"', raw)
        self.assertIn(b'"code":16', raw)

    def test_connection_is_reused_after_a_refused_upload(self):
        # A refused upload's body is read to its end, so the next request on the same connection
        # is understood.
        albums = self.standin.api("smugmug.albums.get", self.token)["Albums"]
        connection = http.client.HTTPConnection("127.0.0.1", self.standin.port, timeout=30)
        data = jpeg_bytes(300000)
        headers = {"Authorization": 'OAuth oauth_consumer_key="nobody"', "Content-MD5": "0" * 32,
                   "X-Smug-Version": "1.3.0", "X-Smug-ResponseType": "JSON",
                   "X-Smug-AlbumID": str(albums[0]["id"]), "Content-Type": "image/jpeg"}
        connection.request("PUT", "/refused.jpg", body=data, headers=headers)
        refused = connection.getresponse()
        self.assertEqual(fx.Response(0, None, refused.read()).json()["stat"], "fail")
        connection.request("GET", "/_standin/health")
        self.assertEqual(connection.getresponse().status, 200)
        connection.close()


class SlowAndConcurrentClients(unittest.TestCase):
    def test_slow_clients_time_out_and_do_not_block_others(self):
        with Standin("--read-timeout", "3") as standin:
            token = standin.new_token()
            stalled = []
            for _ in range(10):
                s = socket.create_connection(("127.0.0.1", standin.port))
                s.sendall(b"GET " + API_PATH.encode() + b"?method=smugmug.albums.get HTTP/1.1\r\nHo")
                stalled.append(s)
            started = time.time()
            self.assertEqual(standin.api("smugmug.albums.get", token)["stat"], "ok")
            # Blocked behind the stalled clients it would wait for their 3 s read time-out.
            self.assertLess(time.time() - started, 2.0)
            # The server gives up on the stalled ones: it answers 400 within about the read
            # time-out and closes the connection once the keep-alive time (5 s) has passed.
            stalled[0].settimeout(15)
            started = time.time()
            received = stalled[0].recv(1000)
            self.assertTrue(received.startswith(b"HTTP/1.1 400"), received)
            self.assertLess(time.time() - started, 6)
            while stalled[0].recv(1000):
                pass
            self.assertLess(time.time() - started, 12)
            for s in stalled:
                s.close()
            # A body that stops halfway is given up as well.
            s = socket.create_connection(("127.0.0.1", standin.port))
            s.sendall(("POST /_standin/discard HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc").encode())
            s.settimeout(10)
            self.assertEqual(s.recv(1000)[:12], b"HTTP/1.1 400")
            s.close()

    def test_concurrent_clients_are_served_in_parallel(self):
        with Standin() as standin:
            token = standin.new_token()
            album_id = standin.api("smugmug.albums.get", token)["Albums"][0]["id"]
            failures = []

            def worker(number):
                try:
                    for i in range(15):
                        answer = standin.api("smugmug.albums.get", token)
                        if answer["stat"] != "ok":
                            failures.append(answer)
                    data = jpeg_bytes(200000, seed=number)
                    answer = standin.upload(token, album_id, data, name="c%d.jpg" % number).json()
                    if answer["stat"] != "ok":
                        failures.append(answer)
                except Exception as error:  # noqa: BLE001 - reported below
                    failures.append(repr(error))
            threads = [threading.Thread(target=worker, args=(n,)) for n in range(8)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            self.assertEqual(failures, [])
            images = standin.api("smugmug.images.get", token, AlbumID=album_id)["Images"]
            self.assertEqual(len({i["id"] for i in images}), 8)


class Signals(unittest.TestCase):
    def test_sigint_and_sigterm_stop_cleanly(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig=sig):
                standin = Standin().start()
                # An idle keep-alive connection must not hold the exit up for long.
                connection = http.client.HTTPConnection("127.0.0.1", standin.port)
                connection.request("GET", "/_standin/health")
                connection.getresponse().read()
                started = time.time()
                standin.process.send_signal(sig)
                self.assertEqual(standin.process.wait(30), 0, standin.stderr())
                self.assertLess(time.time() - started, 15)
                connection.close()
                standin.cleanup()


if __name__ == "__main__":
    fx.main()
