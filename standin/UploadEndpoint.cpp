#include "standin/UploadEndpoint.h"

#include "standin/ApiMethods.h"
#include "standin/Crypto.h"
#include "standin/UploadSink.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <set>

namespace kestrin {

namespace {

const char* const kMethod = "smugmug.images.upload";

// Lower-case names of every X-Smug-* header accepted; any other header with that prefix is refused
// as unknown.
const std::set<std::string> kSmugHeaders = {
    "x-smug-version",  "x-smug-responsetype", "x-smug-filename", "x-smug-albumid",
    "x-smug-imageid",  "x-smug-caption",      "x-smug-keywords", "x-smug-title",
    "x-smug-latitude", "x-smug-longitude",    "x-smug-altitude", "x-smug-hidden"};

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Nineteen digits at most, so std::stoull on a text that passed cannot overflow.
bool isDecimalId(const std::string& text) {
    return !text.empty() && text.size() <= 19 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// Upper-case digits are refused: the digest is compared as a string with the lower-case one the
// sink computes.
bool isLowerHexDigest(const std::string& text) {
    return text.size() == 32 && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// Tab, CR and LF are allowed; other C0 controls and DEL are not.
bool hasControlCharactersBesidesLineBreaks(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](unsigned char c) {
        return (c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7f;
    });
}

// Thrown inside the header checks and caught once; status 200 with a code is the service's
// API-style failure, other statuses are HTTP-level refusals.
struct UploadFailure {
    int status;
    int code;
    std::string message;
};

UploadFailure invalid(const std::string& detail) {
    return {200, 16, "invalid value: " + detail};
}
UploadFailure missing(const std::string& name) {
    return {200, 22, "missing parameter: " + name};
}

}  // namespace

UploadEndpoint::UploadEndpoint(StandinContext& context)
    : context_(context), replaced_(context.state.trashDirectory()) {}

// Looks only at the leading bytes of the file (`head`, which comes from the sink). The "ftypqt"
// test must come before the general "ftyp" one, since every such file would match the shorter one;
// an AVI needs both its tag at 0 and its form type at 8.
std::string UploadEndpoint::formatOf(const std::string& head) {
    auto starts = [&](const std::string& magic, size_t at = 0) {
        return head.size() >= at + magic.size() && head.compare(at, magic.size(), magic) == 0;
    };
    if (starts("\xFF\xD8\xFF")) return "jpeg";
    if (starts("\x89PNG\r\n\x1a\n")) return "png";
    if (starts("GIF87a") || starts("GIF89a")) return "gif";
    if (starts("ftypqt", 4)) return "mov";
    if (starts("ftyp", 4)) return "mp4";
    if (starts("RIFF") && starts("AVI ", 8)) return "avi";
    return "";
}

// Puts stat, code and message in the request record as well, so the recorded requests show why an
// upload failed.
void UploadEndpoint::fail(HttpExchange& exchange, int status, int code,
                          const std::string& message) {
    exchange.record()["stat"] = "fail";
    exchange.record()["code"] = code;
    exchange.record()["message"] = message;
    exchange.respondJson(status, ApiMethods::failure(kMethod, code, message));
}

// Every failure is answered through fail or refuse. Until the body check passes nothing is stored,
// and after it the image record and its file are stored together or not at all.
void UploadEndpoint::handle(HttpExchange& exchange) {
    Value& record = exchange.record();
    record["endpoint"] = "upload";

    // The file name is the one path segment, percent-encoded once.
    std::string encodedName = exchange.rawPath().substr(1);
    // The path is decoded once; an encoded slash that decodes to "/" is refused, so the name is
    // always a single segment.
    auto name = UrlCoding::decode(encodedName, false);
    if (!name || name->empty() || name->find('/') != std::string::npos ||
        UrlCoding::hasControlCharacters(*name) || !UrlCoding::isUtf8(*name)) {
        fail(exchange, 400, 16, "invalid value: the upload path must be /<file name>");
        return;
    }
    record["file"] = *name;

    uint64_t length = 0;
    // Only a declared Content-Length is accepted: the length is needed up front for the sink and
    // to check the body; chunked or missing framing gets 411.
    switch (exchange.framing(length)) {
        case HttpExchange::Framing::Length:
            break;
        case HttpExchange::Framing::Invalid:
            exchange.closeAfterResponse();
            fail(exchange, 400, 16, "invalid value: malformed Content-Length or Transfer-Encoding");
            return;
        default:
            exchange.closeAfterResponse();
            fail(exchange, 411, 22, "missing parameter: Content-Length");
            return;
    }
    // Repeats the check route makes, so this endpoint keeps the limit when called by itself too.
    if (length > context_.options.maxBody) {
        exchange.closeAfterResponse();
        fail(exchange, 413, 16, "invalid value: the body is larger than this server accepts");
        return;
    }
    // Refused because the body is hashed and stored as received; the connection is closed since
    // the body is left unread.
    if (!exchange.header("Content-Encoding").empty()) {
        exchange.closeAfterResponse();
        fail(exchange, 415, 16, "invalid value: uploads are sent without Content-Encoding");
        return;
    }
    std::string fileHeader = exchange.header("X-Smug-FileName");
    // A fault aimed at a file matches the X-Smug-FileName header when one is sent, else the path
    // name; when both are sent and differ, the path name gets a second try.
    auto fault = context_.faults.take("upload", fileHeader.empty() ? *name : fileHeader);
    if (!fault && !fileHeader.empty() && fileHeader != *name) {
        fault = context_.faults.take("upload", *name);
    }
    // A fault with a status or a stat code replaces the whole answer; the body is read and
    // discarded first, so the client sends it all before seeing the failure.
    if (fault && (fault->status || fault->statCode)) {
        // The whole body arrives first; then the failure.
        exchange.readBody([](const char*, size_t) { return true; });
        context_.answerFault(exchange, *fault, kMethod);
        return;
    }
    if (fault) record["fault"] = fault->id;
    const double delay = fault ? fault->delaySeconds : 0;
    // A drop fault with no status still lets the checks run, and the connection is then broken
    // after dropAfter body bytes.
    const std::optional<uint64_t> dropAfter = fault ? fault->dropAfter : std::nullopt;
    // With a drop fault active, an early refusal is answered through the fault as well, so the
    // client sees the injected breakage and not an ordinary failure.
    auto refuse = [&](int status, int code, const std::string& message) {
        if (dropAfter) {
            context_.answerFault(exchange, *fault, kMethod);
        } else {
            fail(exchange, status, code, message);
        }
    };

    auto query = UrlCoding::parseForm(exchange.rawQuery());
    if (!query) {
        refuse(400, 16, "invalid value: malformed percent-encoding in the query");
        return;
    }
    // The signature covers only the query parameters, with no form body, because the upload body
    // is the file itself; an access token is required.
    OAuthCheck check = context_.verifier.verify(
        StandinContext::signedRequest(exchange, *query, {}), context_.consumers(),
        context_.accessTokens(), OAuthVerifier::TokenUse::Required, StandinContext::now());
    StandinContext::recordCheck(check, record);
    if (!check.ok()) {
        refuse(200, StandinContext::errorCode(check), StandinContext::errorMessage(check));
        return;
    }

    // Headers, checked before a byte of the body is stored.
    uint64_t accountId = 0, albumId = 0, replaceId = 0, fileSizeLimit = 0;
    std::string contentMd5 = exchange.header("Content-MD5");
    Value fields = Value::object();
    try {
        // Only X-Smug-*, Content-MD5, Content-Type and Authorization are checked for repeats and
        // plain text; other headers pass untouched.
        for (const auto& [headerName, headerValue] : exchange.request().headers) {
            std::string key = lower(headerName);
            bool smug = key.rfind("x-smug-", 0) == 0;
            if (smug && !kSmugHeaders.count(key)) throw invalid("unknown header " + headerName);
            if (smug || key == "content-md5" || key == "content-type" || key == "authorization") {
                if (exchange.headerValues(headerName).size() > 1) {
                    throw UploadFailure{400, 16, "invalid value: " + headerName + " sent twice"};
                }
                // Values arrive percent-decoded: a caption or keyword list may span lines, as
                // it may in "smugmug.images.changeSettings"; other fields are single-line.
                const bool multiLine = key == "x-smug-caption" || key == "x-smug-keywords";
                if ((multiLine ? hasControlCharactersBesidesLineBreaks(headerValue)
                               : UrlCoding::hasControlCharacters(headerValue)) ||
                    !UrlCoding::isUtf8(headerValue)) {
                    throw UploadFailure{400, 16,
                                        "invalid value: " + headerName + " is not plain text"};
                }
            }
        }
        std::string version = exchange.header("X-Smug-Version");
        if (version.empty()) throw missing("X-Smug-Version");
        if (version != "1.3.0") throw invalid("X-Smug-Version must be 1.3.0");
        std::string responseType = exchange.header("X-Smug-ResponseType");
        if (responseType.empty()) throw missing("X-Smug-ResponseType");
        if (responseType != "JSON") throw invalid("X-Smug-ResponseType must be JSON");
        if (contentMd5.empty()) throw missing("Content-MD5");
        if (!isLowerHexDigest(contentMd5)) {
            throw invalid("Content-MD5 must be 32 lower-case hexadecimal digits");
        }
        std::string contentType = lower(exchange.header("Content-Type"));
        if (contentType.empty()) throw missing("Content-Type");
        if (contentType != "none" && contentType != "application/octet-stream" &&
            contentType.rfind("image/", 0) != 0 && contentType.rfind("video/", 0) != 0) {
            throw invalid("Content-Type " + contentType + " is not an image or a video");
        }
        if (length == 0) throw invalid("the file is empty");
        std::string album = exchange.header("X-Smug-AlbumID");
        if (album.empty()) throw missing("X-Smug-AlbumID");
        if (!isDecimalId(album)) throw invalid("X-Smug-AlbumID must be a decimal identifier");
        albumId = std::stoull(album);
        std::string replace = exchange.header("X-Smug-ImageID");
        if (!replace.empty()) {
            if (!isDecimalId(replace)) {
                throw invalid("X-Smug-ImageID must be a decimal identifier");
            }
            replaceId = std::stoull(replace);
        }
        // Each coordinate must parse in full as a finite number within its range (latitude 90,
        // longitude 180, altitude 100000, as absolute values); "12.5x", "nan" and "inf" are
        // refused.
        for (const char* coordinate : {"X-Smug-Latitude", "X-Smug-Longitude", "X-Smug-Altitude"}) {
            std::string text = exchange.header(coordinate);
            if (text.empty()) continue;
            char* end = nullptr;
            double value = std::strtod(text.c_str(), &end);
            double limit = std::string(coordinate) == "X-Smug-Latitude"    ? 90
                           : std::string(coordinate) == "X-Smug-Longitude" ? 180
                                                                           : 100000;
            if (*end != '\0' || !std::isfinite(value) || std::fabs(value) > limit) {
                throw invalid(std::string(coordinate) + " is not a valid coordinate");
            }
            // substr(7) removes "X-Smug-", so the field is stored as "Latitude", "Longitude" or
            // "Altitude".
            fields[std::string(coordinate).substr(7)] = value;
        }
        std::string hidden = exchange.header("X-Smug-Hidden");
        if (!hidden.empty() && hidden != "true" && hidden != "false") {
            throw invalid("X-Smug-Hidden must be true or false");
        }
        if (!hidden.empty()) fields["Hidden"] = hidden == "true";
        // Header values reach us percent-decoded already (the HTTP library decodes them).
        for (const char* text : {"X-Smug-Caption", "X-Smug-Keywords", "X-Smug-Title"}) {
            auto values = exchange.headerValues(text);
            // Repeats were refused above, so the first value is the only one.
            if (!values.empty()) fields[std::string(text).substr(7)] = values.front();
        }
        fields["FileName"] = fileHeader.empty() ? *name : fileHeader;

        // Scoped to the try block: the lock is released before the body is streamed and taken
        // again at the commit, which is why the gallery and image are looked up a second time
        // there.
        auto guard = context_.state.lock();
        Value* token = context_.state.token(check.tokenKey());
        if (!token) throw UploadFailure{200, 36, "invalid or revoked token"};
        accountId = (*token)["AccountID"].get<uint64_t>();
        Value* owner = context_.state.account(accountId);
        if (!owner) throw UploadFailure{200, 4, "invalid user: the account no longer exists"};
        // A new upload needs level 1; replacing an image with X-Smug-ImageID needs level 2.
        int level = ApiMethods::permissionLevel((*token)["Permissions"].get<std::string>());
        if (level < (replaceId ? 2 : 1)) {
            throw UploadFailure{200, 1,
                                "invalid login: the access token lacks permission to " +
                                    std::string(replaceId ? "replace" : "upload")};
        }
        // The gallery and the image being replaced must belong to the token's own account.
        if (!ServiceState::byId((*owner)["Albums"], albumId)) {
            throw invalid("X-Smug-AlbumID " + std::to_string(albumId) +
                          " is not a gallery of this account");
        }
        if (replaceId && !ServiceState::byId((*owner)["Images"], replaceId)) {
            throw invalid("X-Smug-ImageID " + std::to_string(replaceId) +
                          " is not an image of this account");
        }
        fileSizeLimit = (*owner)["FileSizeLimit"].get<uint64_t>();
    } catch (const UploadFailure& failure) {
        refuse(failure.status, failure.code, failure.message);
        return;
    }

    // The body, streamed to a temporary file.
    static std::atomic<uint64_t> serial{0};
    // The counter keeps names unique within this process, and the random part keeps them apart
    // from files left by an earlier run.
    auto temporary = context_.state.temporaryDirectory() /
                     ("upload-" + std::to_string(++serial) + "-" + Crypto::randomKey(8));
    UploadSink sink(temporary, length);
    if (!sink.ok()) {
        fail(exchange, 500, 5, "system error: " + sink.error());
        return;
    }
    uint64_t received = 0;
    auto receiveStarted = std::chrono::steady_clock::now();
    // A drop after 0 bytes reads none of the body.
    bool dropping = dropAfter && *dropAfter == 0;
    bool complete = !dropping && exchange.readBody([&](const char* data, size_t size) {
        // Example: dropAfter 1000, 900 bytes received, a 200-byte chunk arrives: only 100 bytes
        // are written, received becomes 1000, and returning false stops the read.
        if (dropAfter && received + size >= *dropAfter) {
            sink.write(data, *dropAfter - received);
            received = *dropAfter;
            dropping = true;
            return false;
        }
        received += size;
        return sink.write(data, size);
    });
    // The drop fault's delay comes just before the connection is broken.
    if (dropping) {
        if (delay > 0) context_.sleep(delay);
        exchange.dropConnection();
        record["result"] = "dropped";
        return;
    }
    // An incomplete read is either a sink failure (500) or a client that went away; the temporary
    // file is not moved into place in either case.
    if (!complete) {
        if (!sink.ok()) {
            fail(exchange, 500, 5, "system error: " + sink.error());
        } else {
            // The client went away; it is told nothing and nothing is kept.
            record["result"] = "aborted";
            exchange.respond(400, "upload broke off", "text/plain");
        }
        return;
    }
    auto receiveEnded = std::chrono::steady_clock::now();
    // finish yields the size, MD5 and leading bytes of what was stored; the timings let recorded
    // requests separate receiving from finishing.
    UploadSink::Result body = sink.finish();
    auto finishEnded = std::chrono::steady_clock::now();
    record["receive_ms"] =
        std::chrono::duration<double, std::milli>(receiveEnded - receiveStarted).count();
    record["finish_ms"] =
        std::chrono::duration<double, std::milli>(finishEnded - receiveEnded).count();
    if (!body.ok) {
        fail(exchange, 500, 5, "system error: " + body.error);
        return;
    }
    record["md5"] = body.md5;
    if (body.size != length) {
        fail(exchange, 400, 16, "invalid value: the body does not match Content-Length");
        return;
    }
    // Code 16 with status 200, like the service's own failures; the computed digest is included so
    // a test can see what arrived.
    if (body.md5 != contentMd5) {
        fail(exchange, 200, 16,
             "invalid value: Content-MD5 does not match the body (" + body.md5 + ")");
        return;
    }
    std::string format = formatOf(body.head);
    if (format.empty()) {
        fail(exchange, 200, 16, "invalid value: the file is not a JPEG, PNG, GIF or video");
        return;
    }
    bool isImage = format == "jpeg" || format == "png" || format == "gif";
    // The account's size limit applies only to still images; videos are not held to it.
    if (isImage && body.size > fileSizeLimit) {
        fail(exchange, 200, 16,
             "invalid value: the file (" + std::to_string(body.size) +
                 " bytes) exceeds the account's limit of " + std::to_string(fileSizeLimit));
        return;
    }

    // A delay-only fault holds the answer after the body is checked and before the commit.
    if (delay > 0) context_.sleep(delay);

    // Commit: move the file into place and record the image, or leave everything as it was.
    auto guard = context_.state.lock();
    Value* owner = context_.state.account(accountId);
    Value* album = owner ? ServiceState::byId((*owner)["Albums"], albumId) : nullptr;
    Value* existing =
        owner && replaceId ? ServiceState::byId((*owner)["Images"], replaceId) : nullptr;
    // The lock was released while the body arrived, so the gallery or image may have been removed
    // in between; the upload then fails without touching anything.
    if (!album || (replaceId && !existing)) {
        fail(exchange, 200, 16, "invalid value: the gallery or image went away during the upload");
        return;
    }
    int64_t now = StandinContext::now();
    // A replacement starts from a copy of the existing image, so it keeps its id, Key, AlbumID and
    // Date; only a new image gets new ones.
    Value image = existing ? *existing : Value::object();
    if (!existing) {
        try {
            image["id"] = context_.state.allocateId("Image");
        } catch (const IdentifiersExhausted& e) {
            fail(exchange, 200, 5, std::string("system error: ") + e.what());
            return;
        }
        image["Key"] = Crypto::randomKey(5);
        image["AlbumID"] = albumId;
        image["Date"] = now;
        image["Serial"] = 0;
    }
    // A new image starts at Serial 0 and so gets 1; each replacement goes up by one, which gives
    // every version its own file name.
    image["Serial"] = image["Serial"].get<int>() + 1;
    for (auto& [key, value] : fields.items()) image[key] = value;
    image["Size"] = body.size;
    image["MD5Sum"] = body.md5;
    // jpeg is stored as "JPG" and the others in upper case, e.g. "PNG" or "MOV".
    std::string formatName = format == "jpeg" ? "JPG" : format;
    std::transform(formatName.begin(), formatName.end(), formatName.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    image["Format"] = formatName;
    image["LastUpdated"] = now;
    // Example: image 100001 on its second version as a PNG gives "images/100001-2.png".
    std::string relative = "images/" + image["id"].dump() + "-" + image["Serial"].dump() + "." +
                           (format == "jpeg" ? "jpg" : format);
    std::string previousFile = existing ? existing->value("File", "") : "";
    image["File"] = relative;
    std::string error;
    // The temporary file is moved to its final name before the state changes, so a failure here
    // leaves the state untouched.
    if (!sink.keepAs(context_.state.dataDirectory() / relative, error)) {
        fail(exchange, 500, 5, "system error: " + error);
        return;
    }
    // The old entry is kept so that the in-memory list can be put back if saving fails.
    Value before = existing ? *existing : Value();
    if (existing) {
        *existing = image;
    } else {
        (*owner)["Images"].push_back(image);
    }
    // If saving fails, the list is restored, the new file is deleted and the earlier file stays,
    // so the state still refers to files that exist.
    if (!context_.state.saveImage(accountId, image, error)) {
        if (existing) {
            *ServiceState::byId((*owner)["Images"], replaceId) = before;
        } else {
            (*owner)["Images"].erase((*owner)["Images"].size() - 1);
        }
        std::error_code ec;
        std::filesystem::remove(context_.state.dataDirectory() / relative, ec);
        fail(exchange, 200, 5, "system error: " + error);
        return;
    }
    // The replaced version's file is removed only after the save succeeded; with the same name it
    // is left alone, since that name is now the new file.
    if (!previousFile.empty() && previousFile != relative) {
        replaced_.remove(context_.state.dataDirectory() / previousFile);
    }
    // A replacement stays in its own gallery, whatever gallery the upload named.
    Value* home = ServiceState::byId((*owner)["Albums"], image["AlbumID"].get<uint64_t>());
    if (!home) home = album;
    record["stat"] = "ok";
    record["image_id"] = image["id"];
    record["replaced"] = existing != nullptr;
    // The image is already stored when the answer is dropped, so a client that retries may upload
    // it twice.
    if (fault && fault->loseAnswer) {
        // Stored, and the answer never arrives: the client cannot tell which happened.
        record["result"] = "answer lost";
        exchange.dropConnection();
        return;
    }
    // The answer gives the image's id, Key and the web URL built from its gallery and the
    // exchange's web base.
    Value answer = {{"stat", "ok"},
                    {"method", kMethod},
                    {"Image",
                     {{"id", image["id"]},
                      {"Key", image["Key"]},
                      {"URL", ApiMethods::imageUrl(exchange.webBase(), *home, image)}}}};
    exchange.respondJson(200, answer);
}

}  // namespace kestrin
