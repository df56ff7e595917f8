/*
 * Splits the input at its first newline into a pattern and a message, then formats one warning
 * event with that layout; an exception from building or formatting ends the input normally.
 */
#include "fuzz/FuzzEntries.h"

#include "logging/L4Level.h"
#include "logging/L4LoggerStore.h"
#include "logging/L4LoggingEvent.h"
#include "logging/L4PatternLayout.h"

#include <exception>
#include <string>

namespace kestrin::fuzz {

void patternLayout(std::string_view data) {
    using namespace kestrin::logging;
    const size_t newline = data.find('\n');
    const std::string pattern(data.substr(0, newline));
    // With no newline the whole input is the pattern and the message is empty.
    const std::string message(newline == std::string_view::npos ? std::string_view()
                                                                : data.substr(newline + 1));
    // Static, so the logger tree and its named logger are made once and shared by every input.
    static L4LoggerStore store;
    static L4Logger* logger = store.loggerForName("Object.Fuzz.Pattern");
    try {
        L4PatternLayout layout(pattern);
        (void)layout.tokens();
        const std::runtime_error problem("fuzz");
        L4LoggingEvent event(logger, L4Level::warn(), 42, "Fuzz.cpp", "fuzzMethod", message,
                             &problem);
        std::string out;
        layout.formatInto(event, out);
    } catch (const std::exception&) {
        // An invalid pattern is refused with an exception.
    }
}

}  // namespace kestrin::fuzz
