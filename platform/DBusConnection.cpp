/*
 * Opens the user or system sd-bus connection, leaving bus_ null on failure, and flushes and
 * releases it on destruction.
 */
#include "platform/DBusConnection.h"

#include <systemd/sd-bus.h>

namespace kestrin {

DBusConnection::DBusConnection(Bus bus) {
    int r = bus == Bus::Session ? sd_bus_open_user(&bus_) : sd_bus_open_system(&bus_);
    if (r < 0) bus_ = nullptr;
}

DBusConnection::~DBusConnection() {
    if (bus_) sd_bus_flush_close_unref(bus_);
}

}  // namespace kestrin
