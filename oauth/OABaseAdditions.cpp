/*
 * Cuts at the first "?"; without one, npos keeps the whole address.
 */
#include "oauth/OABaseAdditions.h"

namespace kestrin {

std::string URLStringWithoutQuery(std::string_view url) {
    return std::string(url.substr(0, url.find('?')));
}

}  // namespace kestrin
