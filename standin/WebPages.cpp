/*
 * Serves the plain HTML pages and files behind the service's addresses: an update feed from the
 * data folder, a home page listing each account's albums, a gallery page, an image page and the
 * image file. handle accepts only GET and HEAD and tags the exchange's record. It answers the
 * update feed before taking the state lock, then holds that lock while it reads the shared state
 * tree. Gallery and photo paths are split into id_key pieces by splitReferences, and each piece is
 * resolved by id, then checked against its stored Key. A path that matches no page makes handle
 * return false.
 */
#include "standin/WebPages.h"

#include "standin/ApiMethods.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace kestrin {

namespace {

// The title is escaped in both places it appears, but the body is inserted as given, so every
// caller must escape what it puts in the body.
std::string page(const std::string& title, const std::string& body) {
    return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" +
           UrlCoding::htmlEscape(title) + "</title></head>\n<body>\n<h1>" +
           UrlCoding::htmlEscape(title) + "</h1>\n" + body + "</body></html>\n";
}

// Reads a field as a string, using an empty string when the field is missing, and escapes it for
// HTML.
std::string text(const Value& value, const char* key) {
    return UrlCoding::htmlEscape(value.value(key, ""));
}

// Formats not in this list, including an empty one, fall back to the generic binary type.
std::string mimeType(const std::string& format) {
    if (format == "JPG") return "image/jpeg";
    if (format == "PNG") return "image/png";
    if (format == "GIF") return "image/gif";
    if (format == "MP4") return "video/mp4";
    if (format == "MOV") return "video/quicktime";
    return "application/octet-stream";
}

// "/gallery/12_abc/34_def" with prefix "/gallery/" => {12,abc} {34,def}; false when malformed.
bool splitReferences(const std::string& path, const std::string& prefix,
                     std::vector<std::pair<uint64_t, std::string>>& parts) {
    // Cleared first because handle reuses one vector across several calls. After a false result it
    // may still hold the pieces read before the bad one.
    parts.clear();
    // rfind with position 0 is a prefix test: it only matches at the start.
    if (path.rfind(prefix, 0) != 0) return false;
    size_t start = prefix.size();
    // The test is <= rather than < so that a trailing slash, or a path equal to the prefix, yields
    // an empty piece that fails below; "/gallery/12_abc/" is refused.
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        std::string piece = path.substr(start, end - start);
        size_t underscore = piece.find('_');
        // Refused: no underscore, an empty id, an id over 19 characters, or an empty key. Any 19
        // digits, at most 9999999999999999999, fits in uint64_t, so stoull below cannot overflow.
        if (underscore == std::string::npos || underscore == 0 || underscore > 19 ||
            underscore + 1 == piece.size()) {
            return false;
        }
        std::string id = piece.substr(0, underscore), key = piece.substr(underscore + 1);
        // The lambdas take unsigned char so that bytes above 0x7f never reach isdigit or isalnum
        // as negative values. A second underscore lands in the key and fails isalnum.
        if (!std::all_of(id.begin(), id.end(), [](unsigned char c) { return std::isdigit(c); }) ||
            !std::all_of(key.begin(), key.end(), [](unsigned char c) { return std::isalnum(c); })) {
            return false;
        }
        // "34_def" gives id 34 and key "def".
        parts.emplace_back(std::stoull(id), key);
        // After the last piece, end is path.size(), so start becomes size plus one and the loop
        // ends.
        start = end + 1;
    }
    return !parts.empty();
}

}  // namespace

WebPages::WebPages(StandinContext& context) : context_(context) {}

bool WebPages::handle(HttpExchange& exchange) {
    const std::string& path = exchange.rawPath();
    if (exchange.method() != "GET" && exchange.method() != "HEAD") return false;
    exchange.record()["endpoint"] = "web";
    std::string base = exchange.webBase();
    // Returns true because a 404 still counts as handled.
    auto notFound = [&] {
        exchange.respond(404, page("Not found", "<p>There is no such page.</p>\n"),
                         "text/html; charset=utf-8");
        return true;
    };
    if (path == "/downloads/KestrinProVersion.xml") {
        // The plug-in's update feed, when the data folder holds one at the same path.
        exchange.record()["endpoint"] = "update";
        // A queued "update" fault takes the place of the feed only when answerFault reports that
        // it answered. Otherwise the file is served.
        if (auto fault = context_.faults.take("update", ""))
            if (context_.answerFault(exchange, *fault, "")) return true;
        const auto feed = context_.state.dataDirectory() / "downloads" / "KestrinProVersion.xml";
        if (!exchange.respondFile(feed.string(), "text/xml")) return notFound();
        return true;
    }

    // The lock stays held for the rest of handle. Only the photo path releases it early.
    auto guard = context_.state.lock();
    Value& root = context_.state.root();

    if (path == "/") {
        std::string body;
        for (const auto& account : root["Accounts"]) {
            body += "<h2>" + text(account, "Name") + " (" + text(account, "NickName") +
                    ")</h2>\n<ul>\n";
            for (const auto& album : account["Albums"]) {
                // The album address goes into an href attribute, so it is escaped like the text.
                body += "<li><a href=\"" +
                        UrlCoding::htmlEscape(ApiMethods::albumUrl(base, album)) + "\">" +
                        text(album, "Title") + "</a></li>\n";
            }
            body += "</ul>\n";
        }
        exchange.respond(200, page("Kestrin stand-in", body), "text/html; charset=utf-8");
        return true;
    }

    // Searches the albums of every account. A matching id with a different Key counts as absent.
    // owner is set to the account that holds the album, so the gallery page can list that
    // account's images.
    auto findAlbum = [&](uint64_t id, const std::string& key, Value*& owner) -> Value* {
        for (auto& account : root["Accounts"]) {
            Value* album = ServiceState::byId(account["Albums"], id);
            if (album && (*album)["Key"] == key) {
                owner = &account;
                return album;
            }
        }
        return nullptr;
    };
    auto findImage = [&](uint64_t id, const std::string& key, Value*& owner) -> Value* {
        for (auto& account : root["Accounts"]) {
            Value* image = ServiceState::byId(account["Images"], id);
            if (image && (*image)["Key"] == key) {
                owner = &account;
                return image;
            }
        }
        return nullptr;
    };

    std::vector<std::pair<uint64_t, std::string>> parts;
    // Two pieces mean album, then image.
    if (splitReferences(path, "/gallery/", parts) && parts.size() == 2) {
        Value* owner = nullptr;
        Value* album = findAlbum(parts[0].first, parts[0].second, owner);
        // The image search covers every account and overwrites owner.
        Value* image = album ? findImage(parts[1].first, parts[1].second, owner) : nullptr;
        // Both pieces must resolve and the image must belong to that album. Otherwise the answer
        // is 404.
        if (!image || (*image)["AlbumID"] != (*album)["id"]) return notFound();
        // Builds the file link in the id_key form that the /photos/ branch below accepts.
        std::string photo =
            "/photos/" + (*image)["id"].dump() + "_" + (*image)["Key"].get<std::string>();
        exchange.respond(
            200,
            page((*image).value("Title", (*image).value("FileName", "Image")),
                 "<p><a href=\"" + UrlCoding::htmlEscape(ApiMethods::albumUrl(base, *album)) +
                     "\">" + text(*album, "Title") + "</a></p>\n<img src=\"" + photo + "\" alt=\"" +
                     text(*image, "FileName") + "\">\n<p>" + text(*image, "Caption") + "</p>\n<p>" +
                     text(*image, "Keywords") + "</p>\n"),
            "text/html; charset=utf-8");
        return true;
    }
    if (splitReferences(path, "/gallery/", parts) && parts.size() == 1) {
        Value* owner = nullptr;
        Value* album = findAlbum(parts[0].first, parts[0].second, owner);
        if (!album) return notFound();
        std::string body = "<ul>\n";
        // Lists only the owning account's images whose AlbumID equals this album's id.
        for (const auto& image : (*owner)["Images"]) {
            if (image["AlbumID"] != (*album)["id"]) continue;
            body += "<li><a href=\"" +
                    UrlCoding::htmlEscape(ApiMethods::imageUrl(base, *album, image)) + "\">" +
                    text(image, "FileName") + "</a> " + text(image, "Caption") + "</li>\n";
        }
        body += "</ul>\n";
        exchange.respond(200, page((*album)["Title"].get<std::string>(), body),
                         "text/html; charset=utf-8");
        return true;
    }
    if (splitReferences(path, "/photos/", parts) && parts.size() == 1) {
        Value* owner = nullptr;
        Value* image = findImage(parts[0].first, parts[0].second, owner);
        if (!image) return notFound();
        // File is a path relative to the data directory.
        std::string file = (context_.state.dataDirectory() / image->value("File", "")).string();
        std::string type = mimeType(image->value("Format", ""));
        // The file name and type are already copied into locals, so the lock can be released
        // before a file transfer that may be slow.
        guard.unlock();
        if (!exchange.respondFile(file, type)) return notFound();
        return true;
    }
    // Reached for any other path, including a gallery path with three or more pieces.
    return false;
}

}  // namespace kestrin
