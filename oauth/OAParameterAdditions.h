#pragma once

#include "oauth/OARequestParameter.h"
#include "platform/HttpRequest.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// Reading and writing the parameters of any HTTP request: the query of a GET or DELETE, the
// form body of any other method.
class OAParameterAdditions {
  public:
    static constexpr const char* kFormContentType = "application/x-www-form-urlencoded";
    static constexpr const char* kMultipartContentType = "multipart/form-data";
    static constexpr const char* kMultipartBoundary =
        "-----------------------------------0xKeStRiNoAuThBoUnDaRy";

    // The "Content-Type" begins with "multipart/form-data".
    static bool isMultipart(const HttpRequest& request);

    // "a=1&b=x%20y" => [a=1, b=x y]. A multipart request, no query (or body) and an empty one
    // give none, and so does a body whose Content-Type is set to anything but a form. A piece
    // without "=" is skipped; a value keeps any further "=" it holds.
    static std::optional<std::vector<OARequestParameter>> parameters(const HttpRequest& request);

    // The parameters of an address's query (none without one), read as parameters() reads them.
    static std::optional<std::vector<OARequestParameter>> queryParameters(const std::string& url);
    // "a=1&b=x%20y" => [a=1, b=x y], as parameters() reads its source.
    static std::vector<OARequestParameter> parseParameterString(std::string_view text);

    // GET and DELETE: the address's query; any other method: a form body.
    static void setParameters(HttpRequest& request,
                              const std::vector<OARequestParameter>& parameters);

    // The string's ASCII bytes (anything else becomes "?") and their count as Content-Length.
    static void setHTTPBodyWithString(HttpRequest& request, const std::string& body);

    // A multipart body with the current parameters as fields, then the file.
    static void attachFileWithName(HttpRequest& request, const std::string& name,
                                   const std::string& filename, const std::string& contentType,
                                   const std::string& data);
};

}  // namespace kestrin
