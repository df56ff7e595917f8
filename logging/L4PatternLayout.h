#pragma once

#include "logging/L4Layout.h"

#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::logging {

class L4PatternLayoutConverter;
class L4PatternLayoutParser;
class L4Properties;

// Formats events by a conversion pattern such as "%d %-5p %C{1} - %m%n":
//   %C logger name (%C{n}: its last n components)   %d date (%d{strftime format})
//   %F file   %l "logger's method (file:line)"   %L line   %m message   %M method
//   %n line feed   %p level   %r milliseconds since start   %t thread   %% percent sign
// Modifiers: "-" aligns left, then a minimum width, then "." and a maximum width (the last
// characters are kept): "%-5p" => "INFO ", "%.3m" of "abcdef" => "def". Widths above
// kMaximumWidth count as kMaximumWidth.
class L4PatternLayout : public L4Layout {
  public:
    static constexpr const char* kDefaultConversionPattern = "%m%n";
    static constexpr size_t kMaximumWidth = 4096;

    L4PatternLayout();
    // Throws L4InvalidSpecifierException or L4InvalidBraceClauseException.
    explicit L4PatternLayout(const std::string& conversionPattern);
    // "ConversionPattern", "%m%n" when missing.
    explicit L4PatternLayout(const L4Properties& properties);
    ~L4PatternLayout() override;

    std::optional<std::string> conversionPattern() const;
    // Parses at once; an invalid pattern throws and leaves the layout as it was. std::nullopt
    // leaves the layout without a pattern.
    void setConversionPattern(std::optional<std::string> pattern);
    // The tokens of the current pattern, as parsed.
    std::vector<std::string> tokens() const;

    // Delegates are not owned and must outlive the layout (or be reset to nullptr).
    void setParserDelegate(L4PatternLayoutParser* parser);
    void setConverterDelegate(L4PatternLayoutConverter* converter);

    // Throws L4NoConversionPatternException without a pattern.
    void formatInto(const L4LoggingEvent& event, std::string& out) const override;

    // The default rendering of %d: "2024-03-01 14:05:09,042" in local time.
    static void appendDefaultDate(std::time_t seconds, int millis, std::string& out);

  private:
    struct Token;

    std::vector<Token> parse(const std::string& pattern) const;
    void convert(const Token& token, const L4LoggingEvent& event, std::string& out) const;
    void appendDate(const Token& token, const L4LoggingEvent& event, std::string& out) const;

    mutable std::mutex mutex_;  // held while parsing and formatting
    std::optional<std::string> pattern_;
    std::vector<Token> tokens_;
    L4PatternLayoutParser* parser_ = nullptr;
    L4PatternLayoutConverter* converter_ = nullptr;
    // The date text of the last second formatted by the default %d.
    mutable std::time_t cachedSecond_ = -1;
    mutable std::string cachedDate_;
};

}  // namespace kestrin::logging
