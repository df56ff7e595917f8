#pragma once

#include "logging/L4Filter.h"
#include "logging/L4Level.h"

namespace kestrin::logging {

// Decides events between a minimum and a maximum level (each optional); neutral outside.
class L4LevelRangeFilter : public L4Filter {
  public:
    L4LevelRangeFilter(bool acceptOnMatch, const L4Level* minimum, const L4Level* maximum)
        : acceptOnMatch_(acceptOnMatch), minimum_(minimum), maximum_(maximum) {}
    // "AcceptOnMatch", "MinimumLevel", "MaximumLevel".
    explicit L4LevelRangeFilter(const L4Properties& properties);

    int decide(const L4LoggingEvent& event) const override;
    bool acceptOnMatch() const { return acceptOnMatch_; }
    const L4Level* minimumLevel() const { return minimum_; }
    const L4Level* maximumLevel() const { return maximum_; }

  private:
    bool acceptOnMatch_;
    const L4Level* minimum_;
    const L4Level* maximum_;
};

}  // namespace kestrin::logging
