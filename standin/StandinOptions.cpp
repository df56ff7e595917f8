#include "standin/StandinOptions.h"

#include <algorithm>
#include <cctype>

namespace kestrin {

namespace {

// Accepts only plain decimal digits, so signs, spaces and hexadecimal prefixes are refused before
// std::stoull sees the text.
bool parseUnsigned(const std::string& text, uint64_t& out) {
    // Nineteen digits are at most 9999999999999999999, which is below UINT64_MAX (a 20-digit
    // number), so the conversion below can never overflow and throw; any 20-digit text is refused,
    // even one that would fit.
    if (text.empty() || text.size() > 19 ||
        !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
        return false;
    }
    // Cannot throw here: the text is non-empty, all digits and short enough to fit in 64 bits.
    out = std::stoull(text);
    return true;
}

}  // namespace

// Splits at the last colon so IPv6 hosts keep their own colons: "[::1]:0" gives colon 5, host
// "[::1]" and then "::1", port 0. On a false return, host and possibly port may already have been
// overwritten.
bool StandinOptions::parseAddress(const std::string& text, std::string& host, int& port) {
    size_t colon = text.rfind(':');
    // No colon, or a colon in first place (":8080"), means there is no host.
    if (colon == std::string::npos || colon == 0) return false;
    host = text.substr(0, colon);
    // Square brackets are removed only when they enclose the whole host; "[::1" stays as it is.
    if (host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    uint64_t value = 0;
    // The port text goes through the digit-only parser, so "", "-1" and "80x" fail, and anything
    // above 65535 is out of range; 0 is allowed and means any free port.
    if (!parseUnsigned(text.substr(colon + 1), value) || value > 65535) return false;
    port = static_cast<int>(value);
    // Catches a host of "[]", which is empty after its brackets are removed.
    return !host.empty();
}

// The text printed for --help; it documents the options parse accepts and the endpoints the server
// routes.
std::string StandinOptions::usage() {
    return R"(Usage: kestrin-standin --data DIR [options]
       kestrin-standin --make-certificates DIR

A local stand-in of the photo service: the OAuth 1.0 endpoints, the JSON API 1.3.0 methods the
plug-in calls, and the upload host, on one listener (plus an HTTPS one), with fault injection.
On start it prints one line "kestrin-standin http=HOST:PORT [https=HOST:PORT]".
SIGTERM or SIGINT stop it; the state in DIR survives a restart.

Options:
  --data DIR               folder for all state (state.json, images/, nonces.log); required
  --listen HOST:PORT       plain HTTP listener (default 127.0.0.1:0, 0 = any free port)
  --tls-listen HOST:PORT   HTTPS listener as well; needs --cert and --key
  --cert FILE --key FILE   server certificate and key in PEM (--make-certificates makes them)
  --make-certificates DIR  make DIR/server.pem, DIR/server-key.pem (for --cert and --key) and
                           DIR/ca.pem, the authority that signed them (for clients to trust:
                           KESTRIN_CA_FILE=DIR/ca.pem), then exit; valid for 127.0.0.1, ::1
                           and localhost for 365 days; the authority's key is not kept, and no
                           file is replaced
  --seed FILE              JSON seed for a new data folder (ignored when DIR holds a state):
                           {"Accounts": [{"Name", "NickName", "AccountType", "AccountStatus",
                             "FileSizeLimit", "SmugVault", "PasswordHash",
                             "Categories": [{"Name", "NiceName", "SubCategories": [{"Name"}]}],
                             "Albums": [{"Title", "Category", "SubCategory", "Public", ...}],
                             "Themes": [{"Name", "Type"}], "AlbumTemplates": [{"AlbumTemplateName"}],
                             "ShareGroups": [{"Name", "Description", "AccessPassworded"}],
                             "AccessTokens": [{"oauth_token", "oauth_token_secret"}]}],
                            "NextIDs": {"Image": 4294967296, "ShareGroup": ...}}
                           every "id" may be given or is allocated
  --auto-approve           approve every request token as soon as it is issued
  --consumer-key K --consumer-secret S
                           the one known consumer (default: the plug-in's own)
  --first-image-id N       hand out image ids from N on (above 4294967295 tests 64-bit ids)
  --max-body BYTES         largest request body (default 2147483648)
  --timestamp-window SEC   accepted clock difference of oauth_timestamp (default 300)
  --read-timeout SEC       per-read time-out for slow clients (default 10)
  --threads N              connections served at once per listener (default 64)
  --record-limit N         requests kept for /_standin/requests (default 10000)
  --verbose                one line per request on standard error
  --help                   this text

Service endpoints:
  POST /services/oauth/getRequestToken.mg    signed by the consumer; form answer
  GET  /services/oauth/authorize.mg?oauth_token=T&Access=Full&Permissions=Modify
                                             page with Approve and Deny forms
  POST /services/oauth/getAccessToken.mg     signed with the approved request token
  GET /services/api/json/1.3.0/?method=smugmug....        signed JSON API calls
  PUT  /<file name>                          signed upload with X-Smug-* headers and Content-MD5
  GET  /gallery/<id>_<key>[/<image id>_<key>], /photos/<image id>_<key>   web pages and files
  GET  /downloads/KestrinProVersion.xml      the update feed: that file of the data folder

Control interface (loopback clients only; JSON in and out), e.g. with curl:
  curl -X POST localhost:PORT/_standin/faults -d '{"match":"smugmug.albums.get","status":503,"body":"busy"}'
      a fault: "match" an API method, "upload", "oauth.getRequestToken", "oauth.authorize",
      "oauth.getAccessToken", "update" (the update feed) or "*"; "file" (uploads: the file
      name); one action of "status" (+ "body", "contentType", "headers": {"Retry-After": "2"}),
      "stat": {"code": 5, "message": "..."},
      "drop": N (break the connection after N body bytes), "lose": true (uploads: store the
      image, then break the connection instead of answering), and/or "delay": SECONDS;
      "times": N, "once" (default) or "always".  Answers {"id": N}.
  curl localhost:PORT/_standin/faults                 list faults with their hits
  curl -X DELETE localhost:PORT/_standin/faults[/ID]  remove all faults or one
  curl localhost:PORT/_standin/requests[?since=SEQ]   recorded requests (method, path, headers
                                                      without secrets, body size, result)
  curl -X DELETE localhost:PORT/_standin/requests     forget them
  curl localhost:PORT/_standin/state[?secrets=1]      the whole state (token secrets hidden)
  curl -X POST localhost:PORT/_standin/tokens -d '{"Account":"Kestrin Tester","Permissions":"Modify"}'
      an approved access token: {"oauth_token": ..., "oauth_token_secret": ...}
  curl -X DELETE localhost:PORT/_standin/tokens/KEY   revoke a token (calls then fail with 36)
  curl -X POST localhost:PORT/_standin/approve -d '{"oauth_token":"T","Account":1,"Deny":false}'
  curl -X POST localhost:PORT/_standin/ids -d '{"Image":4294967296}'   next identifiers
  curl localhost:PORT/_standin/images/ID              the stored bytes of an image
  curl -T FILE localhost:PORT/_standin/discard        reads and discards a body (benchmarks)
)";
}

// Options are read left to right, and a later repeat of an option overwrites the earlier one. The
// first problem returns Error right away, so an error before --help wins over it, while --help met
// first returns Help without looking at the rest.
StandinOptions::Outcome StandinOptions::parse(const std::vector<std::string>& arguments,
                                              StandinOptions& options, std::string& message) {
    // Records whether --cert and --key were seen, because their file fields may legitimately be
    // empty strings and cannot show this by themselves.
    bool haveData = false;
    bool haveCert = false, haveKey = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& option = arguments[i];
        // Takes the next argument as this option's value and advances i past it, so the loop does
        // not read the value again as an option.
        auto value = [&](std::string& out) {
            if (i + 1 >= arguments.size()) {
                message = option + " needs a value";
                return false;
            }
            out = arguments[++i];
            return true;
        };
        // Reads a value and requires it to be digits within [low, high]; the message quotes the
        // range, e.g. "--threads needs a number from 2 to 1024".
        auto number = [&](uint64_t& out, uint64_t low, uint64_t high) {
            std::string text;
            if (!value(text)) return false;
            if (!parseUnsigned(text, out) || out < low || out > high) {
                message = option + " needs a number from " + std::to_string(low) + " to " +
                          std::to_string(high);
                return false;
            }
            return true;
        };
        std::string text;
        uint64_t n = 0;
        if (option == "--help" || option == "-h") {
            return Outcome::Help;
        } else if (option == "--data") {
            if (!value(text)) return Outcome::Error;
            options.dataDirectory = text;
            // An empty --data value counts as not given, so the required-data check below still
            // fails.
            haveData = !text.empty();
        } else if (option == "--listen") {
            if (!value(text)) return Outcome::Error;
            if (!parseAddress(text, options.listenHost, options.listenPort)) {
                message = "--listen needs HOST:PORT";
                return Outcome::Error;
            }
        } else if (option == "--tls-listen") {
            if (!value(text)) return Outcome::Error;
            if (!parseAddress(text, options.tlsHost, options.tlsPort)) {
                message = "--tls-listen needs HOST:PORT";
                return Outcome::Error;
            }
            // Giving --tls-listen is what turns on the HTTPS listener; the cross-checks after the
            // loop rely on this flag.
            options.tls = true;
        } else if (option == "--cert") {
            // The file name is stored without a check that it exists; that happens when the server
            // loads it.
            if (!value(options.certFile)) return Outcome::Error;
            haveCert = true;
        } else if (option == "--key") {
            if (!value(options.keyFile)) return Outcome::Error;
            haveKey = true;
        } else if (option == "--make-certificates") {
            if (!value(text)) return Outcome::Error;
            if (text.empty()) {
                message = "--make-certificates needs a folder";
                return Outcome::Error;
            }
            // Only stored here; whether other options came with it is judged after the loop.
            options.certificateDirectory = text;
        } else if (option == "--seed") {
            if (!value(text)) return Outcome::Error;
            options.seedFile = text;
        } else if (option == "--auto-approve") {
            options.autoApprove = true;
        } else if (option == "--consumer-key") {
            if (!value(options.consumerKey)) return Outcome::Error;
        } else if (option == "--consumer-secret") {
            if (!value(options.consumerSecret)) return Outcome::Error;
        } else if (option == "--first-image-id") {
            // The upper bound leaves half of the 64-bit range for identifiers allocated from this
            // starting point.
            if (!number(n, 1, UINT64_MAX / 2)) return Outcome::Error;
            options.firstImageId = n;
        } else if (option == "--max-body") {
            if (!number(options.maxBody, 1, UINT64_MAX / 2)) return Outcome::Error;
        } else if (option == "--timestamp-window") {
            if (!number(n, 1, 86400 * 365)) return Outcome::Error;
            options.timestampWindow = static_cast<int64_t>(n);
        } else if (option == "--read-timeout") {
            if (!number(n, 1, 3600)) return Outcome::Error;
            options.readTimeout = static_cast<int>(n);
        } else if (option == "--threads") {
            // At least two connections per listener are served at once.
            if (!number(n, 2, 1024)) return Outcome::Error;
            options.threads = static_cast<int>(n);
        } else if (option == "--record-limit") {
            if (!number(n, 1, 10000000)) return Outcome::Error;
            options.recordLimit = n;
        } else if (option == "--verbose") {
            options.verbose = true;
        } else {
            message = "unknown option " + option + " (see --help)";
            return Outcome::Error;
        }
    }
    // Checked before --data: making certificates needs no data folder.
    if (options.certificateDirectory) {
        // Exactly two arguments means only "--make-certificates DIR"; any further option, even
        // --verbose, is refused.
        if (arguments.size() != 2) {
            message = "--make-certificates DIR takes no other options";
            return Outcome::Error;
        }
        return Outcome::MakeCertificates;
    }
    if (!haveData) {
        message = "--data DIR is required (see --help)";
        return Outcome::Error;
    }
    // The two certificate checks together make --tls-listen, --cert and --key all-or-nothing.
    if (options.tls && (!haveCert || !haveKey)) {
        message = "--tls-listen needs --cert FILE and --key FILE";
        return Outcome::Error;
    }
    if ((haveCert || haveKey) && !options.tls) {
        message = "--cert and --key belong to --tls-listen";
        return Outcome::Error;
    }
    // Guards against --consumer-key "" or --consumer-secret "" replacing the built-in defaults
    // with empty strings.
    if (options.consumerKey.empty() || options.consumerSecret.empty()) {
        message = "the consumer key and secret must not be empty";
        return Outcome::Error;
    }
    // Reached only when every check passed; options now holds defaults for everything not given.
    return Outcome::Run;
}

}  // namespace kestrin
