#pragma once

#include "logging/Log.h"
#include "platform/Value.h"

#include <optional>
#include <string>

namespace kestrin {

// Booleans the plug-in writes into request arguments.
inline constexpr const char* SM_TRUE_VALUE = "true";
inline constexpr const char* SM_FALSE_VALUE = "false";

// Base of every record built from a service answer: keeps a copy of the answer's dictionary.
class VXSmugMugObject {
  public:
    L4_LOGGABLE_ROOT(VXSmugMugObject)

    // A record without a dictionary: reads give absent, writes are ignored.
    VXSmugMugObject() = default;
    // Throws InternalInconsistency("Values must not be nil") for a null value.
    explicit VXSmugMugObject(Value values);
    virtual ~VXSmugMugObject() = default;

    void setValue(const Value& value, const std::string& key);
    // The stored value, or null when absent.
    Value getValueForKey(const std::string& key) const;
    void removeValueForKey(const std::string& key);
    void setBool(bool flag, const std::string& key);
    bool boolForKey(const std::string& key) const;

    const std::optional<Value>& allValues() const { return allValues_; }
    void setAllValues(std::optional<Value> values) { allValues_ = std::move(values); }

    virtual std::string description() const;

  protected:
    // The ordering of records by their names: byte-wise and case-sensitive (capitals first); an
    // absent name sorts before every name. Returns -1, 0 or 1.
    static int compareText(const std::optional<std::string>& a,
                           const std::optional<std::string>& b);

  private:
    std::optional<Value> allValues_;
};

}  // namespace kestrin
