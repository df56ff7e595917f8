"""Uploads to kestrin-standin: new images, replacements, listings and settings changes, every
header check, streaming of large bodies, and uploads that break off."""

import hashlib
import http.client
import os
import socket
import time
import unittest
import urllib.parse

import standin_fixture as fx
from standin_fixture import CONSUMER_KEY, CONSUMER_SECRET, Standin, jpeg_bytes

MP4_HEAD = b"\x00\x00\x00\x18ftypmp42\x00\x00\x00\x00mp42isom"


def album_named(standin, token, title):
    for album in standin.api("smugmug.albums.get", token)["Albums"]:
        if album["Title"] == title:
            return album
    raise AssertionError("no gallery " + title)


def signed_put_headers(standin, token, name, data_md5, album_id, length):
    url = standin.base() + "/" + urllib.parse.quote(name)
    headers = {"X-Smug-Version": "1.3.0", "X-Smug-ResponseType": "JSON",
               "X-Smug-AlbumID": str(album_id), "Content-MD5": data_md5,
               "Content-Type": "none" if name.endswith(".mp4") else "image/jpeg"}
    client = fx.oauth1.Client(CONSUMER_KEY, client_secret=CONSUMER_SECRET,
                              resource_owner_key=token[0], resource_owner_secret=token[1])
    uri, signed, _ = client.sign(url, http_method="PUT", headers=headers)
    signed["Content-Length"] = str(length)
    return uri.split(standin.http, 1)[1], signed


def peak_memory_kb(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


class Uploads(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = Standin("--first-image-id", str(2**32 + 7)).start()
        cls.token = cls.standin.new_token()
        cls.album = album_named(cls.standin, cls.token, "Paris 2024")

    @classmethod
    def tearDownClass(cls):
        cls.standin.cleanup()

    def images(self, album=None):
        answer = self.standin.api("smugmug.images.get", self.token, AlbumID=(album or self.album)["id"])
        self.assertEqual(answer["stat"], "ok", answer)
        return answer["Images"]

    def stored_files(self):
        return sorted(os.listdir(os.path.join(self.standin.data, "images")))

    def test_upload_replace_list_and_change_settings(self):
        data = jpeg_bytes(50000, seed=1)
        res = self.standin.upload(self.token, self.album["id"], data, name="IMG 1.jpg", headers={
            "X-Smug-Caption": urllib.parse.quote("Sunset & sea, 100%"),
            "X-Smug-Keywords": urllib.parse.quote("sun,sea, sky"),
            "X-Smug-Title": "Evening", "X-Smug-Latitude": "48.8566",
            "X-Smug-Longitude": "2.3522"})
        self.assertEqual(res.status, 200, res.body)
        answer = res.json()
        self.assertEqual((answer["stat"], answer["method"]), ("ok", "smugmug.images.upload"))
        image = answer["Image"]
        self.assertGreater(image["id"], 2**32, "ids above 32 bits were asked for")
        self.assertEqual(len(image["Key"]), 5)

        listed = {i["id"]: i for i in self.images()}[image["id"]]
        self.assertEqual((listed["ImageID"], listed["Key"], listed["AlbumID"]),
                         (image["id"], image["Key"], self.album["id"]))
        self.assertEqual((listed["FileName"], listed["Caption"], listed["Keywords"], listed["Title"]),
                         ("IMG 1.jpg", "Sunset & sea, 100%", "sun,sea, sky", "Evening"))
        self.assertEqual((listed["MD5Sum"], listed["Size"], listed["Format"]),
                         (hashlib.md5(data).hexdigest(), len(data), "JPG"))
        self.assertAlmostEqual(listed["Latitude"], 48.8566)
        stored = self.standin.request("GET", self.standin.base() + "/_standin/images/%d" % image["id"])
        self.assertEqual(stored.body, data)
        page = self.standin.request("GET", image["URL"])
        self.assertEqual(page.status, 200)
        self.assertIn(b"Sunset &amp; sea", page.body)

        # A replacement keeps identifier and key and drops the old file.
        files_before = self.stored_files()
        new_data = jpeg_bytes(70000, seed=2)
        res = self.standin.upload(self.token, self.album["id"], new_data, name="IMG 1.jpg",
                                  image_id=image["id"])
        self.assertEqual(res.status, 200, res.body)
        self.assertEqual((res.json()["Image"]["id"], res.json()["Image"]["Key"]),
                         (image["id"], image["Key"]))
        replaced = [i for i in self.images() if i["id"] == image["id"]]
        self.assertEqual(len(replaced), 1)
        self.assertEqual((replaced[0]["MD5Sum"], replaced[0]["Serial"], replaced[0]["Caption"]),
                         (hashlib.md5(new_data).hexdigest(), 2, "Sunset & sea, 100%"))
        self.assertEqual(len(self.stored_files()), len(files_before))

        # Replacing through another gallery leaves the image where it is.
        other = album_named(self.standin, self.token, "Unfiled")
        res = self.standin.upload(self.token, other["id"], new_data, image_id=image["id"])
        self.assertIn("/gallery/%d_" % self.album["id"], res.json()["Image"]["URL"])
        self.assertEqual([i["id"] for i in self.images(other)], [])

        answer = self.standin.api("smugmug.images.changeSettings", self.token, ImageID=image["id"],
                                  Caption="New caption", Keywords="a,b", Latitude="-33.9",
                                  Longitude="151.2")
        self.assertEqual(answer["stat"], "ok", answer)
        changed = [i for i in self.images() if i["id"] == image["id"]][0]
        self.assertEqual((changed["Caption"], changed["Keywords"], changed["Longitude"]),
                         ("New caption", "a,b", 151.2))
        for arguments in [{"ImageID": image["id"], "Latitude": "91"},
                          {"ImageID": image["id"], "Longitude": "east"},
                          {"Caption": "x"}]:
            self.assertNotEqual(self.standin.api("smugmug.images.changeSettings", self.token,
                                                 **arguments)["stat"], "ok", arguments)

    def test_caption_and_keywords_may_span_lines(self):
        # Header values are percent-decoded; a line break then belongs to the text, as it may in
        # smugmug.images.changeSettings. Single-line fields still refuse it.
        data = jpeg_bytes(20000, seed=4)
        res = self.standin.upload(self.token, self.album["id"], data, name="Lines.jpg", headers={
            "X-Smug-Caption": urllib.parse.quote("Headline\r\nCaption"),
            "X-Smug-Keywords": urllib.parse.quote("one,\ntwo")})
        self.assertEqual(res.status, 200, res.body)
        image = {i["id"]: i for i in self.images()}[res.json()["Image"]["id"]]
        self.assertEqual((image["Caption"], image["Keywords"]), ("Headline\r\nCaption", "one,\ntwo"))
        for header in ("X-Smug-Title", "X-Smug-FileName"):
            with self.subTest(header):
                res = self.standin.upload(self.token, self.album["id"], data, name="Lines.jpg",
                                          headers={header: "a%0Ab"})
                self.assertEqual((res.status, res.json()["code"]), (400, 16), res.body)

    def test_refused_uploads_leave_nothing_behind(self):
        data = jpeg_bytes(20000, seed=3)
        md5 = hashlib.md5(data).hexdigest()
        other = self.standin.new_token(Permissions="Read")
        cases = [
            ("digest of other bytes", dict(md5=hashlib.md5(b"other").hexdigest()), 16),
            ("upper-case digest", dict(md5=md5.upper()), 16),
            ("Base64 digest", dict(md5="rL0Y20zC+Fzt72VPzMSk2A=="), 16),
            ("no digest", dict(md5="", headers={"Content-MD5": None}), 22),
            ("no gallery", dict(headers={"X-Smug-AlbumID": None}), 22),
            ("unknown gallery", dict(album=999999), 16),
            ("unknown image to replace", dict(image_id=999999), 16),
            ("no version", dict(headers={"X-Smug-Version": None}), 22),
            ("old version", dict(headers={"X-Smug-Version": "1.2.2"}), 16),
            ("XML answers", dict(headers={"X-Smug-ResponseType": "REST"}), 16),
            ("misspelt header", dict(headers={"X-Smug-Captoin": "x"}), 16),
            ("text body", dict(data=b"hello world, not an image"), 16),
            ("text type", dict(headers={"Content-Type": "text/plain"}), 16),
            ("coordinate out of range", dict(headers={"X-Smug-Latitude": "123"}), 16),
            ("read-only token", dict(token=other), 1),
        ]
        before = (self.images(), self.stored_files())
        for name, options, code in cases:
            with self.subTest(name):
                body = options.pop("data", data)
                if "md5" not in options and body is not data:
                    options["md5"] = hashlib.md5(body).hexdigest()
                res = self.standin.upload(options.pop("token", self.token),
                                          options.pop("album", self.album["id"]), body, **options)
                self.assertEqual(res.status, 200, res.body)
                answer = res.json()
                self.assertEqual((answer["stat"], answer["code"], answer["method"]),
                                 ("fail", code, "smugmug.images.upload"), answer)
        self.assertEqual((self.images(), self.stored_files()), before)
        self.assertEqual(os.listdir(os.path.join(self.standin.data, "tmp")), [])

    def test_movie_is_not_held_to_the_image_limit(self):
        with Standin(seed={"Accounts": [{"Name": "Small", "FileSizeLimit": 1000,
                                         "Albums": [{"id": 5, "Title": "G"}]}]}) as standin:
            token = standin.new_token()
            big_jpeg = jpeg_bytes(1001)
            answer = standin.upload(token, 5, big_jpeg).json()
            self.assertEqual((answer["stat"], answer["code"]), ("fail", 16), answer)
            movie = MP4_HEAD + bytes(5000)
            answer = standin.upload(token, 5, movie, name="clip.mp4",
                                    headers={"Content-Type": "none"}).json()
            self.assertEqual(answer["stat"], "ok", answer)

    def test_large_upload_is_streamed(self):
        # A movie, since images above the account's 50 MB limit are refused.
        size = 256 * 1024 * 1024
        chunk = MP4_HEAD + jpeg_bytes(1024 * 1024 - len(MP4_HEAD), seed=9)
        digest = hashlib.md5()
        for _ in range(size // len(chunk)):
            digest.update(chunk)
        target, headers = signed_put_headers(self.standin, self.token, "big.mp4", digest.hexdigest(),
                                             self.album["id"], size)
        peak_before = peak_memory_kb(self.standin.process.pid)
        connection = http.client.HTTPConnection("127.0.0.1", self.standin.port, timeout=300)
        connection.putrequest("PUT", target, skip_accept_encoding=True)
        for name, value in headers.items():
            connection.putheader(name, value)
        connection.endheaders()
        for _ in range(size // len(chunk)):
            connection.send(chunk)
        answer = fx.Response(200, None, connection.getresponse().read()).json()
        connection.close()
        self.assertEqual(answer["stat"], "ok", answer)
        growth_mb = (peak_memory_kb(self.standin.process.pid) - peak_before) / 1024
        self.assertLess(growth_mb, 96, "a 256 MB body must not be held in memory")
        listed = [i for i in self.images() if i["id"] == answer["Image"]["id"]][0]
        self.assertEqual((listed["Size"], listed["MD5Sum"]), (size, digest.hexdigest()))

    def test_upload_that_breaks_off_leaves_no_image(self):
        data = jpeg_bytes(2_000_000, seed=4)
        target, headers = signed_put_headers(self.standin, self.token, "half.jpg",
                                             hashlib.md5(data).hexdigest(), self.album["id"], len(data))
        before = (self.images(), self.stored_files())
        with socket.create_connection(("127.0.0.1", self.standin.port)) as s:
            head = "PUT %s HTTP/1.1\r\nHost: %s\r\n" % (target, self.standin.http)
            head += "".join("%s: %s\r\n" % item for item in headers.items()) + "\r\n"
            s.sendall(head.encode() + data[: len(data) // 2])
            time.sleep(0.3)
        entry = self.standin.wait_for_request(lambda r: r.get("file") == "half.jpg")
        self.assertEqual(entry["result"], "aborted")
        self.assertEqual((self.images(), self.stored_files()), before)
        self.assertEqual(os.listdir(os.path.join(self.standin.data, "tmp")), [])

    def test_body_framing_is_checked(self):
        data = jpeg_bytes(1000)
        target, headers = signed_put_headers(self.standin, self.token, "chunked.jpg",
                                             hashlib.md5(data).hexdigest(), self.album["id"], 0)
        del headers["Content-Length"]
        head = "PUT %s HTTP/1.1\r\nHost: %s\r\nTransfer-Encoding: chunked\r\n" % (target, self.standin.http)
        head += "".join("%s: %s\r\n" % item for item in headers.items()) + "\r\n"
        raw = fx.raw_exchange(self.standin.port, head.encode() + b"3e8\r\n" + data + b"\r\n0\r\n\r\n")
        self.assertEqual(fx.status_of(raw), 411)
        raw = fx.raw_exchange(self.standin.port, (head.replace("Transfer-Encoding: chunked\r\n",
                                                               "Content-Length: 12abc\r\n")).encode())
        self.assertEqual(fx.status_of(raw), 400)

    def test_body_above_the_limit_is_refused_before_it_is_read(self):
        with Standin("--max-body", "100000") as standin:
            token = standin.new_token()
            album = album_named(standin, token, "Unfiled")
            target, headers = signed_put_headers(standin, token, "huge.jpg", "0" * 32, album["id"],
                                                 10**12)
            head = "PUT %s HTTP/1.1\r\nHost: %s\r\n" % (target, standin.http)
            head += "".join("%s: %s\r\n" % item for item in headers.items()) + "\r\n"
            raw = fx.raw_exchange(standin.port, head.encode())
            self.assertEqual(fx.status_of(raw), 413)
            self.assertIn(b'"stat":"fail"', raw)


class StoredUploadsSurviveACrash(unittest.TestCase):
    """What an answer reported as stored is there after the process is killed, whatever the state
    of the file of changes it keeps beside the state."""

    def kill_and_restart(self, standin, journal_tail=b""):
        standin.process.kill()
        standin.process.wait()
        standin.stop(expect_clean=False)
        with open(os.path.join(standin.data, "state.journal"), "ab") as journal:
            journal.write(journal_tail)
        standin.start()

    def stored(self, standin, token, album):
        images = standin.api("smugmug.images.get", token, AlbumID=album["id"])["Images"]
        return {i["id"]: (i["MD5Sum"], i["Serial"], i.get("Caption", "")) for i in images}

    def test_uploads_and_changes_survive_a_kill(self):
        record = b'{"Account":%d,"Image":{"id":%d,"File":"images/x.jpg"},"NextImageID":1}\n'
        # (what is found after the last record, whether the stand-in starts, what it says)
        tails = [(b"", True, ""),
                 (b'{"Account":1,"Image":{"id":', True, ""),  # cut short: never acknowledged
                 (b"\x00" * 300, True, ""),
                 (b"garbage\n" + record % (1, 5), False, "damaged at line"),
                 (record % (999, 5), False, "unknown"),
                 (b'{"Account":1}\n', False, "not an image record")]
        for tail, starts, message in tails:
            with self.subTest(tail=tail[:40]), Standin() as standin:
                token = standin.new_token()
                album = album_named(standin, token, "Unfiled")
                first, second = jpeg_bytes(30000, seed=5), jpeg_bytes(40000, seed=6)
                ids = [standin.upload(token, album["id"], data, name="IMG_%d.jpg" % n).json()
                       ["Image"]["id"] for n, data in enumerate([first, second])]
                replaced = standin.upload(token, album["id"], second, image_id=ids[0]).json()
                self.assertEqual(replaced["stat"], "ok", replaced)
                changed = standin.api("smugmug.images.changeSettings", token, ImageID=ids[1],
                                      Caption="Kept")
                self.assertEqual(changed["stat"], "ok", changed)
                before = self.stored(standin, token, album)
                if not starts:
                    with self.assertRaises(RuntimeError):
                        self.kill_and_restart(standin, tail)
                    self.assertIn(message, standin.stderr())
                    continue
                self.kill_and_restart(standin, tail)
                self.assertEqual(self.stored(standin, token, album), before)
                self.assertEqual(before[ids[0]][:2], (hashlib.md5(second).hexdigest(), 2))
                self.assertEqual(before[ids[1]][2], "Kept")
                for image_id, data in [(ids[0], second), (ids[1], second)]:
                    body = standin.request("GET", standin.base() + "/_standin/images/%d" % image_id)
                    self.assertEqual(body.body, data)
                # Identifiers handed out before the kill are not handed out again.
                after = standin.upload(token, album["id"], first, name="IMG_9.jpg").json()
                self.assertGreater(after["Image"]["id"], max(ids))
                # A second restart reads what the first one folded into the state file.
                standin.stop()
                standin.start()
                self.assertEqual(len(self.stored(standin, token, album)), 3)


if __name__ == "__main__":
    fx.main()
