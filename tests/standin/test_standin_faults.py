"""Fault injection and request recording in kestrin-standin: every kind of fault happens as
asked, as often as asked, and the recorded requests show what clients sent."""

import hashlib
import http.client
import os
import threading
import time
import unittest
import urllib.error
import urllib.parse

import standin_fixture as fx
from standin_fixture import API_PATH, Standin, jpeg_bytes


class Faults(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = Standin().start()
        cls.token = cls.standin.new_token()
        albums = cls.standin.api("smugmug.albums.get", cls.token)["Albums"]
        cls.album_id = albums[0]["id"]

    @classmethod
    def tearDownClass(cls):
        cls.standin.cleanup()

    def tearDown(self):
        self.standin.control("DELETE", "faults")

    def fault(self, **spec):
        status, body = self.standin.control("POST", "faults", spec)
        self.assertEqual(status, 200, body)
        return body["id"]

    def signed_get(self, method):
        url = self.standin.base() + API_PATH + "?method=" + method
        return self.standin.signed("GET", url, self.token)

    def image_count(self):
        return len(self.standin.api("smugmug.images.get", self.token, AlbumID=self.album_id)["Images"])

    def test_http_status_fault_hits_once(self):
        self.fault(match="smugmug.albums.get", status=503, body="busy, try later")
        res = self.signed_get("smugmug.albums.get")
        self.assertEqual((res.status, res.body), (503, b"busy, try later"))
        self.assertEqual(self.signed_get("smugmug.albums.get").json()["stat"], "ok")

    def test_service_failure_hits_n_times(self):
        self.fault(match="smugmug.categories.get", stat={"code": 98, "message": "down for a bit"},
                   times=2)
        for _ in range(2):
            answer = self.signed_get("smugmug.categories.get").json()
            self.assertEqual(answer, {"stat": "fail", "method": "smugmug.categories.get",
                                      "code": 98, "message": "down for a bit"})
        self.assertEqual(self.signed_get("smugmug.categories.get").json()["stat"], "ok")

    def test_delay_holds_one_request_while_others_are_served(self):
        self.fault(match="smugmug.themes.get", delay=1.5)
        slow = {}

        def call():
            started = time.time()
            slow["answer"] = self.signed_get("smugmug.themes.get").json()
            slow["seconds"] = time.time() - started
        thread = threading.Thread(target=call)
        thread.start()
        time.sleep(0.2)
        started = time.time()
        self.assertEqual(self.signed_get("smugmug.albums.get").json()["stat"], "ok")
        self.assertLess(time.time() - started, 1.0, "other clients wait for a delayed one")
        thread.join()
        self.assertEqual(slow["answer"]["stat"], "ok")
        self.assertGreaterEqual(slow["seconds"], 1.5)

    def test_dropped_connection_gets_no_answer(self):
        self.fault(match="smugmug.albums.get", drop=0)
        with self.assertRaises((urllib.error.URLError, http.client.HTTPException, ConnectionError)):
            self.signed_get("smugmug.albums.get")
        self.assertTrue(self.standin.wait_for_request(lambda r: r.get("dropped"))["dropped"])
        self.assertEqual(self.signed_get("smugmug.albums.get").json()["stat"], "ok")

    def test_update_feed_comes_from_the_data_folder_and_takes_faults(self):
        url = self.standin.base() + "/downloads/KestrinProVersion.xml"
        self.assertEqual(self.standin.request("GET", url).status, 404)
        feed = b'<?xml version="1.0"?><rss><Version major="1" minor="8" build="0"/></rss>'
        folder = os.path.join(self.standin.data, "downloads")
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "KestrinProVersion.xml"), "wb") as out:
            out.write(feed)
        try:
            res = self.standin.request("GET", url)
            self.assertEqual((res.status, res.body), (200, feed))
            self.assertTrue(res.headers["Content-Type"].startswith("text/xml"))
            self.fault(match="update", status=503, body="busy")
            self.assertEqual(self.standin.request("GET", url).status, 503)
            self.assertEqual(self.standin.request("GET", url).body, feed)
        finally:
            os.remove(os.path.join(folder, "KestrinProVersion.xml"))

    def test_upload_dropped_after_some_bytes_leaves_no_image(self):
        self.fault(match="upload", file="drop.jpg", drop=100000)
        before = self.image_count()
        data = jpeg_bytes(3_000_000, seed=5)
        with self.assertRaises((ConnectionError, http.client.HTTPException, OSError)):
            self.standin.upload(self.token, self.album_id, data, name="drop.jpg")
        entry = self.standin.wait_for_request(lambda r: r.get("file") == "drop.jpg")
        self.assertEqual((entry["result"], entry["dropped"]), ("dropped", True))
        self.assertGreaterEqual(entry["body_bytes"], 100000)
        self.assertLess(entry["body_bytes"], 3_000_000)
        self.assertEqual(self.image_count(), before)
        # The fault hit once; the retry goes through.
        answer = self.standin.upload(self.token, self.album_id, data, name="drop.jpg").json()
        self.assertEqual(answer["stat"], "ok", answer)

    def test_upload_whose_answer_is_lost_is_stored(self):
        self.fault(match="upload", file="lost.jpg", lose=True)
        before = self.image_count()
        data = jpeg_bytes(20000, seed=8)
        with self.assertRaises((ConnectionError, http.client.HTTPException, OSError)):
            self.standin.upload(self.token, self.album_id, data, name="lost.jpg")
        entry = self.standin.wait_for_request(lambda r: r.get("file") == "lost.jpg")
        self.assertEqual(entry["result"], "answer lost")
        images = self.standin.api("smugmug.images.get", self.token, AlbumID=self.album_id,
                                  Heavy="true")["Images"]
        self.assertEqual(len(images), before + 1)
        self.assertIn(hashlib.md5(data).hexdigest(), [i["MD5Sum"] for i in images])

    def test_status_fault_carries_its_header_fields(self):
        self.fault(match="upload", status=503, body="busy", headers={"Retry-After": "2"})
        res = self.standin.upload(self.token, self.album_id, jpeg_bytes(1000, seed=9), name="r.jpg")
        self.assertEqual((res.status, res.headers.get("Retry-After")), (503, "2"))
        for spec in [{"match": "upload", "lose": True, "status": 500},
                     {"match": "smugmug.albums.get", "lose": True},
                     {"match": "upload", "headers": {"Retry-After": "2"}},
                     {"match": "upload", "status": 503, "headers": {"Bad\nName": "x"}},
                     {"match": "upload", "status": 503, "headers": {"Retry-After": "a\r\nb"}}]:
            self.assertEqual(self.standin.control("POST", "faults", spec)[0], 400, spec)

    def test_upload_faults_match_by_file_name(self):
        self.fault(match="upload", file="bad.jpg", status=500, body="oops", times="always")
        data = jpeg_bytes(10000, seed=6)
        self.assertEqual(self.standin.upload(self.token, self.album_id, data, name="good.jpg").status, 200)
        before = self.image_count()
        for _ in range(2):
            res = self.standin.upload(self.token, self.album_id, data, name="bad.jpg")
            self.assertEqual((res.status, res.body), (500, b"oops"))
        self.assertEqual(self.image_count(), before)
        answer = self.standin.upload(self.token, self.album_id, data, name="x.jpg",
                                     headers={"X-Smug-FileName": "bad.jpg"})
        self.assertEqual(answer.status, 500)
        faults = self.standin.control("GET", "faults")[1]["Faults"]
        self.assertEqual((faults[0]["hits"], faults[0]["times"]), (3, "always"))
        self.fault(match="upload", stat={"code": 5, "message": "system error"})
        answer = self.standin.upload(self.token, self.album_id, data, name="other.jpg").json()
        self.assertEqual((answer["stat"], answer["code"], answer["method"]),
                         ("fail", 5, "smugmug.images.upload"))

    def test_oauth_step_and_wildcard_faults(self):
        self.fault(match="oauth.getRequestToken", status=500, body="no tokens today")
        res = self.standin.signed("POST", self.standin.base() + "/services/oauth/getRequestToken.mg", body="")
        self.assertEqual(res.status, 500)
        self.fault(match="*", stat={"code": 99, "message": "read only"})
        self.assertEqual(self.signed_get("smugmug.themes.get").json()["code"], 99)
        self.assertEqual(self.signed_get("smugmug.themes.get").json()["stat"], "ok")

    def test_faults_are_listed_removed_and_validated(self):
        first = self.fault(match="smugmug.albums.get", status=500, times=5)
        self.fault(match="smugmug.themes.get", delay=0.1, times="always")
        listed = self.standin.control("GET", "faults")[1]["Faults"]
        self.assertEqual([(f["id"], f["times"]) for f in listed], [(first, 5), (first + 1, "always")])
        self.assertEqual(self.standin.control("DELETE", "faults/%d" % first)[0], 200)
        self.assertEqual(self.standin.control("DELETE", "faults/%d" % first)[0], 404)
        self.assertEqual(self.signed_get("smugmug.albums.get").status, 200)
        for spec in [{}, {"match": "x"}, {"match": "x", "status": 42},
                     {"match": "x", "status": 500, "drop": 1}, {"match": "x", "delay": -1},
                     {"match": "x", "stat": {"message": "no code"}},
                     {"match": "x", "status": 500, "times": 0}, {"match": "x", "color": "red"}]:
            self.assertEqual(self.standin.control("POST", "faults", spec)[0], 400, spec)


class Recording(unittest.TestCase):
    def test_recorded_requests_show_what_was_sent(self):
        with Standin() as standin:
            token = standin.new_token()
            standin.control("DELETE", "requests")
            url = standin.base() + API_PATH + "?" + urllib.parse.urlencode(
                {"method": "smugmug.albums.create", "Title": "A b", "Password": "hush"},
                quote_via=urllib.parse.quote)
            standin.signed("GET", url, token, headers={"User-Agent": "KestrinPro/1.7"})
            albums = standin.api("smugmug.albums.get", token)["Albums"]
            data = jpeg_bytes(5000)
            standin.upload(token, albums[0]["id"], data, name="rec.jpg",
                           headers={"X-Smug-Caption": "Hi%20there"})
            entries = standin.requests()
            self.assertEqual(len(entries), 3, entries)
            create, listing, upload = entries
            self.assertEqual((create["http_method"], create["path"], create["api_method"]),
                             ("GET", API_PATH, "smugmug.albums.create"))
            self.assertEqual(create["arguments"], {"Title": "A b", "Password": "(redacted)"})
            self.assertEqual(create["headers"]["User-Agent"], "KestrinPro/1.7")
            self.assertTrue(create["headers"]["Authorization"].startswith("OAuth "))
            self.assertIn('oauth_signature="(redacted)"', create["headers"]["Authorization"])
            self.assertEqual(create["oauth"]["oauth_token"], token[0])
            self.assertNotIn("oauth_signature", create["oauth"])
            self.assertNotIn(token[1], str(entries))
            self.assertEqual((create["status"], create["stat"]), (200, "ok"))
            self.assertEqual((upload["endpoint"], upload["http_method"], upload["body_bytes"]),
                             ("upload", "PUT", 5000))
            self.assertEqual(upload["headers"]["Content-MD5"], hashlib.md5(data).hexdigest())
            self.assertEqual(upload["headers"]["X-Smug-Caption"], "Hi there")
            self.assertEqual((upload["stat"], upload["file"]), ("ok", "rec.jpg"))
            self.assertEqual([e["seq"] for e in standin.requests(since=listing["seq"])], [upload["seq"]])
            # A bad signature is recorded with the server's base string, for debugging clients.
            standin.signed("GET", standin.base() + API_PATH + "?method=smugmug.themes.get", token,
                           tamper=lambda h: h.replace('oauth_signature="', 'oauth_signature="x'))
            failed = standin.last_request()
            self.assertEqual((failed["code"], failed["oauth_problem"]), (35, "signature_invalid"))
            self.assertTrue(failed["signature_base_string"].startswith("GET&http%3A%2F%2F127.0.0.1%3A"))
            standin.control("DELETE", "requests")
            self.assertEqual(standin.requests(), [])


if __name__ == "__main__":
    fx.main()
