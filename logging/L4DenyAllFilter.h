#pragma once

#include "logging/L4Filter.h"

namespace kestrin::logging {

// Ends a chain of accepting filters: whatever they did not accept is dropped.
class L4DenyAllFilter : public L4Filter {
  public:
    L4DenyAllFilter() = default;
    explicit L4DenyAllFilter(const L4Properties&) {}
    int decide(const L4LoggingEvent&) const override { return kDeny; }
};

}  // namespace kestrin::logging
