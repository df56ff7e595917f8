#pragma once

#include "platform/KError.h"
#include "platform/Value.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

// Error domain of property-list reading and writing; codes are PropertyList::ErrorCode.
inline constexpr const char* kPropertyListErrorDomain = "com.kestrin.Kestrin.PropertyList";
// User-info key of the errno value behind a failed file operation.
inline constexpr const char* kPOSIXErrorKey = "POSIXErrorCode";

// The published XML property-list format, to and from Value.
//
//   <dict>, <array>          <-> object, array
//   <string>                 <-> string (UTF-8)
//   <integer>                <-> integer (signed 64-bit, or unsigned 64-bit above INT64_MAX)
//   <real>                   <-> floating-point number
//   <true/>, <false/>        <-> boolean
//   <data>                   <-> binary value (Value::binary), base64 in the file
//   <date>                   <-> {"$date": "2001-01-01T00:00:00Z"}: an object whose only member
//                                is "$date" holding a UTC date-time in that exact form
//
// A dictionary of one member "$date" with such a text is therefore always written as a date.
// Null has no form in a property list and is refused, as are strings that XML 1.0 cannot carry
// (invalid UTF-8, control characters other than tab, line feed and carriage return, U+FFFE and
// U+FFFF). A carriage return is written as "&#13;" so that it survives line-end normalisation.
class PropertyList {
  public:
    enum ErrorCode {
        FileNotFound = 1,  // the file does not exist
        ReadFailed,        // the file exists but could not be read
        Malformed,         // not a well-formed property list
        Unrepresentable,   // a value that the format cannot carry
        WriteFailed,       // the file could not be written
    };

    // Parses a whole document; nothing (and the error) when it is not a property list.
    static std::optional<Value> parse(std::string_view document, ErrorOut error = nullptr);
    // The XML document of a value; nothing (and the error) when some part cannot be written.
    static std::optional<std::string> serialize(const Value& value, ErrorOut error = nullptr);
    // Checks that serialize() would accept the value.
    static bool isRepresentable(const Value& value, ErrorOut error = nullptr);

    static std::optional<Value> readFile(const std::filesystem::path& path,
                                         ErrorOut error = nullptr);
    // Writes atomically and durably: a temporary file in the same folder, fsync, rename over the
    // old file, fsync of the folder. A writer stopped at any moment leaves the old or the new
    // file. The old file's permissions are kept; a new file is private to the user (0600). A
    // symbolic link is followed to the file it names.
    static bool writeFile(const std::filesystem::path& path, const Value& value,
                          ErrorOut error = nullptr);

    // Dates: whole seconds in UTC, years 0 to 9999.
    static Value makeDate(std::chrono::sys_seconds time);
    static bool isDate(const Value& value);
    static std::optional<std::chrono::sys_seconds> dateValue(const Value& value);

    static Value makeData(std::vector<std::uint8_t> bytes);
    static bool isData(const Value& value) { return value.is_binary(); }
};

}  // namespace kestrin
