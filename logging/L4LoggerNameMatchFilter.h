#pragma once

#include "logging/L4Filter.h"

#include <string>

namespace kestrin::logging {

// Decides events whose logger name contains a string; neutral for the rest.
class L4LoggerNameMatchFilter : public L4Filter {
  public:
    L4LoggerNameMatchFilter(bool acceptOnMatch, std::string stringToMatch)
        : acceptOnMatch_(acceptOnMatch), stringToMatch_(std::move(stringToMatch)) {}
    // "AcceptOnMatch", "StringToMatch" (required).
    explicit L4LoggerNameMatchFilter(const L4Properties& properties);

    int decide(const L4LoggingEvent& event) const override;
    bool acceptOnMatch() const { return acceptOnMatch_; }
    const std::string& stringToMatch() const { return stringToMatch_; }

  private:
    bool acceptOnMatch_;
    std::string stringToMatch_;
};

}  // namespace kestrin::logging
