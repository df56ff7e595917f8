/*
 * Takes a systemd-logind inhibitor lock over the system bus and hands it back as a file
 * descriptor. The lock lasts as long as that descriptor stays open, and release() closes it. Zero
 * stands for "no lock" on every failure path.
 */
#include "platform/SleepInhibitor.h"

#include "platform/DBusConnection.h"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace kestrin {

int SleepInhibitor::acquire(const std::string& what, const std::string& who, const std::string& why,
                            const std::string& mode) {
    DBusConnection bus(DBusConnection::Bus::System);
    if (!bus.connected()) return 0;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    int held = 0;
    int r = sd_bus_call_method(bus.get(), "org.freedesktop.login1", "/org/freedesktop/login1",
                               "org.freedesktop.login1.Manager", "Inhibit", &error, &reply, "ssss",
                               what.c_str(), who.c_str(), why.c_str(), mode.c_str());
    if (r >= 0) {
        int fd = -1;
        // The reply owns its descriptor: keep a duplicate.
        if (sd_bus_message_read(reply, "h", &fd) >= 0 && fd >= 0) {
            // F_DUPFD_CLOEXEC with a minimum of 3 yields a descriptor that is never 0, 1 or 2, so
            // 0 stays free to mean failure and release() skips it.
            held = fcntl(fd, F_DUPFD_CLOEXEC, 3);
            if (held < 0) held = 0;
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    return held;
}

void SleepInhibitor::release(int handle) {
    if (handle > 0) ::close(handle);
}

}  // namespace kestrin
