#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrin {

// HTTP header fields in the order they were first set, with case-insensitive names. A name is
// kept in the spelling it was first set with.
class HttpHeaders {
  public:
    using Field = std::pair<std::string, std::string>;

    static bool namesEqual(std::string_view a, std::string_view b);

    // Replaces the value of the field (wherever it stands) or appends a new field.
    void set(const std::string& name, std::string value);
    // Appends ", value" to an existing field (the way repeated fields combine), else sets it.
    void add(const std::string& name, const std::string& value);
    void remove(std::string_view name);
    std::optional<std::string> get(std::string_view name) const;
    bool contains(std::string_view name) const { return find(name) != nullptr; }

    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }
    size_t size() const { return fields_.size(); }

    // Text for log lines: { "Name" = "value"; ... }. A PLAINTEXT OAuth signature is the secrets
    // themselves, so it is blanked out here.
    std::string description() const;

  private:
    const Field* find(std::string_view name) const;
    std::vector<Field> fields_;
};

}  // namespace kestrin
