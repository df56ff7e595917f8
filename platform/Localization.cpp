/*
 * Binds the plug-in's gettext domain to its catalogue directory and looks texts up in it.
 */
#include "platform/Localization.h"

#include <libintl.h>

namespace kestrin {

void Localization::bindCatalogueDirectory(const std::string& directory) {
    ::bindtextdomain(kDomain, directory.c_str());
    ::bind_textdomain_codeset(kDomain, "UTF-8");
}

std::string Localization::localized(const std::string& english) {
    if (english.empty()) return english;  // gettext("") answers the catalogue header
    return ::dgettext(kDomain, english.c_str());
}

}  // namespace kestrin
