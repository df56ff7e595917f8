/*
 * Parses the input as a token answer, queries any token it gives, then hands the same text to the
 * duration and attribute readers.
 */
#include "fuzz/FuzzEntries.h"

#include "oauth/OAToken.h"

#include <string>

namespace kestrin::fuzz {

void oauthTokenBody(std::string_view data) {
    const std::string text(data);
    auto token = OAToken::initWithHTTPResponseBody(text);
    if (token) {
        (void)token->isValid();
        (void)token->parameters();
        (void)token->description();
    }
    (void)OAToken::durationWithString(text);
    (void)OAToken::attributesWithString(text);
}

}  // namespace kestrin::fuzz
