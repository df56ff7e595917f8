#pragma once

#include "logging/L4FileAppender.h"
#include "logging/L4Level.h"
#include "logging/L4Logger.h"
#include "logging/L4PatternLayout.h"

#include <memory>

namespace kestrin::bench {

// Lines at `level` and above are formatted with the shipped pattern and written, as in a real
// run, but to /dev/null, so that a benchmark prints only its figures.
inline void configureLogging(const logging::L4Level& level) {
    auto* root = logging::L4Logger::rootLogger();
    root->setLevel(level);
    root->addAppender(std::make_shared<logging::L4FileAppender>(
        std::make_shared<logging::L4PatternLayout>("%d %p [%C] %m%n"), "/dev/null"));
}

}  // namespace kestrin::bench
