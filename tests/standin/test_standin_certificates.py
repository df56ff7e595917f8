# SPDX-License-Identifier: GPL-3.0-or-later
"""kestrin-standin --make-certificates: what a user with only the installed programs uses for
--tls-listen. Clients that trust the made ca.pem verify the stand-in by any loopback name; clients
that trust another authority do not; nothing already there is replaced."""

import os
import ssl
import stat
import subprocess
import tempfile
import unittest
import urllib.error
import urllib.request

import standin_fixture as fx
from standin_fixture import Standin


def make(directory, *extra):
    return subprocess.run([fx.BINARY, "--make-certificates", directory, *extra],
                          capture_output=True, text=True, timeout=60)


class MadeCertificates(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="standin-certs-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.dir])

    def test_clients_that_trust_the_authority_verify_the_server(self):
        certs = os.path.join(self.dir, "certs")
        made = make(certs)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.assertEqual(sorted(os.listdir(certs)), ["ca.pem", "server-key.pem", "server.pem"])
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(certs, "server-key.pem")).st_mode),
                         0o600)
        stranger = os.path.join(self.dir, "stranger")
        self.assertEqual(make(stranger).returncode, 0)

        with Standin(tls=True, certs=certs) as standin:
            port = standin.https.rsplit(":", 1)[1]
            for host in ("127.0.0.1", "localhost"):
                with self.subTest(host=host):
                    context = ssl.create_default_context(cafile=os.path.join(certs, "ca.pem"))
                    url = "https://%s:%s/gallery/1_x" % (host, port)
                    try:
                        urllib.request.urlopen(url, context=context, timeout=30).close()
                    except urllib.error.HTTPError:
                        pass  # any answer at all: the handshake verified
            context = ssl.create_default_context(cafile=os.path.join(stranger, "ca.pem"))
            with self.assertRaises(urllib.error.URLError) as refused:
                urllib.request.urlopen("https://127.0.0.1:%s/" % port, context=context,
                                       timeout=30)
            self.assertIsInstance(refused.exception.reason, ssl.SSLCertVerificationError)

    def test_nothing_there_is_replaced(self):
        first = make(self.dir)
        self.assertEqual(first.returncode, 0, first.stderr)
        before = {name: open(os.path.join(self.dir, name), "rb").read()
                  for name in os.listdir(self.dir)}
        again = make(self.dir)
        self.assertEqual(again.returncode, 1)
        self.assertIn("is there already", again.stderr)
        after = {name: open(os.path.join(self.dir, name), "rb").read()
                 for name in os.listdir(self.dir)}
        self.assertEqual(before, after)

        # A look-alike link is not followed: the file it names stays as it was.
        fresh = os.path.join(self.dir, "fresh")
        os.mkdir(fresh)
        target = os.path.join(self.dir, "elsewhere")
        os.symlink(target, os.path.join(fresh, "server-key.pem"))
        self.assertEqual(make(fresh).returncode, 1)
        self.assertFalse(os.path.exists(target))
        self.assertEqual(sorted(os.listdir(fresh)), ["server-key.pem"])

    def test_bad_usage(self):
        for args in (["--data", self.dir], ["--tls-listen", "127.0.0.1:0"]):
            with self.subTest(args=args):
                self.assertEqual(make(self.dir, *args).returncode, 2)
        self.assertEqual(make("bad\x1bname").returncode, 2)


if __name__ == "__main__":
    fx.main()
