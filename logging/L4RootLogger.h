#pragma once

#include "logging/L4Logger.h"

namespace kestrin::logging {

// The top of the tree, named "root"; its level can be changed but never cleared.
class L4RootLogger : public L4Logger {
  public:
    explicit L4RootLogger(const L4Level& level);
    using L4Logger::setLevel;
    void setLevel(const L4Level* level) override;
};

}  // namespace kestrin::logging
