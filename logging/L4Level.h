#pragma once

#include <string>

namespace kestrin::logging {

// One of the seven shared levels; compare by reference or with ==.
class L4Level {
  public:
    // The integers, for checks that must not touch the shared instances (the log call).
    static constexpr int kOffValue = 99;
    static constexpr int kFatalValue = 50;
    static constexpr int kErrorValue = 40;
    static constexpr int kWarnValue = 30;
    static constexpr int kInfoValue = 20;
    static constexpr int kDebugValue = 10;
    static constexpr int kAllValue = 0;

    // Inline so that a disabled log call costs no function call.
    static const L4Level& off() {
        static const L4Level level(kOffValue, "OFF", 0);
        return level;
    }
    static const L4Level& fatal() {
        static const L4Level level(kFatalValue, "FATAL", 0);
        return level;
    }
    static const L4Level& error() {
        static const L4Level level(kErrorValue, "ERROR", 3);
        return level;
    }
    static const L4Level& warn() {
        static const L4Level level(kWarnValue, "WARN", 4);
        return level;
    }
    static const L4Level& info() {
        static const L4Level level(kInfoValue, "INFO", 6);
        return level;
    }
    static const L4Level& debug() {
        static const L4Level level(kDebugValue, "DEBUG", 7);
        return level;
    }
    static const L4Level& all() {
        static const L4Level level(kAllValue, "ALL", 7);
        return level;
    }

    // Upper-cases the name and matches the seven names; the default for anything else.
    static const L4Level& levelWithName(const std::string& name, const L4Level& defaultLevel);
    static const L4Level& levelWithName(const std::string& name) {
        return levelWithName(name, debug());
    }
    static const L4Level& levelWithInt(int value, const L4Level& defaultLevel);
    static const L4Level& levelWithInt(int value) { return levelWithInt(value, debug()); }

    int intValue() const { return intValue_; }
    const std::string& stringValue() const { return name_; }
    const std::string& description() const { return name_; }
    int syslogEquivalent() const { return syslog_; }

    bool isGreaterOrEqual(const L4Level& other) const { return intValue_ >= other.intValue_; }
    bool operator==(const L4Level& other) const {
        return intValue_ == other.intValue_ && name_ == other.name_;
    }

    L4Level(const L4Level&) = delete;
    L4Level& operator=(const L4Level&) = delete;

  private:
    L4Level(int value, std::string name, int syslog)
        : intValue_(value), name_(std::move(name)), syslog_(syslog) {}
    int intValue_;
    std::string name_;
    int syslog_;
};

}  // namespace kestrin::logging
