/*
 * Sends one Notify call to the freedesktop notification service over a new session bus connection
 * and waits at most two seconds for the answer. Each text field passes through validUtf8 first, so
 * a bad byte cannot make the message invalid. The connection is closed when notify returns.
 */
#include "platform/DesktopNotifier.h"

#include "platform/DBusConnection.h"

#include <systemd/sd-bus.h>

namespace kestrin {

namespace {
// A notification service that hangs must not hold up an upload for long.
constexpr uint64_t kCallTimeoutUsec = 2'000'000;

std::string validUtf8(const std::string& text) {
    // D-Bus rejects strings that are not UTF-8; a caption read from old metadata may be Latin-1.
    std::string out;
    size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the sequence length: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is 3 and
        // 11110xxx is 4, and each following byte must be 10xxxxxx. For Latin-1 0xE9 followed by
        // "a", the length is 3 but 0x61 is not a continuation byte, so the replacement bytes are
        // written and only 0xE9 is skipped.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        bool ok = len > 0 && i + len <= text.size();
        for (size_t k = 1; ok && k < len; ++k)
            ok = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        // A NUL byte is replaced too, because c_str() would end the string there.
        if (ok && c != 0) {
            out.append(text, i, len);
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}
}  // namespace

bool DesktopNotifier::notify(const std::string& appName, const std::string& summary,
                             const std::string& body) {
    DBusConnection bus(DBusConnection::Bus::Session);
    if (!bus.connected()) return false;

    sd_bus_message* call = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int r = sd_bus_message_new_method_call(bus.get(), &call, "org.freedesktop.Notifications",
                                           "/org/freedesktop/Notifications",
                                           "org.freedesktop.Notifications", "Notify");
    if (r >= 0)
        r = sd_bus_message_append(call, "susss", validUtf8(appName).c_str(), 0u, "",
                                  validUtf8(summary).c_str(), validUtf8(body).c_str());
    // The empty string array and empty dictionary are the actions and hints, and -1 leaves the
    // display time to the server.
    if (r >= 0) r = sd_bus_message_append(call, "as", 0);
    if (r >= 0) r = sd_bus_message_append(call, "a{sv}", 0);
    if (r >= 0) r = sd_bus_message_append(call, "i", -1);
    if (r >= 0) r = sd_bus_call(bus.get(), call, kCallTimeoutUsec, &error, &reply);
    // Cleanup runs on every path, whether the chain stopped early or the call completed.
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return r >= 0;
}

}  // namespace kestrin
