/*
 * Checks what the user types for a new gallery, category or nice name. Text is first decoded into
 * code points with ICU, and each length or character test works on that list. The title and
 * nice-name checks combine these tests: length, allowed characters and an unchanged first
 * character. Every member is static and shares no state, so the calls may come in any order.
 */
#include "api/CreationRules.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <vector>

namespace kestrin {

namespace {

// The code points of UTF-8 text; a malformed sequence yields one U+FFFD per bad byte.
std::vector<char32_t> codePoints(const std::string& text) {
    std::vector<char32_t> result;
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const int32_t length = static_cast<int32_t>(text.size());
    int32_t at = 0;
    while (at < length) {
        UChar32 c = 0;
        // U8_NEXT moves at past one code point and sets c negative on a malformed sequence, which
        // is then stored as U+FFFD so that it still counts as a character.
        U8_NEXT(bytes, at, length, c);
        result.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return result;
}

}  // namespace

bool CreationRules::isNiceNameCharacter(char32_t c) {
    if (c == U'-') return true;
    // u_charType gives the Unicode general category. Modifier and other letters, letter and other
    // numbers, marks, spaces and punctuation other than "-" all fall to false.
    switch (u_charType(static_cast<UChar32>(c))) {
        case U_UPPERCASE_LETTER:
        case U_TITLECASE_LETTER:
        case U_LOWERCASE_LETTER:
        case U_DECIMAL_DIGIT_NUMBER:
            return true;
        default:
            return false;
    }
}

std::size_t CreationRules::characterCount(const std::string& text) {
    return codePoints(text).size();
}

bool CreationRules::isNiceNameText(const std::string& text) {
    const auto characters = codePoints(text);
    // The limit counts code points, not bytes. Thirty "é" (sixty bytes) pass, while thirty-one
    // ASCII letters fail.
    if (characters.size() > kNiceNameMaxLength) return false;
    for (char32_t c : characters)
        if (!isNiceNameCharacter(c)) return false;
    return true;
}

bool CreationRules::startsUnchangedByCapitalisation(const std::string& text) {
    const auto characters = codePoints(text);
    // Text with no first character fails, so an empty title is never valid.
    if (characters.empty()) return false;
    const auto first = static_cast<UChar32>(characters.front());
    // u_totitle changes a lower-case first letter, so "paris" fails. Digits, "-" and capitals map
    // to themselves and pass.
    return u_totitle(first) == first;
}

bool CreationRules::isValidTitle(const std::string& title) {
    return startsUnchangedByCapitalisation(title);
}

bool CreationRules::isValidNiceName(const std::string& niceName) {
    // An empty nice name means none and returns before startsUnchangedByCapitalisation, which
    // would reject it.
    if (niceName.empty()) return true;
    return isNiceNameText(niceName) && startsUnchangedByCapitalisation(niceName);
}

bool CreationRules::isValidPassword(bool needPassword, const std::string& password,
                                    const std::string& retyped) {
    // Without needPassword, both fields are ignored whatever they hold.
    return !needPassword || (!password.empty() && password == retyped);
}

}  // namespace kestrin
