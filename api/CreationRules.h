#pragma once

#include <cstddef>
#include <string>

namespace kestrin {

// What the user may type for a new gallery, category or subcategory: the same rules for the
// create-gallery sheet and for kestrin-account. Texts are UTF-8; lengths count characters (code
// points), not bytes.
class CreationRules {
  public:
    static constexpr std::size_t kNiceNameMaxLength = 30;

    // Upper-case, title-case and lower-case letters and decimal digits of the Unicode database,
    // and "-".
    static bool isNiceNameCharacter(char32_t c);
    // Characters of valid UTF-8 text; malformed text counts every byte.
    static std::size_t characterCount(const std::string& text);
    // Every character a nice-name character and at most 30 of them; "" is acceptable.
    static bool isNiceNameText(const std::string& text);
    // "Paris" => true, "1999" => true, "paris" => false, "" => false: capitalising the text
    // leaves its first character as it is.
    static bool startsUnchangedByCapitalisation(const std::string& text);

    // A title that may be sent: not empty and not starting with a lower-case letter.
    static bool isValidTitle(const std::string& title);
    // A nice name that may be sent: empty (none), or nice-name text not starting with a
    // lower-case letter.
    static bool isValidNiceName(const std::string& niceName);
    // With a password asked for: not empty and typed the same twice.
    static bool isValidPassword(bool needPassword, const std::string& password,
                                const std::string& retyped);
};

}  // namespace kestrin
