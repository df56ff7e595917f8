#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kestrin::logging {

class L4Appender;
class L4LoggingEvent;

// An ordered list of appenders without duplicates. Adding posts "AppenderAddedEvent" and removing
// posts "AppenderRemovedEvent" on the default notification centre; the object is the appender as
// a std::shared_ptr<L4Appender>.
class L4AppenderAttachable {
  public:
    static constexpr const char* kAppenderAddedEvent = "AppenderAddedEvent";
    static constexpr const char* kAppenderRemovedEvent = "AppenderRemovedEvent";

    using AppenderList = std::vector<std::shared_ptr<L4Appender>>;

    // Hands the event to each appender's doAppend in order; answers how many there were.
    size_t appendLoopOnAppenders(const L4LoggingEvent& event) const;

    void addAppender(const std::shared_ptr<L4Appender>& appender);
    void removeAppender(const std::shared_ptr<L4Appender>& appender);
    void removeAppenderWithName(const std::string& name);
    void removeAllAppenders();
    std::shared_ptr<L4Appender> appenderWithName(const std::string& name) const;
    AppenderList allAppenders() const;
    bool isAttached(const std::shared_ptr<L4Appender>& appender) const;

  private:
    std::shared_ptr<const AppenderList> snapshot() const;

    mutable std::mutex mutex_;
    // Replaced, never changed in place: appending iterates a snapshot without holding the lock.
    std::shared_ptr<const AppenderList> appenders_ = std::make_shared<const AppenderList>();
};

}  // namespace kestrin::logging
