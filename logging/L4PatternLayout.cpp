/*
 * Turns a conversion pattern into tokens and renders events through them. Parsing splits the
 * pattern into literal runs and "%" specifier tokens, using either the built-in scanner or a
 * parser delegate whose tokens are then checked one by one. It records each token's alignment,
 * widths, brace clause and component count. Formatting holds the mutex, offers each token to a
 * converter delegate first, and otherwise renders it by specifier before truncating or padding it
 * to its widths. Date text is cached per second: in the layout for the default form and in each
 * token for strftime clauses.
 */
#include "logging/L4PatternLayout.h"

#include "logging/L4InvalidBraceClauseException.h"
#include "logging/L4InvalidSpecifierException.h"
#include "logging/L4LogLog.h"
#include "logging/L4LoggingEvent.h"
#include "logging/L4NoConversionPatternException.h"
#include "logging/L4PatternLayoutConverter.h"
#include "logging/L4PatternLayoutParser.h"
#include "logging/L4Properties.h"
#include "platform/Format.h"

#include <pthread.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace kestrin::logging {

namespace {

// The letters accepted after the modifiers; any other character there throws.
constexpr std::string_view kSpecifiers = "CdFlLmMnprt%";

bool isSpecifier(char c) {
    return kSpecifiers.find(c) != std::string_view::npos;
}

[[noreturn]] void invalidSpecifier(size_t position, const std::string& pattern) {
    throw L4InvalidSpecifierException(
        format("Expected a valid specifier character at position %ld in the string '%@'", position,
               pattern));
}

[[noreturn]] void invalidBrace(size_t position, const std::string& pattern) {
    throw L4InvalidBraceClauseException(
        format("Expected a closing brace '}' character at position %ld in the string '%@'",
               position, pattern));
}

// Ends of the specifier token starting at "%" at `start`; throws on a malformed one.
size_t specifierEnd(const std::string& pattern, size_t start) {
    // Example: "%-10.5d{%H}" skips "-", "10" and ".5", takes 'd', then jumps past the closing
    // brace, returning 11, the string's length.
    size_t i = start + 1;
    // Modifiers: -?[0-9]*(.[0-9]*)?
    if (i < pattern.size() && pattern[i] == '-') ++i;
    while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i]))) ++i;
    if (i < pattern.size() && pattern[i] == '.') {
        ++i;
        while (i < pattern.size() && std::isdigit(static_cast<unsigned char>(pattern[i]))) ++i;
    }
    if (i >= pattern.size() || !isSpecifier(pattern[i])) invalidSpecifier(i, pattern);
    char specifier = pattern[i++];
    // Only %C and %d take a brace clause; after any other specifier a '{' begins the next literal
    // token.
    if ((specifier == 'C' || specifier == 'd') && i < pattern.size() && pattern[i] == '{') {
        size_t close = pattern.find('}', i);
        if (close == std::string::npos) invalidBrace(pattern.size(), pattern);
        i = close + 1;
    }
    return i;
}

std::vector<std::string> splitPattern(const std::string& pattern) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < pattern.size()) {
        // A literal runs up to the next '%', so "%d %m" splits into "%d", " " and "%m". A '%'
        // inside a brace clause stays in its specifier token because specifierEnd jumps to the
        // '}'.
        size_t end = pattern[i] == '%' ? specifierEnd(pattern, i) : pattern.find('%', i);
        if (end == std::string::npos) end = pattern.size();
        tokens.push_back(pattern.substr(i, end - i));
        i = end;
    }
    return tokens;
}

std::string threadName() {
    char name[32] = {};
    // PR_GET_NAME writes at most 16 bytes, so the zeroed 32-byte buffer stays terminated. An
    // unnamed thread falls back to its pthread handle in hex.
    if (::prctl(PR_GET_NAME, name, 0, 0, 0) == 0 && name[0]) return name;
    char address[32];
    std::snprintf(address, sizeof address, "%#lx", static_cast<unsigned long>(pthread_self()));
    return address;
}

void appendPadded(std::string& out, size_t value, int width) {
    char digits[24];
    // Zero-pads to the width: 42 at width 3 gives "042", and a longer value keeps all its digits.
    int n = std::snprintf(digits, sizeof digits, "%0*zu", width, value);
    out.append(digits, static_cast<size_t>(n));
}

}  // namespace

// One parsed piece of the pattern, with its text kept as written for converter delegates and
// tokens(). The cache fields are mutable because convert and appendDate are const; formatInto
// holds mutex_ while they change.
struct L4PatternLayout::Token {
    std::string text;
    char specifier = 0;  // 0: literal text
    bool leftAlign = false;
    size_t minWidth = 0;
    size_t maxWidth = 0;
    std::string clause;     // between the braces
    size_t components = 0;  // %C{n}
    // %d{format}: the text of the last second formatted.
    mutable std::time_t cachedSecond = -1;
    mutable std::string cachedText;
};

L4PatternLayout::L4PatternLayout() : L4PatternLayout(std::string(kDefaultConversionPattern)) {}

L4PatternLayout::L4PatternLayout(const std::string& conversionPattern) {
    setConversionPattern(conversionPattern);
}

L4PatternLayout::L4PatternLayout(const L4Properties& properties) {
    auto pattern = properties.stringForKey("ConversionPattern");
    if (!pattern) {
        L4LogLog::warn("ConversionPattern not specified in properties, will use default.");
        pattern = kDefaultConversionPattern;
    }
    setConversionPattern(pattern);
}

L4PatternLayout::~L4PatternLayout() = default;

std::optional<std::string> L4PatternLayout::conversionPattern() const {
    std::lock_guard lock(mutex_);
    return pattern_;
}

void L4PatternLayout::setConversionPattern(std::optional<std::string> pattern) {
    std::lock_guard lock(mutex_);
    std::vector<Token> tokens;
    // Tokens are built in a local vector, and both members are assigned only after parse returns,
    // so a throw changes neither.
    if (pattern) tokens = parse(*pattern);
    pattern_ = std::move(pattern);
    tokens_ = std::move(tokens);
}

std::vector<std::string> L4PatternLayout::tokens() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> texts;
    for (const Token& token : tokens_) texts.push_back(token.text);
    return texts;
}

void L4PatternLayout::setParserDelegate(L4PatternLayoutParser* parser) {
    std::lock_guard lock(mutex_);
    parser_ = parser;
    // Re-parsed at once so the tokens follow how the new delegate splits the pattern.
    if (pattern_) tokens_ = parse(*pattern_);
}

void L4PatternLayout::setConverterDelegate(L4PatternLayoutConverter* converter) {
    std::lock_guard lock(mutex_);
    converter_ = converter;
}

std::vector<L4PatternLayout::Token> L4PatternLayout::parse(const std::string& pattern) const {
    std::vector<std::string> texts;
    if (parser_) {
        parser_->parseConversionPattern(pattern, texts);
    } else {
        texts = splitPattern(pattern);
    }
    std::vector<Token> tokens;
    tokens.reserve(texts.size());
    for (std::string& text : texts) {
        Token token;
        if (text.size() > 1 && text[0] == '%') {
            // A delegate's token is checked on its own.
            if (parser_ && specifierEnd(text, 0) != text.size()) invalidSpecifier(0, text);
            size_t i = 1;
            if (text[i] == '-') {
                token.leftAlign = true;
                ++i;
            }
            // Widths from a configuration file are capped: a typo must not allocate gigabytes
            // for every line logged.
            auto readWidth = [&](size_t& width) {
                while (std::isdigit(static_cast<unsigned char>(text[i])))
                    width =
                        std::min(kMaximumWidth, width * 10 + static_cast<size_t>(text[i++] - '0'));
            };
            readWidth(token.minWidth);
            if (text[i] == '.') {
                ++i;
                readWidth(token.maxWidth);
            }
            token.specifier = text[i++];
            if (i < text.size() && text[i] == '{')
                token.clause = text.substr(i + 1, text.size() - i - 2);
            if (token.specifier == 'C' && i < text.size()) {
                char* end = nullptr;
                long n = std::strtol(token.clause.c_str(), &end, 10);
                // strtol must consume the whole clause and yield at least 1: "%C{0}", "%C{2x}" and
                // "%C{}" all throw, while a bare "%C" keeps components at 0.
                if (token.clause.empty() || *end != '\0' || n <= 0)
                    throw L4InvalidBraceClauseException(kestrin::format(
                        "Expected a nonzero positive integer at position %ld in conversion "
                        "specifier %@.",
                        i + 1, text));
                token.components = static_cast<size_t>(n);
            }
        } else if (text == "%") {
            invalidSpecifier(1, text);
        }
        token.text = std::move(text);
        tokens.push_back(std::move(token));
    }
    return tokens;
}

void L4PatternLayout::formatInto(const L4LoggingEvent& event, std::string& out) const {
    std::lock_guard lock(mutex_);
    if (!pattern_)
        throw L4NoConversionPatternException(
            "L4PatternLayout's conversion pattern is nil and must be set first using either "
            "initWithConversionPattern: or setConversionPattern:");
    std::string converted;
    for (const Token& token : tokens_) {
        // The converter writes into a separate buffer, so anything it appends before answering
        // false never reaches the output.
        if (converter_) {
            converted.clear();
            if (converter_->convertTokenString(token.text, event, converted)) {
                out += converted;
                continue;
            }
        }
        convert(token, event, out);
    }
}

void L4PatternLayout::convert(const Token& token, const L4LoggingEvent& event,
                              std::string& out) const {
    if (!token.specifier) {
        out += token.text;
        return;
    }
    const size_t start = out.size();
    switch (token.specifier) {
        case 'C': {
            const std::string& name = event.loggerName();
            size_t from = 0;
            if (token.components) {
                // "a.b.C" with {1} => "C"; more components than the name has => the whole name.
                size_t dot = name.size();
                size_t found = 0;
                // Walks the dots from the end: "a.b.C" with {2} finds the dots at 3 and then 1, so
                // from is 2 and "b.C" is kept.
                while (found < token.components && dot > 0) {
                    dot = name.rfind('.', dot - 1);
                    if (dot == std::string::npos) break;
                    ++found;
                }
                from = found == token.components && dot != std::string::npos ? dot + 1 : 0;
            }
            out.append(name, from, std::string::npos);
            break;
        }
        case 'd':
            appendDate(token, event, out);
            break;
        case 'F':
            out += event.fileName();
            break;
        case 'l':
            out += event.loggerName();
            out += "'s ";
            out += event.methodName();
            out += " (";
            out += event.fileName();
            out += ':';
            out += std::to_string(event.lineNumber());
            out += ')';
            break;
        case 'L':
            out += std::to_string(event.lineNumber());
            break;
        case 'm':
            // An event without a message renders this placeholder, whereas renderedMessage() gives
            // empty text.
            if (event.message()) {
                out += *event.message();
            } else {
                out += "No message!";
            }
            break;
        case 'M':
            out += event.methodName();
            break;
        case 'n':
            out += '\n';
            break;
        case 'p':
            out += event.level().stringValue();
            break;
        case 'r':
            out += std::to_string(event.millisSinceStart());
            break;
        case 't':
            out += threadName();
            break;
        case '%':
            out += '%';
            break;
        default:
            break;
    }
    size_t length = out.size() - start;
    if (token.maxWidth && length > token.maxWidth) {
        // Truncation runs before padding: "%5.3p" turns "DEBUG" into "BUG" and then "  BUG".
        out.erase(start, length - token.maxWidth);
        length = token.maxWidth;
    }
    if (length < token.minWidth) {
        if (token.leftAlign) {
            out.append(token.minWidth - length, ' ');
        } else {
            // Right alignment inserts the spaces at start, after earlier tokens' output but before
            // this token's text.
            out.insert(start, token.minWidth - length, ' ');
        }
    }
}

void L4PatternLayout::appendDefaultDate(std::time_t seconds, int millis, std::string& out) {
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[64];
    size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    out.append(text, n);
    out += ',';
    // Width 3 zero-pads, so 42 prints as ",042".
    appendPadded(out, static_cast<size_t>(millis), 3);
}

void L4PatternLayout::appendDate(const Token& token, const L4LoggingEvent& event,
                                 std::string& out) const {
    using namespace std::chrono;
    auto sinceEpoch = duration_cast<milliseconds>(event.timestamp().time_since_epoch()).count();
    // Integer division truncates toward zero, so before the epoch the remainder is negative. For
    // example, -1500 ms gives -1 s and -500, which the correction below turns into -2 s and 500.
    auto seconds = static_cast<std::time_t>(sinceEpoch / 1000);
    int millis = static_cast<int>(sinceEpoch % 1000);
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    if (token.clause.empty()) {
        // localtime_r and strftime cost more than the rest of a line: reuse the second's text.
        if (seconds != cachedSecond_) {
            cachedDate_.clear();
            appendDefaultDate(seconds, 0, cachedDate_);
            // The date is rendered with 0 ms and its trailing "000" is then cut, leaving the text
            // up to and including the comma. Each event appends its own three digits.
            cachedDate_.resize(cachedDate_.size() - 3);
            cachedSecond_ = seconds;
        }
        out += cachedDate_;
        appendPadded(out, static_cast<size_t>(millis), 3);
        return;
    }
    // Each clause token keeps its own cache, so several %d clauses in one pattern do not overwrite
    // each other's text.
    if (seconds != token.cachedSecond) {
        std::tm local{};
        localtime_r(&seconds, &local);
        char text[256];
        // strftime returns 0 when the result does not fit the 256-byte buffer, and such a clause
        // then yields empty text.
        size_t n = std::strftime(text, sizeof text, token.clause.c_str(), &local);
        token.cachedText.assign(text, n);
        token.cachedSecond = seconds;
    }
    out += token.cachedText;
}

}  // namespace kestrin::logging
