/*
 * Converts between Value trees and XML property-list text. Reader drives an expat parser with a
 * stack of Frames: each start tag pushes a frame, character data collects in the top frame, and
 * each end tag turns the frame into a Value and hands it to its parent. Writer walks a Value
 * recursively and emits tab-indented elements, keeping a path of keys and indices so that a
 * refusal can name where it happened. Dates are carried as one-member objects holding date text,
 * and binary data as base64. The public functions wrap these and add file I/O through FileIo.
 */
#include "platform/PropertyList.h"

#include "platform/FileIo.h"

#include <expat.h>
#include <openssl/evp.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace kestrin {

namespace {

// Value has no date type, so a date is an object whose only member, under this name, holds the
// date text; dateMemberText() recognises that shape.
constexpr const char* kDateMember = "$date";
// Deeper documents are refused rather than risking the stack in the writer and in callers.
constexpr size_t kMaxDepth = 512;

// Builds a KError in the property-list domain; the POSIX code is attached only when it is nonzero.
KError plistError(int code, const std::string& text, int posixError = 0) {
    Value info = {{kLocalizedDescriptionKey, text}};
    if (posixError != 0) info[kPOSIXErrorKey] = posixError;
    return KError(kPropertyListErrorDomain, code, std::move(info));
}

// Only the four XML whitespace characters count; other control characters are not whitespace here.
bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && isXmlSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isXmlSpace(s.back())) s.remove_suffix(1);
    return s;
}

// --- dates -------------------------------------------------------------------------------

struct DateParts {
    // The defaults of month 1 and day 1 let a partial date such as "2011Z" stand for midnight on
    // the first day of the year.
    int year = 0, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

// Reads exactly count decimal digits at pos and advances pos only on success. A sign, a non-digit
// or input that is too short fails and leaves both pos and out unchanged.
bool readDigits(std::string_view s, size_t& pos, size_t count, int& out) {
    if (pos + count > s.size()) return false;
    int v = 0;
    for (size_t i = 0; i < count; ++i) {
        char c = s[pos + i];
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    pos += count;
    out = v;
    return true;
}

bool validDate(const DateParts& p) {
    using namespace std::chrono;
    if (p.hour > 23 || p.minute > 59 || p.second > 59) return false;
    // year_month_day::ok() rejects impossible days: 2011-02-29 fails while 2012-02-29 passes. A
    // second of 60 has already been rejected by the check above.
    return year_month_day(year(p.year), month(static_cast<unsigned>(p.month)),
                          day(static_cast<unsigned>(p.day)))
        .ok();
}

// "2011-03-04T05:06:07Z"; when reading, trailing parts may be left out ("2011-03Z").
std::optional<DateParts> parseDateText(std::string_view s, bool allowPartial) {
    // Fields are read in order, each after its separator. With allowPartial, the first missing
    // separator ends reading and the remaining fields keep their defaults. The text must end in
    // exactly one 'Z': "2011-03Z" gives 2011-03-01T00:00:00, and "2011-3Z" fails because each
    // field needs two digits.
    DateParts p;
    size_t pos = 0;
    int* fields[] = {&p.month, &p.day, &p.hour, &p.minute, &p.second};
    const char separators[] = {'-', '-', 'T', ':', ':'};
    if (!readDigits(s, pos, 4, p.year)) return std::nullopt;
    for (size_t i = 0; i < 5; ++i) {
        if (pos < s.size() && s[pos] == separators[i]) {
            ++pos;
            if (!readDigits(s, pos, 2, *fields[i])) return std::nullopt;
        } else if (allowPartial) {
            break;
        } else {
            return std::nullopt;
        }
    }
    if (pos + 1 != s.size() || s[pos] != 'Z') return std::nullopt;
    if (!validDate(p)) return std::nullopt;
    return p;
}

// Always writes all six fields, so a partial date read from a file comes back complete.
std::string dateText(const DateParts& p) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02dZ", p.year, p.month, p.day, p.hour,
                  p.minute, p.second);
    return buf;
}

// Returns the text only for an object with exactly one member, named kDateMember and holding a
// string; whether that text is a valid date is left to the caller.
const std::string* dateMemberText(const Value& v) {
    if (!v.is_object() || v.size() != 1) return nullptr;
    auto it = v.find(kDateMember);
    if (it == v.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// --- base64 --------------------------------------------------------------------------------

std::string base64Encode(const std::vector<std::uint8_t>& bytes) {
    // EVP_EncodeBlock writes 4 characters for each started 3-byte group plus a terminating NUL, so
    // 5 bytes need 4*2+1 = 9. The string is then cut to the returned length, which drops the NUL.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                            static_cast<int>(bytes.size()));
    out.resize(static_cast<size_t>(n));
    return out;
}

bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}

// Whitespace between the characters is ignored; missing padding is tolerated.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text) {
    // padding counts the '=' characters seen. Any base64 character after a '=' fails, so padding
    // can only come at the end.
    std::string compact;
    compact.reserve(text.size());
    size_t padding = 0;
    for (char c : text) {
        if (isXmlSpace(c)) continue;
        if (c == '=') {
            ++padding;
        } else if (!isBase64Char(c) || padding > 0) {
            return std::nullopt;
        }
        compact += c;
    }
    if (padding > 2) return std::nullopt;
    // A length of 1 mod 4, for example 5 characters, cannot come from whole bytes.
    if (compact.size() % 4 == 1) return std::nullopt;
    // Missing padding is restored because EVP_DecodeBlock needs a multiple of 4: 6 characters get
    // two '=' and padding becomes 2.
    while (compact.size() % 4 != 0) {
        compact += '=';
        ++padding;
    }
    // The added padding can push the count past two; one character followed by "==" would need a
    // third '='.
    if (padding > 2) return std::nullopt;
    std::vector<std::uint8_t> out(compact.size() / 4 * 3);
    if (compact.empty()) return out;
    int n = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(compact.data()),
                            static_cast<int>(compact.size()));
    // EVP_DecodeBlock counts padded positions as decoded zero bytes, so the padding is subtracted:
    // 8 characters ending in "==" decode to 6 and yield 4 bytes.
    if (n < 0 || static_cast<size_t>(n) < padding) return std::nullopt;
    out.resize(static_cast<size_t>(n) - padding);
    return out;
}

// --- scalars -------------------------------------------------------------------------------

// "42", "-7", "0x1F" => integer; unsigned beyond INT64_MAX.
std::optional<Value> parseInteger(std::string_view s) {
    // The sign is taken first and the "0x" prefix after it, so "-0x10" is -16. from_chars must
    // then consume the whole rest, and it rejects a second sign for an unsigned type, so "--5"
    // fails.
    s = trimmed(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    // Requiring size > 2 keeps a bare "0x" in base 10, where from_chars stops at the 'x' and the
    // parse fails.
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    constexpr auto maxSigned = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // Negative values reach down to a magnitude of 2^63. That exact magnitude returns INT64_MIN
    // directly, because negating 2^63 as an int64 would overflow; anything larger fails.
    if (negative) {
        if (magnitude > maxSigned + 1) return std::nullopt;
        if (magnitude == maxSigned + 1) return Value(std::numeric_limits<std::int64_t>::min());
        return Value(-static_cast<std::int64_t>(magnitude));
    }
    // Positive values above INT64_MAX stay unsigned, so "18446744073709551615" is kept exactly
    // instead of failing.
    if (magnitude > maxSigned) return Value(magnitude);
    return Value(static_cast<std::int64_t>(magnitude));
}

// Stripping the sign here lets the writer's "+infinity" read back; from_chars itself accepts
// "infinity" and "nan".
std::optional<double> parseReal(std::string_view s) {
    s = trimmed(s);
    bool negative = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        negative = s[0] == '-';
        s.remove_prefix(1);
    }
    // from_chars takes no sign of its own beyond '-', and we have removed it already.
    if (s.empty() || s[0] == '-' || s[0] == '+') return std::nullopt;
    double v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (end != s.data() + s.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Underflow reads as zero, overflow as infinity, as strtod does.
        v = std::abs(v) > 1.0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (ec != std::errc()) {
        return std::nullopt;
    }
    return negative ? -v : v;
}

// Non-finite values are written as "nan", "+infinity" or "-infinity". Finite values use the
// shortest to_chars form, which reads back to the same double.
void appendReal(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "nan";
    } else if (std::isinf(v)) {
        out += v > 0 ? "+infinity" : "-infinity";
    } else {
        char buf[64];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
        out.append(buf, end);
    }
}

// A 32-byte buffer holds any 64-bit integer, which needs at most 20 digits plus a sign.
template <typename Int>
void appendInteger(std::string& out, Int v) {
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, end);
}

// --- reading -------------------------------------------------------------------------------

class Reader {
  public:
    // If XML_ParserCreate fails, the reader is kept only so that run() can report it. The root
    // frame collects the single top-level value; start() pushes every other frame.
    Reader() : parser_(XML_ParserCreate(nullptr)) {
        if (!parser_) return;
        XML_SetUserData(parser_, this);
        XML_SetElementHandler(parser_, &Reader::onStart, &Reader::onEnd);
        XML_SetCharacterDataHandler(parser_, &Reader::onText);
        // An entity declaration has no place in a property list and is the way to blow one up.
        XML_SetEntityDeclHandler(parser_, &Reader::onEntityDecl);
        stack_.emplace_back(Kind::Root);
    }
    ~Reader() {
        if (parser_) XML_ParserFree(parser_);
    }
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

    // The document is fed in chunks of at most 1 MiB because XML_Parse takes an int length. The
    // last chunk is flagged final so that expat checks the document is complete, and an empty
    // document makes a single final call with length 0.
    std::optional<Value> run(std::string_view doc, ErrorOut error) {
        if (!parser_) {
            setError(error, plistError(PropertyList::Malformed, "Out of memory for the parser"));
            return std::nullopt;
        }
        constexpr size_t kChunk = 1 << 20;
        size_t offset = 0;
        do {
            size_t n = std::min(kChunk, doc.size() - offset);
            bool last = offset + n == doc.size();
            if (XML_Parse(parser_, doc.data() + offset, static_cast<int>(n), last) !=
                XML_STATUS_OK) {
                // A message from fail() takes precedence over expat's own error, which after
                // XML_StopParser reports only the abort.
                if (failure_.empty()) failure_ = XML_ErrorString(XML_GetErrorCode(parser_));
                setError(error, plistError(PropertyList::Malformed,
                                           "Not a property list (line " +
                                               std::to_string(failureLine()) + "): " + failure_));
                return std::nullopt;
            }
            offset += n;
        } while (offset < doc.size());
        if (!stack_.front().hasValue) {
            setError(error, plistError(PropertyList::Malformed, "Not a property list: no value"));
            return std::nullopt;
        }
        return std::move(stack_.front().value);
    }

  private:
    enum class Kind {
        Root,
        Plist,
        Dict,
        Array,
        Key,
        String,
        Integer,
        Real,
        True,
        False,
        Date,
        Data
    };

    // value holds a container's contents, text a scalar's collected characters, key a dictionary's
    // key awaiting its value, and hasValue whether the root or plist frame has received its single
    // value.
    struct Frame {
        explicit Frame(Kind k) : kind(k) {}
        Kind kind;
        Value value;
        std::string text;
        std::optional<std::string> key;
        bool hasValue = false;
    };

    static bool isContainer(Kind k) {
        return k == Kind::Root || k == Kind::Plist || k == Kind::Dict || k == Kind::Array;
    }

    // Names are compared exactly, so <Dict> or a prefixed name is unknown and fails the parse.
    static std::optional<Kind> kindOf(std::string_view name) {
        static const std::pair<std::string_view, Kind> names[] = {
            {"dict", Kind::Dict},     {"array", Kind::Array},     {"key", Kind::Key},
            {"string", Kind::String}, {"integer", Kind::Integer}, {"real", Kind::Real},
            {"true", Kind::True},     {"false", Kind::False},     {"date", Kind::Date},
            {"data", Kind::Data},     {"plist", Kind::Plist},
        };
        for (const auto& [n, k] : names)
            if (n == name) return k;
        return std::nullopt;
    }

    // The line saved by the first fail() is preferred, because expat's current line may have moved
    // on by the time run() reports.
    unsigned long failureLine() const {
        return failureLine_ ? failureLine_ : XML_GetCurrentLineNumber(parser_);
    }

    // Only the first failure is kept. XML_StopParser makes XML_Parse return an error, and
    // stopped() turns any handler expat still calls into a no-op.
    void fail(std::string message) {
        if (!failure_.empty()) return;
        failure_ = std::move(message);
        failureLine_ = XML_GetCurrentLineNumber(parser_);
        XML_StopParser(parser_, XML_FALSE);
    }

    bool stopped() const { return !failure_.empty(); }

    // Attributes are never consulted, so <plist version="1.0"> and <plist> are read the same way.
    static void XMLCALL onStart(void* self, const XML_Char* name, const XML_Char**) {
        static_cast<Reader*>(self)->start(name);
    }
    static void XMLCALL onEnd(void* self, const XML_Char*) { static_cast<Reader*>(self)->end(); }
    static void XMLCALL onText(void* self, const XML_Char* s, int len) {
        static_cast<Reader*>(self)->text(std::string_view(s, static_cast<size_t>(len)));
    }
    static void XMLCALL onEntityDecl(void* self, const XML_Char*, int, const XML_Char*, int,
                                     const XML_Char*, const XML_Char*, const XML_Char*,
                                     const XML_Char*) {
        static_cast<Reader*>(self)->fail("entity declarations are not allowed");
    }

    // The checks run in order: the name is known, the parent can hold elements, then placement.
    // <plist> may appear only once, directly under the root and before any value. A value inside a
    // dictionary needs a pending key, and root and plist each take one value, so a second <string>
    // inside <plist> fails.
    void start(std::string_view name) {
        if (stopped()) return;
        auto kind = kindOf(name);
        if (!kind) return fail("unknown element <" + std::string(name) + ">");
        Frame& parent = stack_.back();
        if (!isContainer(parent.kind))
            return fail("<" + std::string(name) + "> inside a value that holds no elements");
        if (*kind == Kind::Plist) {
            if (parent.kind != Kind::Root || parent.hasValue || sawPlist_)
                return fail("<plist> is allowed only as the document element");
            sawPlist_ = true;
        } else if (*kind == Kind::Key) {
            if (parent.kind != Kind::Dict) return fail("<key> outside a dictionary");
            if (parent.key) return fail("two keys without a value between them");
        } else if (parent.kind == Kind::Dict && !parent.key) {
            return fail("<" + std::string(name) + "> in a dictionary without a key before it");
        } else if ((parent.kind == Kind::Root || parent.kind == Kind::Plist) && parent.hasValue) {
            return fail("more than one value at the top level");
        }
        // The root frame counts in stack_.size(), so a new element may be pushed only while at
        // most 511 elements are open, which gives 512 levels including <plist>.
        if (stack_.size() > kMaxDepth) return fail("nested too deeply");
        Frame f(*kind);
        // Containers start as an empty object or array, so an empty <dict/> or <array/> still
        // yields a value of the right kind.
        if (*kind == Kind::Dict) f.value = Value::object();
        if (*kind == Kind::Array) f.value = Value::array();
        stack_.push_back(std::move(f));
    }

    // expat may deliver one element's text in several pieces, so scalar frames append. Anywhere
    // else, only whitespace between elements is allowed.
    void text(std::string_view s) {
        if (stopped()) return;
        Frame& f = stack_.back();
        switch (f.kind) {
            case Kind::Key:
            case Kind::String:
            case Kind::Integer:
            case Kind::Real:
            case Kind::Date:
            case Kind::Data:
                f.text.append(s);
                return;
            default:
                for (char c : s)
                    if (!isXmlSpace(c)) return fail("text outside a value element");
        }
    }

    // Pops the finished frame and turns its text or contents into one Value. The value then goes
    // to the parent, which is now stack_.back(): it is appended to an array, stored under a
    // dictionary's pending key, or made the single value of plist or root.
    void end() {
        if (stopped()) return;
        Frame f = std::move(stack_.back());
        stack_.pop_back();
        Value v;
        switch (f.kind) {
            case Kind::Root:
                return fail("unbalanced document");
            case Kind::Plist:
                if (!f.hasValue) return fail("<plist> holds no value");
                v = std::move(f.value);
                break;
            case Kind::Dict:
                if (f.key) return fail("key \"" + *f.key + "\" without a value");
                v = std::move(f.value);
                break;
            case Kind::Array:
                v = std::move(f.value);
                break;
            case Kind::Key: {
                // A key yields no value; it waits on the dictionary frame until the next value
                // element uses it.
                stack_.back().key = std::move(f.text);
                return;
            }
            case Kind::String:
                // String text is kept verbatim, whitespace included, while integer, real and date
                // text is trimmed before it is parsed.
                v = std::move(f.text);
                break;
            case Kind::Integer: {
                auto n = parseInteger(f.text);
                if (!n) return fail("bad integer \"" + f.text + "\"");
                v = std::move(*n);
                break;
            }
            case Kind::Real: {
                auto d = parseReal(f.text);
                if (!d) return fail("bad real \"" + f.text + "\"");
                v = *d;
                break;
            }
            case Kind::True:
                v = true;
                break;
            case Kind::False:
                v = false;
                break;
            case Kind::Date: {
                // Dates are normalised through dateText, so <date>2011-03Z</date> is stored as
                // "2011-03-01T00:00:00Z".
                auto p = parseDateText(trimmed(f.text), true);
                if (!p) return fail("bad date \"" + f.text + "\"");
                v = Value::object({{kDateMember, dateText(*p)}});
                break;
            }
            case Kind::Data: {
                // base64Decode skips whitespace itself, so the writer's line-wrapped output reads
                // back.
                auto bytes = base64Decode(f.text);
                if (!bytes) return fail("bad base64 data");
                v = Value::binary(std::move(*bytes));
                break;
            }
        }
        Frame& parent = stack_.back();
        if (parent.kind == Kind::Array) {
            parent.value.push_back(std::move(v));
        } else if (parent.kind == Kind::Dict) {
            // A repeated key makes the later value replace the earlier one.
            parent.value[*parent.key] = std::move(v);
            parent.key.reset();
        } else {
            parent.value = std::move(v);
            parent.hasValue = true;
        }
    }

    XML_Parser parser_;
    std::vector<Frame> stack_;
    std::string failure_;
    unsigned long failureLine_ = 0;
    bool sawPlist_ = false;
};

// --- writing -------------------------------------------------------------------------------

class Writer {
  public:
    // Appends to the caller's string. After a refusal the string holds partial output and
    // failure() holds the reason.
    explicit Writer(std::string& out) : out_(out) {}

    bool write(const Value& v, size_t depth) {
        if (depth > kMaxDepth) return refuse("nested too deeply");
        switch (v.type()) {
            case Value::value_t::object: {
                // A one-member date object becomes <date> only when its text is a complete date.
                // Any other object of that shape is written as an ordinary dictionary.
                if (const std::string* text = dateMemberText(v)) {
                    if (auto p = parseDateText(*text, false)) {
                        indent(depth);
                        out_ += "<date>";
                        out_ += *text;
                        out_ += "</date>\n";
                        return true;
                    }
                }
                indent(depth);
                if (v.empty()) {
                    out_ += "<dict/>\n";
                    return true;
                }
                out_ += "<dict>\n";
                for (auto it = v.begin(); it != v.end(); ++it) {
                    // The key's address is stored only for error messages and stays valid while
                    // the loop walks the same object. path_ is not unwound on failure because
                    // failure_ has already been built from it.
                    path_.push_back(Step{&it.key(), 0});
                    indent(depth + 1);
                    out_ += "<key>";
                    // Keys go through the same character checks as string values.
                    if (!appendText(it.key())) return false;
                    out_ += "</key>\n";
                    if (!write(it.value(), depth + 1)) return false;
                    path_.pop_back();
                }
                indent(depth);
                out_ += "</dict>\n";
                return true;
            }
            case Value::value_t::array: {
                indent(depth);
                if (v.empty()) {
                    out_ += "<array/>\n";
                    return true;
                }
                out_ += "<array>\n";
                size_t i = 0;
                for (const auto& element : v) {
                    path_.push_back(Step{nullptr, i++});
                    if (!write(element, depth + 1)) return false;
                    path_.pop_back();
                }
                indent(depth);
                out_ += "</array>\n";
                return true;
            }
            case Value::value_t::string:
                indent(depth);
                out_ += "<string>";
                if (!appendText(v.get_ref<const std::string&>())) return false;
                out_ += "</string>\n";
                return true;
            case Value::value_t::boolean:
                indent(depth);
                out_ += v.get<bool>() ? "<true/>\n" : "<false/>\n";
                return true;
            case Value::value_t::number_integer:
                indent(depth);
                out_ += "<integer>";
                appendInteger(out_, v.get<std::int64_t>());
                out_ += "</integer>\n";
                return true;
            case Value::value_t::number_unsigned:
                indent(depth);
                out_ += "<integer>";
                appendInteger(out_, v.get<std::uint64_t>());
                out_ += "</integer>\n";
                return true;
            case Value::value_t::number_float:
                indent(depth);
                out_ += "<real>";
                appendReal(out_, v.get<double>());
                out_ += "</real>\n";
                return true;
            case Value::value_t::binary: {
                indent(depth);
                out_ += "<data>\n";
                std::string encoded = base64Encode(v.get_binary());
                // Base64 is wrapped at 76 characters per line, each at the tag's indent. append
                // with a count past the end takes only what remains.
                for (size_t pos = 0; pos < encoded.size(); pos += 76) {
                    indent(depth);
                    out_.append(encoded, pos, 76);
                    out_ += '\n';
                }
                indent(depth);
                out_ += "</data>\n";
                return true;
            }
            // Refusing null here makes isRepresentable() reject any value that holds a null
            // anywhere inside it.
            case Value::value_t::null:
                return refuse("null has no property-list form");
            case Value::value_t::discarded:
                return refuse("a discarded value cannot be written");
        }
        return refuse("unknown value");
    }

    const std::string& failure() const { return failure_; }

  private:
    struct Step {
        const std::string* key;
        size_t index;
    };

    void indent(size_t depth) { out_.append(depth, '\t'); }

    // Renders path_ as dotted keys and bracketed indices: keys "a" and "b" followed by index 2
    // give "a.b[2]", and an empty path names "the value".
    bool refuse(const std::string& why) {
        std::string where;
        for (const Step& s : path_) {
            if (s.key) {
                where += where.empty() ? "" : ".";
                where += *s.key;
            } else {
                where += "[" + std::to_string(s.index) + "]";
            }
        }
        failure_ =
            "Cannot write " + (where.empty() ? std::string("the value") : where) + ": " + why;
        return false;
    }

    // Escapes XML specials and checks that every character is one XML 1.0 can carry.
    bool appendText(const std::string& s) {
        // ASCII is escaped or checked byte by byte. '\r' becomes a character reference because XML
        // parsers turn a raw CR into LF. Control characters below 0x20 other than tab and newline
        // are refused.
        const auto* p = reinterpret_cast<const unsigned char*>(s.data());
        const size_t n = s.size();
        size_t i = 0;
        while (i < n) {
            unsigned char c = p[i];
            if (c < 0x80) {
                switch (c) {
                    case '&':
                        out_ += "&amp;";
                        break;
                    case '<':
                        out_ += "&lt;";
                        break;
                    case '>':
                        out_ += "&gt;";
                        break;
                    case '\r':
                        out_ += "&#13;";
                        break;
                    case '\t':
                    case '\n':
                        out_ += static_cast<char>(c);
                        break;
                    default:
                        if (c < 0x20) {
                            char code[8];
                            std::snprintf(code, sizeof code, "U+%04X", c);
                            return refuse(std::string("the text holds the control character ") +
                                          code + " at byte " + std::to_string(i) +
                                          ", which XML cannot carry");
                        }
                        out_ += static_cast<char>(c);
                }
                ++i;
                continue;
            }
            // The lead byte gives the sequence length: 0xC0–0xDF two, 0xE0–0xEF three, 0xF0–0xF4
            // four. A continuation byte in lead position, a lead above 0xF4, or a sequence cut off
            // by the end is refused.
            size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
            if (len == 0 || c > 0xF4 || i + len > n)
                return refuse("the text is not valid UTF-8 at byte " + std::to_string(i));
            // 0x7F >> len keeps the lead byte's payload bits: 5 for two bytes, 4 for three, 3 for
            // four. Example: C3 A9 gives (0x03 << 6) | 0x29 = 0xE9.
            std::uint32_t cp = c & (0x7F >> len);
            for (size_t k = 1; k < len; ++k) {
                if ((p[i + k] & 0xC0) != 0x80)
                    return refuse("the text is not valid UTF-8 at byte " + std::to_string(i));
                cp = (cp << 6) | (p[i + k] & 0x3F);
            }
            // This rejects overlong forms (C0 80 decodes to 0, below the two-byte minimum of
            // 0x80), values past U+10FFFF and UTF-16 surrogates.
            static constexpr std::uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
            if (cp < minimum[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                return refuse("the text is not valid UTF-8 at byte " + std::to_string(i));
            // U+FFFE and U+FFFF fall outside the characters XML 1.0 allows, so they are refused
            // even though they are well-formed UTF-8.
            if (cp == 0xFFFE || cp == 0xFFFF) {
                char code[8];
                std::snprintf(code, sizeof code, "U+%04X", cp);
                return refuse(std::string("the text holds the non-character ") + code +
                              ", which XML cannot carry");
            }
            out_.append(s, i, len);
            i += len;
        }
        return true;
    }

    std::string& out_;
    std::vector<Step> path_;
    std::string failure_;
};

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kFooter = "</plist>\n";

}  // namespace

std::optional<Value> PropertyList::parse(std::string_view document, ErrorOut error) {
    Reader reader;
    return reader.run(document, error);
}

// The output is the fixed header, the value at depth 0, then the footer. On refusal the partial
// text is discarded and the Writer's message becomes an Unrepresentable error.
std::optional<std::string> PropertyList::serialize(const Value& value, ErrorOut error) {
    std::string out;
    out.reserve(256);
    out += kHeader;
    Writer writer(out);
    if (!writer.write(value, 0)) {
        setError(error, plistError(Unrepresentable, writer.failure()));
        return std::nullopt;
    }
    out += kFooter;
    return out;
}

// Runs a full serialization and throws the text away, so its cost grows with the size of the
// value.
bool PropertyList::isRepresentable(const Value& value, ErrorOut error) {
    return serialize(value, error).has_value();
}

// A read error of ENOENT becomes FileNotFound and any other becomes ReadFailed, with the POSIX
// code kept. A parse error gets the path prefixed to its description.
std::optional<Value> PropertyList::readFile(const std::filesystem::path& path, ErrorOut error) {
    std::optional<KError> ioError;
    auto contents = FileIo::readWhole(path, nullptr, &ioError);
    if (!contents) {
        int code = ioError ? ioError->code : 0;
        setError(error,
                 plistError(code == ENOENT ? FileNotFound : ReadFailed,
                            ioError ? ioError->localizedDescription() : path.string(), code));
        return std::nullopt;
    }
    std::optional<KError> parseError;
    auto value = parse(*contents, &parseError);
    if (!value && parseError) {
        parseError->userInfo[kLocalizedDescriptionKey] =
            path.string() + ": " + parseError->localizedDescription();
        setError(error, std::move(*parseError));
    }
    return value;
}

// Nothing is written unless the whole value serializes. Serialization errors pass through
// unchanged; only a failure to replace the file is rewrapped as WriteFailed with its POSIX code.
bool PropertyList::writeFile(const std::filesystem::path& path, const Value& value,
                             ErrorOut error) {
    auto document = serialize(value, error);
    if (!document) return false;
    std::optional<KError> ioError;
    if (FileIo::replaceAtomically(path, *document, &ioError)) return true;
    setError(error,
             plistError(WriteFailed, ioError ? ioError->localizedDescription() : path.string(),
                        ioError ? ioError->code : 0));
    return false;
}

// Splitting the time into a day and a time of day with floor keeps times before 1970 on the right
// day: one second before the epoch gives 1969-12-31T23:59:59Z.
Value PropertyList::makeDate(std::chrono::sys_seconds time) {
    using namespace std::chrono;
    sys_days days = floor<std::chrono::days>(time);
    year_month_day ymd(days);
    hh_mm_ss hms(time - days);
    DateParts p{static_cast<int>(ymd.year()),
                static_cast<int>(static_cast<unsigned>(ymd.month())),
                static_cast<int>(static_cast<unsigned>(ymd.day())),
                static_cast<int>(hms.hours().count()),
                static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count())};
    return Value::object({{kDateMember, dateText(p)}});
}

// Only complete date text counts; a partial text such as "2011-03Z" placed in the object makes
// this false.
bool PropertyList::isDate(const Value& value) {
    const std::string* text = dateMemberText(value);
    return text && parseDateText(*text, false).has_value();
}

std::optional<std::chrono::sys_seconds> PropertyList::dateValue(const Value& value) {
    using namespace std::chrono;
    const std::string* text = dateMemberText(value);
    if (!text) return std::nullopt;
    auto p = parseDateText(*text, false);
    if (!p) return std::nullopt;
    sys_days d = year_month_day(year(p->year), month(static_cast<unsigned>(p->month)),
                                day(static_cast<unsigned>(p->day)));
    // The inverse of makeDate: "2011-03-04T05:06:07Z" maps back to the same sys_seconds.
    return sys_seconds(d) + hours(p->hour) + minutes(p->minute) + seconds(p->second);
}

// The Writer emits binary Values as base64 inside <data>.
Value PropertyList::makeData(std::vector<std::uint8_t> bytes) {
    return Value::binary(std::move(bytes));
}

}  // namespace kestrin
