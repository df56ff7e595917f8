#pragma once

#include "logging/L4PropertyConfigurator.h"

namespace kestrin::logging {

// The built-in configuration: the root logs everything from DEBUG up to standard output in the
// simple layout.
class L4BasicConfigurator : public L4PropertyConfigurator {
  public:
    L4BasicConfigurator();
    static std::shared_ptr<L4BasicConfigurator> basicConfigurator() {
        return std::make_shared<L4BasicConfigurator>();
    }
};

}  // namespace kestrin::logging
