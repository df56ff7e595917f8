/*
 * Starts from empty properties and configures the root logger at DEBUG with one appender named
 * STDOUT: a console appender in the simple layout.
 */
#include "logging/L4BasicConfigurator.h"

namespace kestrin::logging {

L4BasicConfigurator::L4BasicConfigurator()
    : L4PropertyConfigurator(L4Properties::propertiesWithFileName("")) {
    properties_.setString("DEBUG, STDOUT", "rootLogger");
    properties_.setString("L4ConsoleAppender", "appender.STDOUT");
    properties_.setString("L4SimpleLayout", "appender.STDOUT.layout");
}

}  // namespace kestrin::logging
