/*
 * Encodes a parameter's name and value each through encodedURLParameterString and joins them with
 * "=", as setParameters uses them.
 */
#include "oauth/OARequestParameter.h"

#include "oauth/OAURLEncodingAdditions.h"

namespace kestrin {

std::string OARequestParameter::URLEncodedName() const {
    return encodedURLParameterString(name_);
}

std::string OARequestParameter::URLEncodedValue() const {
    return encodedURLParameterString(value_);
}

std::string OARequestParameter::URLEncodedNameValuePair() const {
    return URLEncodedName() + "=" + URLEncodedValue();
}

}  // namespace kestrin
