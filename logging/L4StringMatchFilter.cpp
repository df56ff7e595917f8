/*
 * Filters events by whether their message contains StringToMatch. A match accepts or denies
 * according to AcceptOnMatch, and anything else is neutral.
 */
#include "logging/L4StringMatchFilter.h"

#include "logging/L4ConfigurationException.h"
#include "logging/L4LogLog.h"
#include "logging/L4LoggingEvent.h"
#include "logging/L4Properties.h"

namespace kestrin::logging {

L4StringMatchFilter::L4StringMatchFilter(const L4Properties& properties)
    : acceptOnMatch_(acceptOnMatchFrom(properties)),
      stringToMatch_(properties.stringForKey("StringToMatch", "")) {
    // A missing key and an empty value both end up here, since the default is "".
    if (stringToMatch_.empty()) {
        L4LogLog::error("L4StringMatchFilter properties require a StringToMatch.");
        throw L4ConfigurationException("L4StringMatchFilter without StringToMatch");
    }
}

int L4StringMatchFilter::decide(const L4LoggingEvent& event) const {
    const auto& message = event.message();
    // An event with no message is neutral, as is one whose message lacks the text.
    if (!message || message->find(stringToMatch_) == std::string::npos) return kNeutral;
    return acceptOnMatch_ ? kAccept : kDeny;
}

}  // namespace kestrin::logging
