"""OAuth 1.0 against kestrin-standin: the three-step authorisation and the signature checks every
signed request goes through, driven by an independent client (oauthlib)."""

import base64
import hashlib
import hmac
import re
import time
import unittest
import urllib.parse
import uuid

import standin_fixture as fx
from standin_fixture import API_PATH, CONSUMER_KEY, CONSUMER_SECRET, Standin

REQUEST_TOKEN = "/services/oauth/getRequestToken.mg"
AUTHORIZE = "/services/oauth/authorize.mg"
ACCESS_TOKEN = "/services/oauth/getAccessToken.mg"


def replace_param(header, name, value):
    return re.sub(name + r'="[^"]*"', '%s="%s"' % (name, value), header)


class AuthorisationFlow(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = Standin(tls=True).start()

    @classmethod
    def tearDownClass(cls):
        cls.standin.cleanup()

    def request_token(self):
        res = self.standin.signed("POST", self.standin.base() + REQUEST_TOKEN, body="")
        self.assertEqual(res.status, 200, res.body)
        form = res.form()
        self.assertEqual(set(form), {"oauth_token", "oauth_token_secret"})
        return form["oauth_token"], form["oauth_token_secret"]

    def access_token(self, request_token):
        return self.standin.signed("POST", self.standin.base() + ACCESS_TOKEN, request_token, body="")

    def decide(self, token, decision):
        page = self.standin.request(
            "GET", self.standin.base() + AUTHORIZE + "?oauth_token=%s&Access=Full&Permissions=Modify"
            % token[0])
        self.assertEqual(page.status, 200)
        html = page.body.decode()
        self.assertIn('value="approve"', html)
        self.assertIn('value="deny"', html)
        self.assertIn("<b>Full</b> access with <b>Modify</b>", html)
        form = urllib.parse.urlencode({"oauth_token": token[0], "Access": "Full",
                                       "Permissions": "Modify", "Decision": decision})
        res = self.standin.request("POST", self.standin.base() + AUTHORIZE, form.encode(),
                                   {"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(res.status, 200, res.body)

    def test_request_approve_exchange_and_check_over_https(self):
        request = self.request_token()
        pending = self.access_token(request)
        self.assertEqual((pending.status, pending.form()["oauth_problem"]),
                         (401, "permission_unknown"))
        self.decide(request, "approve")
        res = self.access_token(request)
        self.assertEqual(res.status, 200, res.body)
        access = (res.form()["oauth_token"], res.form()["oauth_token_secret"])

        answer = self.standin.api("smugmug.auth.checkAccessToken", access, secure=True)
        self.assertEqual(answer["stat"], "ok", answer)
        self.assertEqual(answer["method"], "smugmug.auth.checkAccessToken")
        token, user = answer["Auth"]["Token"], answer["Auth"]["User"]
        self.assertEqual((token["id"], token["Access"], token["Permissions"]),
                         (access[0], "Full", "Modify"))
        self.assertEqual(user["Name"], "Kestrin Tester")
        self.assertEqual(user["AccountType"], "Pro")
        self.assertEqual(user["AccountStatus"], "Active")
        self.assertEqual(user["FileSizeLimit"], 50 * 1048576)
        self.assertIs(user["SmugVault"], False)

        # The access check is refused over plain HTTP once HTTPS is offered.
        plain = self.standin.api("smugmug.auth.checkAccessToken", access)
        self.assertEqual((plain["stat"], plain["code"]), ("fail", 16))
        # A request token is exchanged once.
        again = self.access_token(request)
        self.assertEqual((again.status, again.form()["oauth_problem"]), (401, "token_used"))
        # A request token is no access token.
        self.assertEqual(self.standin.api("smugmug.albums.get", request)["code"], 36)

    def test_denied_request_gets_no_access_token(self):
        request = self.request_token()
        self.decide(request, "deny")
        res = self.access_token(request)
        self.assertEqual((res.status, res.form()["oauth_problem"]), (401, "permission_denied"))

    def test_authorize_page_refuses_unknown_or_malformed_requests(self):
        for query, status in [("oauth_token=nope", 404), ("", 400),
                              ("oauth_token=x&Access=Everything", 400),
                              ("oauth_token=%zz", 400)]:
            res = self.standin.request("GET", self.standin.base() + AUTHORIZE + "?" + query)
            self.assertEqual(res.status, status, query)

    def test_oauth_steps_take_post_only(self):
        res = self.standin.request("GET", self.standin.base() + REQUEST_TOKEN)
        self.assertEqual(res.status, 405)
        self.assertIn("POST", res.headers["Allow"])


class AutoApprove(unittest.TestCase):
    def test_request_tokens_are_approved_at_once(self):
        with Standin("--auto-approve") as standin:
            res = standin.signed("POST", standin.base() + REQUEST_TOKEN, body="")
            request = (res.form()["oauth_token"], res.form()["oauth_token_secret"])
            res = standin.signed("POST", standin.base() + ACCESS_TOKEN, request, body="")
            self.assertEqual(res.status, 200, res.body)
            access = (res.form()["oauth_token"], res.form()["oauth_token_secret"])
            answer = standin.api("smugmug.auth.checkAccessToken", access)
            self.assertEqual(answer["stat"], "ok", answer)
            self.assertEqual(answer["Auth"]["Token"]["Permissions"], "Modify")


class SignatureChecks(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.standin = Standin().start()
        cls.token = cls.standin.new_token()

    @classmethod
    def tearDownClass(cls):
        cls.standin.cleanup()

    def api_url(self, **arguments):
        query = urllib.parse.urlencode([("method", "smugmug.albums.get")] + list(arguments.items()),
                                       quote_via=urllib.parse.quote)
        return self.standin.base() + API_PATH + "?" + query

    def call(self, **options):
        url = options.pop("url", None) or self.api_url()
        res = self.standin.signed("GET", url, options.pop("token", self.token), **options)
        self.assertEqual(res.status, 200, res.body)
        return res.json()

    def test_good_signature_passes(self):
        answer = self.call()
        self.assertEqual(answer["stat"], "ok", answer)
        self.assertIn("Paris 2024", [album["Title"] for album in answer["Albums"]])

    def test_each_fault_gets_its_code(self):
        bad_signature = base64.b64encode(b"x" * 20).decode()
        old = str(int(time.time()) - 301)
        cases = [
            ("tampered signature", dict(tamper=lambda h: replace_param(
                h, "oauth_signature", urllib.parse.quote(bad_signature, safe=""))), 35),
            ("old timestamp", dict(timestamp=old), 30),
            ("future timestamp", dict(timestamp=str(int(time.time()) + 400)), 30),
            ("garbage timestamp", dict(tamper=lambda h: replace_param(h, "oauth_timestamp", "soon")), 30),
            ("unknown consumer", dict(consumer=("someone-else", CONSUMER_SECRET)), 32),
            ("wrong consumer secret", dict(consumer=(CONSUMER_KEY, "not-the-secret")), 35),
            ("wrong token secret", dict(token=(self.token[0], "wrong")), 35),
            ("unknown token", dict(token=("unknown-token", "x")), 36),
            ("no token", dict(token=None), 22),
            ("missing nonce", dict(tamper=lambda h: re.sub(r'oauth_nonce="[^"]*", ', "", h)), 22),
            ("duplicate nonce parameter", dict(tamper=lambda h: h + ', oauth_nonce="again"'), 16),
            ("unknown oauth parameter", dict(tamper=lambda h: h + ', oauth_extra="1"'), 16),
            ("plaintext method", dict(tamper=lambda h: replace_param(
                h, "oauth_signature_method", "PLAINTEXT")), 37),
            ("version 2", dict(tamper=lambda h: replace_param(h, "oauth_version", "2.0")), 38),
            ("malformed header", dict(tamper=lambda h: h.replace('"', "", 1)), 16),
        ]
        for name, options, code in cases:
            with self.subTest(name):
                answer = self.call(**options)
                self.assertEqual((answer["stat"], answer["code"]), ("fail", code), answer)
                self.assertEqual(answer["method"], "smugmug.albums.get")

    def test_replayed_nonce_is_refused(self):
        nonce, stamp = uuid.uuid4().hex, str(int(time.time()))
        self.assertEqual(self.call(nonce=nonce, timestamp=stamp)["stat"], "ok")
        answer = self.call(nonce=nonce, timestamp=stamp)
        self.assertEqual((answer["stat"], answer["code"]), ("fail", 33), answer)
        # A bad signature does not use up a nonce: the genuine request still passes.
        fresh = uuid.uuid4().hex
        self.call(nonce=fresh, timestamp=stamp, tamper=lambda h: replace_param(
            h, "oauth_signature", "AAAA"))
        self.assertEqual(self.call(nonce=fresh, timestamp=stamp)["stat"], "ok")

    def test_arguments_are_covered_by_the_signature(self):
        url = self.api_url(Heavy="true")
        res = self.standin.signed("GET", url, self.token, tamper=None)
        self.assertEqual(res.json()["stat"], "ok")
        # Sign one query, send another.
        client_headers = {}

        def swap(header):
            client_headers["Authorization"] = header
            return header
        self.standin.signed("GET", self.api_url(Heavy="false"), self.token, tamper=swap)
        res = self.standin.request("GET", self.api_url(Heavy="true"), None, client_headers)
        self.assertEqual(res.json()["code"], 35)

    def test_awkward_characters_in_arguments(self):
        # Spaces, reserved characters, "+" and non-ASCII text survive decoding and re-encoding.
        title = "Ünïcode & spaces + plus=equals/slash?~*'()"
        answer = self.standin.api("smugmug.albums.create", self.token, Title=title)
        self.assertEqual(answer["stat"], "ok", answer)
        albums = self.standin.api("smugmug.albums.get", self.token)["Albums"]
        self.assertIn(title, [a["Title"] for a in albums])

    def test_parameters_in_the_query_instead_of_the_header(self):
        client = fx.oauth1.Client(CONSUMER_KEY, client_secret=CONSUMER_SECRET,
                                  resource_owner_key=self.token[0],
                                  resource_owner_secret=self.token[1],
                                  signature_type=fx.oauth1.SIGNATURE_TYPE_QUERY)
        uri, headers, _ = client.sign(self.api_url(), http_method="GET")
        self.assertEqual(self.standin.request("GET", uri, None, headers).json()["stat"], "ok")
        # In both places at once is refused.
        header_client = fx.oauth1.Client(CONSUMER_KEY, client_secret=CONSUMER_SECRET,
                                         resource_owner_key=self.token[0],
                                         resource_owner_secret=self.token[1])
        _, both, _ = header_client.sign(uri, http_method="GET")
        self.assertEqual(self.standin.request("GET", uri, None, both).json()["code"], 16)

    def test_api_takes_get_only(self):
        # A signed form body is still no API call: the service takes them by GET.
        body = urllib.parse.urlencode({"method": "smugmug.categories.create", "Name": "Posted"})
        res = self.standin.signed("POST", self.standin.base() + API_PATH, self.token, body=body)
        self.assertEqual((res.status, res.json()["code"]), (405, 16), res.body)
        self.assertEqual(res.headers["Allow"], "GET")
        names = [c["Name"] for c in self.standin.api("smugmug.categories.get", self.token)["Categories"]]
        self.assertNotIn("Posted", names)

    def test_oauth_parameters_in_the_query_are_verified(self):
        # Signed in the query, then one protocol parameter changed: the signature no longer fits.
        client = fx.oauth1.Client(CONSUMER_KEY, client_secret=CONSUMER_SECRET,
                                  resource_owner_key=self.token[0],
                                  resource_owner_secret=self.token[1],
                                  signature_type=fx.oauth1.SIGNATURE_TYPE_QUERY)
        uri, headers, _ = client.sign(self.api_url(), http_method="GET")
        forged = re.sub(r"oauth_nonce=[^&]*", "oauth_nonce=forged", uri)
        self.assertNotEqual(forged, uri)
        self.assertEqual(self.standin.request("GET", forged, None, headers).json()["code"], 35)
        self.assertEqual(self.standin.request("GET", uri, None, headers).json()["stat"], "ok")

    def test_header_laid_out_as_the_plug_in_writes_it(self):
        # realm first, then key, token, method, signature, time stamp, upper-case UUID nonce,
        # version; the signature computed here by hand from RFC 5849.
        url = self.standin.base() + API_PATH
        query = "method=smugmug.albums.get&NickName=kestrintester"
        nonce, stamp = str(uuid.uuid4()).upper(), str(int(time.time()))
        params = [("method", "smugmug.albums.get"), ("NickName", "kestrintester"),
                  ("oauth_consumer_key", CONSUMER_KEY), ("oauth_token", self.token[0]),
                  ("oauth_signature_method", "HMAC-SHA1"), ("oauth_timestamp", stamp),
                  ("oauth_nonce", nonce), ("oauth_version", "1.0")]
        q = lambda s: urllib.parse.quote(s, safe="~")
        normalized = "&".join("%s=%s" % (q(k), q(v)) for k, v in sorted((q(k), q(v)) for k, v in params))
        base_string = "GET&" + q(url) + "&" + q(normalized)
        key = (CONSUMER_SECRET + "&" + self.token[1]).encode()
        signature = base64.b64encode(hmac.new(key, base_string.encode(), hashlib.sha1).digest()).decode()
        header = ('OAuth realm="", oauth_consumer_key="%s", oauth_token="%s", '
                  'oauth_signature_method="HMAC-SHA1", oauth_signature="%s", '
                  'oauth_timestamp="%s", oauth_nonce="%s", oauth_version="1.0"'
                  % (CONSUMER_KEY, self.token[0], q(signature), stamp, nonce))
        res = self.standin.request("GET", url + "?" + query, None,
                                   {"Authorization": header, "User-Agent": "KestrinPro/1.7"})
        self.assertEqual(res.json()["stat"], "ok", res.body)
        recorded = self.standin.last_request()
        self.assertEqual(recorded["oauth"]["oauth_nonce"], nonce)
        self.assertIn('oauth_signature="(redacted)"', recorded["headers"]["Authorization"])
        self.assertNotIn(signature, str(recorded))

    def test_oauth_endpoints_report_problems_in_form_answers(self):
        url = self.standin.base() + REQUEST_TOKEN
        nonce, stamp = uuid.uuid4().hex, str(int(time.time()))
        self.assertEqual(self.standin.signed("POST", url, body="", nonce=nonce, timestamp=stamp).status, 200)
        cases = [
            (dict(nonce=nonce, timestamp=stamp), 401, "nonce_used"),
            (dict(timestamp=str(int(time.time()) - 1000)), 401, "timestamp_refused"),
            (dict(tamper=lambda h: replace_param(h, "oauth_signature", "AAAA")), 401, "signature_invalid"),
            (dict(consumer=("other", "x")), 401, "consumer_key_unknown"),
            (dict(token=("some", "token")), 400, "parameter_rejected"),
        ]
        for options, status, problem in cases:
            with self.subTest(problem):
                res = self.standin.signed("POST", url, body="", **options)
                self.assertEqual((res.status, res.form().get("oauth_problem")), (status, problem))
        res = self.standin.request("POST", url, b"", {})
        self.assertEqual((res.status, res.form()["oauth_problem"]), (400, "parameter_absent"))

    def test_revoked_token_is_refused(self):
        token = self.standin.new_token()
        self.assertEqual(self.standin.api("smugmug.albums.get", token)["stat"], "ok")
        status, _ = self.standin.control("DELETE", "tokens/" + token[0])
        self.assertEqual(status, 200)
        self.assertEqual(self.standin.api("smugmug.albums.get", token)["code"], 36)

    def test_unsigned_call_is_refused(self):
        res = self.standin.request("GET", self.api_url())
        self.assertEqual((res.json()["stat"], res.json()["code"]), ("fail", 1))


class NoncesSurviveRestart(unittest.TestCase):
    def test_replay_after_restart_is_refused(self):
        standin = Standin().start()
        try:
            token = standin.new_token()
            nonce, stamp = uuid.uuid4().hex, str(int(time.time()))
            url = standin.base() + API_PATH + "?method=smugmug.themes.get"
            self.assertEqual(standin.signed("GET", url, token, nonce=nonce, timestamp=stamp).json()["stat"], "ok")
            standin.stop()
            standin.start()
            url = standin.base() + API_PATH + "?method=smugmug.themes.get"
            answer = standin.signed("GET", url, token, nonce=nonce, timestamp=stamp).json()
            self.assertEqual(answer.get("code"), 33, answer)
        finally:
            standin.cleanup()


if __name__ == "__main__":
    fx.main()
