#pragma once

#include "logging/L4Level.h"

#include <atomic>
#include <climits>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrin::logging {

class L4Appender;
class L4AppenderAttachable;
class L4LoggerFactory;
class L4LoggerStore;
class L4LoggingEvent;

// A named node of the logger tree. Loggers live in a store (L4LoggerStore) that creates them,
// links them to their parents and never destroys them while the process runs, so raw pointers
// to them stay valid.
class L4Logger {
  public:
    explicit L4Logger(std::string name);
    virtual ~L4Logger();
    L4Logger(const L4Logger&) = delete;
    L4Logger& operator=(const L4Logger&) = delete;

    // Class operations, on the process-wide store.
    static L4Logger* rootLogger();
    static L4Logger* loggerForName(const std::string& name);
    static L4Logger* loggerForName(const std::string& name, L4LoggerFactory* factory);
    // A class's logger, named by its ancestry ("Object.VXKestrinBase.Kestrin").
    static L4Logger* loggerForClassName(const std::string& ancestry);
    static std::vector<L4Logger*> currentLoggers();
    static void shutdown();
    static void resetConfiguration();
    static L4LoggerStore* loggerRepository();

    const std::string& name() const { return name_; }
    L4Logger* parent() const { return parent_.load(std::memory_order_acquire); }
    L4LoggerStore* store() const { return store_.load(std::memory_order_acquire); }

    // nullptr: inherit the parent's level.
    virtual void setLevel(const L4Level* level);
    void setLevel(const L4Level& level) { setLevel(&level); }
    const L4Level* level() const { return level_.load(std::memory_order_acquire); }
    // The first level set on the way up to the root; nullptr (and reported) when there is none.
    const L4Level* effectiveLevel() const;

    // Lock-free: a disabled log call reads one atomic integer.
    bool isEnabledFor(const L4Level& level) const noexcept {
        return isEnabledFor(level.intValue());
    }
    bool isEnabledFor(int levelValue) const noexcept {
        return levelValue >= enabledFloor_.load(std::memory_order_relaxed);
    }
    bool isDebugEnabled() const noexcept { return isEnabledFor(L4Level::debug()); }
    bool isInfoEnabled() const noexcept { return isEnabledFor(L4Level::info()); }
    bool isWarnEnabled() const noexcept { return isEnabledFor(L4Level::warn()); }
    bool isErrorEnabled() const noexcept { return isEnabledFor(L4Level::error()); }
    bool isFatalEnabled() const noexcept { return isEnabledFor(L4Level::fatal()); }

    bool additivity() const { return additivity_.load(std::memory_order_relaxed); }
    void setAdditivity(bool additivity) { additivity_.store(additivity); }

    void addAppender(const std::shared_ptr<L4Appender>& appender);
    void removeAppender(const std::shared_ptr<L4Appender>& appender);
    void removeAppenderWithName(const std::string& name);
    void removeAllAppenders();
    std::shared_ptr<L4Appender> appenderWithName(const std::string& name) const;
    std::vector<std::shared_ptr<L4Appender>> allAppenders() const;
    bool isAttached(const std::shared_ptr<L4Appender>& appender) const;
    void closeNestedAppenders();

    // The message form of the log call; logging never throws into its caller.
    void lineNumber(int line, const char* file, const char* method, std::string message,
                    const L4Level& level, const std::exception* exception) noexcept;
    // The assertion form: logs the message at ERROR only when the assertion is false.
    void lineNumber(int line, const char* file, const char* method, bool assertion,
                    std::string message) noexcept;
    void forcedLog(const L4LoggingEvent& event) noexcept;
    // Hands the event to this logger's appenders and, while additivity holds, its ancestors'.
    void callAppenders(const L4LoggingEvent& event) noexcept;

  private:
    friend class L4LoggerStore;
    static constexpr int kNothingEnabled = INT_MAX;

    L4AppenderAttachable* attachable() const { return attachable_.load(std::memory_order_acquire); }
    // The level the enabled floor follows, walking the parents; nullptr when none.
    const L4Level* findEffectiveLevel() const;
    void refreshEnabledFloor(int threshold);

    const std::string name_;
    std::atomic<const L4Level*> level_{nullptr};
    std::atomic<L4Logger*> parent_{nullptr};
    std::atomic<L4LoggerStore*> store_{nullptr};
    std::atomic<bool> additivity_{true};
    // max(effective level, store threshold), recomputed whenever a level, the threshold or the
    // tree changes.
    std::atomic<int> enabledFloor_{kNothingEnabled};
    std::mutex mutex_;  // guards the creation of the appender list
    std::atomic<L4AppenderAttachable*> attachable_{nullptr};
    std::unique_ptr<L4AppenderAttachable> ownedAttachable_;
};

}  // namespace kestrin::logging
