#pragma once

#include <string>

namespace kestrin {

// User-visible texts: looked up in the plug-in's message catalogue with the English text as the
// key; the English text itself when there is no translation.
class Localization {
  public:
    static constexpr const char* kDomain = "kestrin";
    // Where the compiled catalogues live (<dir>/<locale>/LC_MESSAGES/kestrin.mo).
    static void bindCatalogueDirectory(const std::string& directory);
    static std::string localized(const std::string& english);
};

inline std::string localized(const std::string& english) {
    return Localization::localized(english);
}

}  // namespace kestrin
