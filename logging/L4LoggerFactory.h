#pragma once

#include <memory>
#include <string>

namespace kestrin::logging {

class L4Logger;

// Makes the loggers a store creates, for callers that want their own logger class.
class L4LoggerFactory {
  public:
    virtual ~L4LoggerFactory() = default;
    virtual std::unique_ptr<L4Logger> newLoggerInstance(const std::string& name) = 0;
};

}  // namespace kestrin::logging
