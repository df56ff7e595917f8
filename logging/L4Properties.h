#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::logging {

// A string-to-string map read from a properties file, with "${NAME}" replaced by the environment
// variable NAME in keys and values.
class L4Properties {
  public:
    L4Properties() = default;

    static L4Properties properties() { return {}; }
    // Lines "key=value"; "#" starts a comment. A missing, unreadable or binary file gives empty
    // properties (reported through the internal diagnostics); an empty name, silently.
    static L4Properties propertiesWithFileName(const std::string& fileName);
    static L4Properties propertiesWithProperties(const std::map<std::string, std::string>& map);
    // The text of a properties file, as propertiesWithFileName reads it.
    static L4Properties propertiesWithText(const std::string& text);

    std::optional<std::string> stringForKey(const std::string& key) const;
    std::string stringForKey(const std::string& key, const std::string& defaultValue) const;
    // "true" in any case is true, any other text false, a missing key the default.
    bool boolForKey(const std::string& key, bool defaultValue) const;
    void setString(const std::string& value, const std::string& key);
    void removeStringForKey(const std::string& key);
    std::vector<std::string> allKeys() const;
    size_t count() const { return map_.size(); }
    // Entries whose key begins with the prefix, the prefix removed:
    // {"layout": "X", "layout.ConversionPattern": "%m"} with "layout." => {"ConversionPattern":
    // "%m"}
    L4Properties subsetForPrefix(const std::string& prefix) const;

    // "${HOME}/logs" => "/home/me/logs"; an unset variable gives nothing; a "${" without "}" is
    // reported and leaves the text unchanged.
    static std::string substituteEnvironment(const std::string& text);

  private:
    void substituteAll();

    std::map<std::string, std::string> map_;
};

}  // namespace kestrin::logging
