#pragma once

#include <memory>

struct sd_bus;

namespace kestrin {

// An sd-bus connection that is closed and released with the object.
class DBusConnection {
  public:
    enum class Bus { Session, System };

    // An unconnected object when the bus cannot be reached; check connected().
    explicit DBusConnection(Bus bus);
    ~DBusConnection();
    DBusConnection(const DBusConnection&) = delete;
    DBusConnection& operator=(const DBusConnection&) = delete;

    bool connected() const { return bus_ != nullptr; }
    sd_bus* get() const { return bus_; }

  private:
    sd_bus* bus_ = nullptr;
};

}  // namespace kestrin
