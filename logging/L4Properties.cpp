/*
 * Loads a flat string-to-string map from a properties file or from text and answers typed lookups
 * on it. propertiesWithFileName checks the path, reads at most one byte over the size limit,
 * rejects binary content and hands the bytes to propertiesWithText, which splits lines into the
 * map. Both builders end with substituteAll, which expands "${NAME}" in every key and value;
 * setString expands the same way as it stores. Any load failure is reported through L4LogLog and
 * gives empty properties.
 */
#include "logging/L4Properties.h"

#include "logging/L4LogLog.h"
#include "platform/Format.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kestrin::logging {

namespace {

// Larger than any sensible configuration; stops a wrong path (a device, a huge log) early.
constexpr std::streamsize kMaxFileSize = 4 * 1024 * 1024;
// Includes "\r", so the carriage return of a "\r\n" line ending is trimmed with the other white
// space.
constexpr const char* kWhiteSpace = " \t\r\n\f\v";

// Returns an empty string when the text is all white space: " a b\t" gives "a b", " \t" gives "".
std::string trimmed(const std::string& text) {
    size_t first = text.find_first_not_of(kWhiteSpace);
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(kWhiteSpace);
    return text.substr(first, last - first + 1);
}

// UTF-8 without NUL bytes: anything else is taken for a binary file.
bool isText(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
        auto c = static_cast<unsigned char>(bytes[i]);
        if (c == 0) return false;
        size_t extra = 0;
        if (c < 0x80) {
            extra = 0;
        } else if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
        } else {
            return false;
        }
        // The last continuation byte, at i + extra, must exist: with two bytes and 0xC3 at index
        // 1, 1 + 1 >= 2 rejects the cut-off sequence.
        if (i + extra >= bytes.size()) return false;
        // Each continuation byte must have its top two bits equal to 10.
        for (size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return false;
        i += extra + 1;
    }
    return true;
}

}  // namespace

L4Properties L4Properties::propertiesWithFileName(const std::string& fileName) {
    // An empty name returns before stat, so nothing is reported.
    if (fileName.empty()) return {};
    struct stat info {};
    if (::stat(fileName.c_str(), &info) != 0) {
        L4LogLog::warn(
            format("Unable to read the properties file %@: %@", fileName, std::strerror(errno)));
        return {};
    }
    // Directories, devices and pipes are refused before any read is attempted on them.
    if (!S_ISREG(info.st_mode)) {
        L4LogLog::error(format("The properties file %@ is not a regular file.", fileName));
        return {};
    }
    std::ifstream in(fileName, std::ios::binary);
    if (!in) {
        L4LogLog::error(
            format("Unable to open the properties file %@: %@", fileName, std::strerror(errno)));
        return {};
    }
    // One byte over the limit is requested so that a longer file shows itself: a file of exactly
    // 4194304 bytes reads fully and passes, while one of 4194305 fills the buffer and is refused
    // below.
    std::string bytes(static_cast<size_t>(kMaxFileSize) + 1, '\0');
    in.read(bytes.data(), kMaxFileSize + 1);
    // Only bad() counts as failure; a short read at end of file, normal for any smaller file, sets
    // just eof and fail.
    if (in.bad()) {
        L4LogLog::error(format("Unable to read the properties file %@.", fileName));
        return {};
    }
    // Shrinks the buffer to the bytes actually read, dropping the unused zero padding.
    bytes.resize(static_cast<size_t>(in.gcount()));
    if (static_cast<std::streamsize>(bytes.size()) > kMaxFileSize) {
        L4LogLog::error(format("The properties file %@ is too large.", fileName));
        return {};
    }
    if (!isText(bytes)) {
        L4LogLog::error(format("The properties file %@ is not UTF-8 text.", fileName));
        return {};
    }
    return propertiesWithText(bytes);
}

// Lines end at '\n'; since each line is trimmed, a trailing '\r' goes too.
L4Properties L4Properties::propertiesWithText(const std::string& text) {
    L4Properties properties;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line, '\n')) {
        line = trimmed(line);
        // Only a '#' at the start of the trimmed line makes a comment; "a=b # c" keeps "b # c" as
        // the value.
        if (line.empty() || line[0] == '#') continue;
        size_t equals = line.find('=');
        // Lines without "=" are skipped, as are lines whose only "=" is last, such as "a=" or "a =
        // ".
        if (equals == std::string::npos || equals + 1 >= line.size()) continue;
        // White space around "=" belongs to neither side: "a = b" is key "a", value "b".
        std::string key = trimmed(line.substr(0, equals));
        std::string value = trimmed(line.substr(equals + 1));
        if (value.empty()) continue;
        // The first "=" splits: "a=b=c" gives key "a", value "b=c". A repeated key keeps the value
        // of its last line.
        properties.map_[key] = value;
    }
    // Substitution runs after the whole text is parsed, so two keys that expand to the same text
    // collapse into one entry.
    properties.substituteAll();
    return properties;
}

// The given map is copied and then expanded like parsed text.
L4Properties L4Properties::propertiesWithProperties(const std::map<std::string, std::string>& map) {
    L4Properties properties;
    properties.map_ = map;
    properties.substituteAll();
    return properties;
}

std::optional<std::string> L4Properties::stringForKey(const std::string& key) const {
    auto it = map_.find(key);
    if (it == map_.end()) return std::nullopt;
    return it->second;
}

std::string L4Properties::stringForKey(const std::string& key,
                                       const std::string& defaultValue) const {
    auto it = map_.find(key);
    return it == map_.end() ? defaultValue : it->second;
}

// The stored value is trimmed before comparing: " TRUE " is true, "yes" or "1" is false.
bool L4Properties::boolForKey(const std::string& key, bool defaultValue) const {
    auto it = map_.find(key);
    if (it == map_.end()) return defaultValue;
    std::string value = trimmed(it->second);
    return strcasecmp(value.c_str(), "true") == 0;
}

// Note the order, value before key; both are expanded before storing.
void L4Properties::setString(const std::string& value, const std::string& key) {
    map_[substituteEnvironment(key)] = substituteEnvironment(value);
}

void L4Properties::removeStringForKey(const std::string& key) {
    map_.erase(key);
}

std::vector<std::string> L4Properties::allKeys() const {
    std::vector<std::string> keys;
    keys.reserve(map_.size());
    for (const auto& [key, value] : map_) keys.push_back(key);
    return keys;
}

// The map is sorted, so every key starting with the prefix sits in one run beginning at
// lower_bound; the walk stops at the first key outside it. An empty prefix copies everything, and
// a key equal to the prefix becomes "".
L4Properties L4Properties::subsetForPrefix(const std::string& prefix) const {
    L4Properties subset;
    for (auto it = map_.lower_bound(prefix); it != map_.end(); ++it) {
        if (it->first.compare(0, prefix.size(), prefix) != 0) break;
        subset.map_[it->first.substr(prefix.size())] = it->second;
    }
    return subset;
}

// "a${X}b${Y}" with X=1 and Y unset gives "a1b".
std::string L4Properties::substituteEnvironment(const std::string& text) {
    size_t open = text.find("${");
    if (open == std::string::npos) return text;
    std::string out;
    size_t from = 0;
    while (open != std::string::npos) {
        size_t close = text.find('}', open + 2);
        // A later "${" without "}" discards substitutions already made and returns the original
        // text.
        if (close == std::string::npos) {
            L4LogLog::error(
                format("\"%@\" has no closing brace. Opening brace at position %@.", text, open));
            return text;
        }
        // Copies the literal text between the previous "}" and this "${".
        out.append(text, from, open - from);
        std::string name = text.substr(open + 2, close - open - 2);
        if (const char* value = std::getenv(name.c_str())) out += value;
        from = close + 1;
        open = text.find("${", from);
    }
    out.append(text, from, std::string::npos);
    return out;
}

// A new map is built rather than editing in place, because expanding a key changes its position in
// the map.
void L4Properties::substituteAll() {
    std::map<std::string, std::string> substituted;
    for (const auto& [key, value] : map_)
        substituted[substituteEnvironment(key)] = substituteEnvironment(value);
    map_ = std::move(substituted);
}

}  // namespace kestrin::logging
