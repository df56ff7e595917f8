#pragma once

#include "logging/L4Layout.h"

namespace kestrin::logging {

class L4Properties;

// "INFO - 12ms (Kestrin.cpp:42) exportManagerShouldBeginExport - Starting export"
class L4SimpleLayout : public L4Layout {
  public:
    L4SimpleLayout() = default;
    explicit L4SimpleLayout(const L4Properties&) {}
    void formatInto(const L4LoggingEvent& event, std::string& out) const override;
};

}  // namespace kestrin::logging
