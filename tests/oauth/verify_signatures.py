#!/usr/bin/python3
"""Checks OAuth 1.0 signatures with oauthlib, an independent implementation.

Reads one JSON object per line: name, method, uri, headers, body (or null), consumer_secret,
token_secret. Writes one JSON object per line: name, ok, and oauthlib's signature base string.
Exits 77 when oauthlib cannot be imported.
"""
import json
import sys
import urllib.parse

try:
    from oauthlib.common import Request
    from oauthlib.oauth1.rfc5849 import signature, utils
except ImportError as error:
    print(f"oauthlib is not available: {error}", file=sys.stderr)
    sys.exit(77)

for line in sys.stdin:
    case = json.loads(line)
    headers = case["headers"]
    content_type = next((v for k, v in headers.items() if k.lower() == "content-type"), "")
    form = case["body"] if content_type.startswith("application/x-www-form-urlencoded") else None
    query = urllib.parse.urlparse(case["uri"]).query
    request = Request(case["uri"], http_method=case["method"], body=form, headers=headers)
    request.params = signature.collect_parameters(
        uri_query=query, body=form, headers=headers, exclude_oauth_signature=True)
    oauth = dict(utils.parse_authorization_header(headers["Authorization"]))
    request.signature = utils.unescape(oauth["oauth_signature"])
    base = signature.signature_base_string(
        request.http_method, signature.base_string_uri(request.uri),
        signature.normalize_parameters(request.params))
    if oauth["oauth_signature_method"] == "PLAINTEXT":
        ok = signature.verify_plaintext(request, case["consumer_secret"], case["token_secret"])
    else:
        ok = signature.verify_hmac_sha1(request, case["consumer_secret"], case["token_secret"])
    print(json.dumps({"name": case["name"], "ok": bool(ok), "base": base, "ours": case["ours"]}),
          flush=True)
