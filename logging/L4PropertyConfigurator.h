#pragma once

#include "logging/L4Properties.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kestrin::logging {

class L4Appender;
class L4Logger;
class L4LoggerStore;

// Configures the logger tree from the keys under "logging." of a properties file:
//   logging.appender.A=L4ConsoleAppender             appender A and its class
//   logging.appender.A.layout=L4PatternLayout        A's own keys under "appender.A."
//   logging.rootLogger=INFO, A                       level, then appenders to attach
//   logging.logger.Object.VXKestrinBase=DEBUG        any logger by name ("INHERITED" keeps it)
//   logging.additivity.Object.VXKestrinBase=false
// Every error is reported through the internal diagnostics and configuration goes on.
class L4PropertyConfigurator {
  public:
    static constexpr const char* kPrefix = "logging.";
    // The plug-in's file, next to its library.
    static constexpr const char* kReleaseFileName = "logging_release.properties";

    static std::shared_ptr<L4PropertyConfigurator> propertyConfiguratorWithFileName(
        const std::string& fileName);
    static std::shared_ptr<L4PropertyConfigurator> propertyConfiguratorWithProperties(
        const L4Properties& properties);

    // Keeps the subset of the properties under "logging.".
    explicit L4PropertyConfigurator(const L4Properties& properties);
    virtual ~L4PropertyConfigurator() = default;

    // Configures the process-wide tree.
    void configure();
    void configure(L4LoggerStore& store);

    // The start-up step: configures from the file only while the store holds no logger but the
    // root, so a second plug-in instance in the same process changes nothing. An exception is
    // written to the system log. Answers whether it configured.
    static bool configureOnceWithFileName(const std::string& fileName);

    const L4Properties& properties() const { return properties_; }

  protected:
    L4Properties properties_;

  private:
    void configureAppenders();
    void configureLoggers(L4LoggerStore& store);
    void configureLogger(L4Logger* logger, const std::string& value);
    void configureAdditivity(L4LoggerStore& store);

    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<L4Appender>> appenders_;
};

}  // namespace kestrin::logging
