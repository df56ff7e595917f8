#pragma once

#include "logging/L4Filter.h"
#include "logging/L4Level.h"

namespace kestrin::logging {

// Decides events of exactly one level (every level when that is ALL); neutral for the rest.
class L4LevelMatchFilter : public L4Filter {
  public:
    L4LevelMatchFilter(bool acceptOnMatch, const L4Level& levelToMatch)
        : acceptOnMatch_(acceptOnMatch), levelToMatch_(&levelToMatch) {}
    // "AcceptOnMatch", "LevelToMatch" (required).
    explicit L4LevelMatchFilter(const L4Properties& properties);

    int decide(const L4LoggingEvent& event) const override;
    bool acceptOnMatch() const { return acceptOnMatch_; }
    const L4Level& levelToMatch() const { return *levelToMatch_; }

  private:
    bool acceptOnMatch_;
    const L4Level* levelToMatch_;
};

}  // namespace kestrin::logging
