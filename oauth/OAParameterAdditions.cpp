/*
 * Reads and writes a request's parameters in one of two places: the URL query for GET and DELETE,
 * or the body for any other method. parameters() picks the source through parameterSource, and
 * parseParameterString splits and percent-decodes it. setParameters encodes each pair and writes
 * the joined text back to the same place for that method. attachFileWithName turns the request
 * into multipart/form-data, so it has to read the current parameters before it changes the
 * Content-Type.
 */
#include "oauth/OAParameterAdditions.h"

#include "oauth/OABaseAdditions.h"
#include "oauth/OAURLEncodingAdditions.h"

namespace kestrin {

namespace {

std::optional<std::string> querySource(const std::string& url) {
    auto question = url.find('?');
    if (question == std::string::npos) return std::nullopt;
    auto end = url.find('#', question);
    return url.substr(question + 1, end == std::string::npos ? end : end - question - 1);
}

std::optional<std::string> parameterSource(const HttpRequest& request) {
    const std::string& method = request.HTTPMethod();
    if (method == "GET" || method == "DELETE") return querySource(request.url());
    // Only a form body holds parameters; an image or JSON body is not split at "&" and "=".
    auto type = request.valueForHTTPHeaderField("Content-Type");
    // This is a prefix test, so "application/x-www-form-urlencoded; charset=utf-8" passes. A
    // request with no Content-Type at all still has its body parsed.
    if (type && type->rfind(OAParameterAdditions::kFormContentType, 0) != 0) return std::nullopt;
    // The body is parsed only when bytes() gives a string; otherwise there is no source.
    if (const std::string* bytes = request.HTTPBody().bytes()) return *bytes;
    return std::nullopt;
}

std::string asciiLossy(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    // "é" (0xC3 0xA9) becomes one "?": the lead byte adds it and the continuation byte is dropped.
    for (unsigned char c : text) {
        if (c < 0x80)
            out += static_cast<char>(c);
        else if ((c & 0xC0) != 0x80)  // one "?" per character, not per byte
            out += '?';
    }
    return out;
}

// A quote or line break would end the part's header early: escaped as browsers do.
std::string dispositionText(const std::string& text) {
    std::string out;
    // Example: a"b becomes a%22b. All other bytes, non-ASCII included, pass through unchanged.
    for (char c : text) {
        if (c == '"')
            out += "%22";
        else if (c == '\r')
            out += "%0D";
        else if (c == '\n')
            out += "%0A";
        else
            out += c;
    }
    return out;
}

}  // namespace

bool OAParameterAdditions::isMultipart(const HttpRequest& request) {
    auto type = request.valueForHTTPHeaderField("Content-Type");
    // Prefix and case-sensitive match, so a type carrying "; boundary=..." still counts.
    return type && type->rfind(kMultipartContentType, 0) == 0;
}

std::vector<OARequestParameter> OAParameterAdditions::parseParameterString(std::string_view text) {
    std::vector<OARequestParameter> result;
    size_t start = 0;
    // Using "<=" yields a final piece after a trailing "&" and one empty piece for empty text;
    // both lack "=" and are skipped. Example: "a=b=c&x" gives only a with value "b=c".
    while (start <= text.size()) {
        size_t end = text.find('&', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view piece = text.substr(start, end - start);
        auto equals = piece.find('=');
        if (equals != std::string_view::npos)
            result.emplace_back(decodedURLString(piece.substr(0, equals)),
                                decodedURLString(piece.substr(equals + 1)));
        start = end + 1;
    }
    return result;
}

std::optional<std::vector<OARequestParameter>> OAParameterAdditions::queryParameters(
    const std::string& url) {
    auto source = querySource(url);
    if (!source || source->empty()) return std::nullopt;
    return parseParameterString(*source);
}

std::optional<std::vector<OARequestParameter>> OAParameterAdditions::parameters(
    const HttpRequest& request) {
    // A multipart body holds parts, not a=b pairs, so it is refused before any source is chosen.
    if (isMultipart(request)) return std::nullopt;
    auto source = parameterSource(request);
    if (!source || source->empty()) return std::nullopt;
    return parseParameterString(*source);
}

void OAParameterAdditions::setParameters(HttpRequest& request,
                                         const std::vector<OARequestParameter>& parameters) {
    std::string joined;
    for (const auto& p : parameters) {
        if (!joined.empty()) joined += '&';
        joined += p.URLEncodedNameValuePair();
    }
    const std::string& method = request.HTTPMethod();
    if (method == "GET" || method == "DELETE") {
        // The query is rebuilt from joined and appended to the address as URLStringWithoutQuery
        // returns it.
        request.setURL(URLStringWithoutQuery(request.url()) + "?" + joined);
    } else {
        setHTTPBodyWithString(request, joined);
        // The form type is set along with the body so that a later parameters() call reads this
        // body back.
        request.setValue(kFormContentType, "Content-Type");
    }
}

void OAParameterAdditions::setHTTPBodyWithString(HttpRequest& request, const std::string& body) {
    std::string bytes = asciiLossy(body);
    // Content-Length counts the bytes after the lossy conversion, so it matches the body actually
    // stored.
    request.setValue(std::to_string(bytes.size()), "Content-Length");
    request.setHTTPBody(HttpBody::fromBytes(std::move(bytes)));
}

void OAParameterAdditions::attachFileWithName(HttpRequest& request, const std::string& name,
                                              const std::string& filename,
                                              const std::string& contentType,
                                              const std::string& data) {
    // Once the multipart type is set, parameters() returns none, so reading later would lose the
    // existing fields.
    auto fields = parameters(request);  // before the type changes
    const std::string boundary = kMultipartBoundary;
    request.setValue(std::string(kMultipartContentType) + "; boundary=" + boundary, "Content-type");
    std::string body;
    // With no fields, only the file part is written. Field values go in as they stand; only names
    // pass through dispositionText.
    for (const auto& p : fields.value_or(std::vector<OARequestParameter>{})) {
        body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
                dispositionText(p.name()) + "\"\r\n\r\n" + p.value() + "\r\n";
    }
    body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" +
            dispositionText(name) + "\"; filename=\"" + dispositionText(filename) +
            "\"\r\nContent-Type: " + contentType + "\r\n\r\n";
    body += data;
    // The data ends with CRLF before the closing "--boundary--" delimiter, with no line break
    // after it.
    body += "\r\n--" + boundary + "--";
    request.setValue(std::to_string(body.size()), "Content-Length");
    request.setHTTPBody(HttpBody::fromBytes(std::move(body)));
}

}  // namespace kestrin
