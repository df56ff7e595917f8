#pragma once

#include "logging/Log.h"
#include "platform/Value.h"

#include <cstdint>
#include <optional>
#include <string>

namespace kestrin {

// One account's settings: the connection key (the public key of its stored access token) and
// the last choices of the gallery menu and the create-gallery sheet. A record is a short-lived
// copy: changes stay in memory until VXKestrinPreferences::setAccountDetails() stores it.
//
// The generic accessors treat an empty key as missing ("Key must not be nil") and read values
// of another type as PreferenceValue describes.
class VXKestrinAccountPreferences {
  public:
    L4_LOGGABLE_ROOT(VXKestrinAccountPreferences)

    // A new record: every remembered identifier 0, no connection key.
    VXKestrinAccountPreferences();
    // A record on a copy of a stored dictionary (anything else gives an empty record).
    explicit VXKestrinAccountPreferences(const Value& dictionary);

    void resetToDefaults();

    std::uint64_t lastGalleryID() const;
    void setLastGalleryID(std::uint64_t id);
    std::uint64_t lastThemeID() const;
    void setLastThemeID(std::uint64_t id);
    std::uint64_t lastCategoryID() const;
    void setLastCategoryID(std::uint64_t id);
    std::uint64_t lastSubCategoryID() const;
    void setLastSubCategoryID(std::uint64_t id);
    std::uint64_t lastTemplateID() const;
    void setLastTemplateID(std::uint64_t id);
    std::uint64_t lastSharegroupID() const;
    void setLastSharegroupID(std::uint64_t id);
    std::uint64_t autoCreateCategoryID() const;
    void setAutoCreateCategoryID(std::uint64_t id);
    std::optional<std::string> connectionKey() const;
    void setConnectionKey(const std::optional<std::string>& key);

    bool boolForKey(const std::string& key) const;
    void setBool(bool value, const std::string& key);
    std::optional<std::string> stringForKey(const std::string& key) const;
    // Nothing removes the key.
    void setObject(std::optional<Value> value, const std::string& key);
    std::int64_t integerForKey(const std::string& key) const;
    void setInteger(std::int64_t value, const std::string& key);
    float floatForKey(const std::string& key) const;
    void setFloat(float value, const std::string& key);
    std::optional<Value> objectForKey(const std::string& key) const;

    // The dictionary as it is stored.
    const Value& accountPreferences() const { return accountPreferences_; }

  private:
    std::uint64_t identifier(const char* key) const;
    void setIdentifier(std::uint64_t id, const char* key);

    Value accountPreferences_;
};

}  // namespace kestrin
