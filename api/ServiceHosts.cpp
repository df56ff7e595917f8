/*
 * Resolves each service host from its environment variable. The built-in default is used when the
 * variable is unset, empty or rejected by isValidHost, and a rejected value is noted in the system
 * log.
 */
#include "api/ServiceHosts.h"

#include "platform/SystemLog.h"

#include <cctype>
#include <cstdlib>

namespace kestrin {

namespace {

std::string hostFromEnvironment(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (!value || !*value) return fallback;
    if (!ServiceHosts::isValidHost(value)) {
        SystemLog::write(std::string("Ignoring ") + variable + ": not a host[:port]");
        return fallback;
    }
    return value;
}

}  // namespace

bool ServiceHosts::isValidHost(const std::string& host) {
    // The length cap and the leading-colon test reject values such as ":8080". The loop then
    // rejects "/", "@", spaces and any other character outside the allowed set.
    if (host.empty() || host.size() > 255 || host[0] == ':') return false;
    for (char c : host) {
        auto u = static_cast<unsigned char>(c);
        if (!std::isalnum(u) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']')
            return false;
    }
    return true;
}

std::string ServiceHosts::apiHost() {
    return hostFromEnvironment("KESTRIN_API_HOST", kDefaultApiHost);
}

std::string ServiceHosts::secureApiHost() {
    return hostFromEnvironment("KESTRIN_SECURE_API_HOST", kDefaultSecureApiHost);
}

std::string ServiceHosts::uploadHost() {
    return hostFromEnvironment("KESTRIN_UPLOAD_HOST", kDefaultUploadHost);
}

}  // namespace kestrin
