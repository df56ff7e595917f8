/*
 * Keeps header fields as an ordered list of name and value pairs, with names matched in ASCII
 * without regard to case. set replaces the first match and drops any later ones, add appends to
 * the first match's value, remove drops every match and get returns the first. description renders
 * the fields for logging, hiding a PLAINTEXT OAuth signature.
 */
#include "platform/HttpHeaders.h"

#include <algorithm>

namespace kestrin {

namespace {

// Folds ASCII letters only, independent of locale.
char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// In an Authorization value signed with PLAINTEXT, oauth_signature="..." =>
// oauth_signature="<hidden>".
std::string redactedAuthorization(const std::string& value) {
    // Applies only when "PLAINTEXT" appears anywhere in the value. The marker does not match
    // oauth_signature_method, because an underscore follows there, not '='. A missing closing
    // quote hides everything up to the end.
    if (value.find("PLAINTEXT") == std::string::npos) return value;
    const std::string marker = "oauth_signature=\"";
    auto start = value.find(marker);
    if (start == std::string::npos) return value;
    start += marker.size();
    auto end = value.find('"', start);
    if (end == std::string::npos) end = value.size();
    return value.substr(0, start) + "<hidden>" + value.substr(end);
}

}  // namespace

// The lengths are compared first, so names of different lengths never reach the per-character
// loop.
bool HttpHeaders::namesEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

const HttpHeaders::Field* HttpHeaders::find(std::string_view name) const {
    for (const auto& field : fields_)
        if (namesEqual(field.first, name)) return &field;
    return nullptr;
}

// The first match keeps its position. For example, fields [A:1, b:2, a:3] set("a", "9") give [A:9,
// b:2], and the stored name stays "A".
void HttpHeaders::set(const std::string& name, std::string value) {
    auto it = std::find_if(fields_.begin(), fields_.end(),
                           [&](const Field& f) { return namesEqual(f.first, name); });
    if (it == fields_.end()) {
        fields_.emplace_back(name, std::move(value));
        return;
    }
    it->second = std::move(value);
    // Only one field per name survives.
    fields_.erase(std::remove_if(std::next(it), fields_.end(),
                                 [&](const Field& f) { return namesEqual(f.first, name); }),
                  fields_.end());
}

// Joins repeated values as one list: "Accept: a" plus "b" gives "Accept: a, b".
void HttpHeaders::add(const std::string& name, const std::string& value) {
    for (auto& field : fields_) {
        if (namesEqual(field.first, name)) {
            field.second += ", " + value;
            return;
        }
    }
    fields_.emplace_back(name, value);
}

void HttpHeaders::remove(std::string_view name) {
    fields_.erase(std::remove_if(fields_.begin(), fields_.end(),
                                 [&](const Field& f) { return namesEqual(f.first, name); }),
                  fields_.end());
}

std::optional<std::string> HttpHeaders::get(std::string_view name) const {
    if (const Field* f = find(name)) return f->second;
    return std::nullopt;
}

// An empty set renders as "{}". Otherwise each field goes on its own line and the closing brace on
// a new line.
std::string HttpHeaders::description() const {
    std::string text = "{";
    for (const auto& [name, value] : fields_) {
        text += "\n    \"" + name + "\" = \"";
        text += namesEqual(name, "Authorization") ? redactedAuthorization(value) : value;
        text += "\";";
    }
    text += fields_.empty() ? "}" : "\n}";
    return text;
}

}  // namespace kestrin
