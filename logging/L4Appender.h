#pragma once

#include <memory>
#include <string>

namespace kestrin::logging {

class L4Filter;
class L4Layout;
class L4LoggingEvent;

// What a logger hands its events to. L4AppenderSkeleton is the base of every concrete appender.
class L4Appender {
  public:
    virtual ~L4Appender() = default;

    // Filters and writes one event; never throws.
    virtual void doAppend(const L4LoggingEvent& event) noexcept = 0;
    virtual std::string name() const = 0;
    virtual void setName(const std::string& name) = 0;
    virtual void close() = 0;
    virtual bool requiresLayout() const = 0;
    virtual std::shared_ptr<L4Layout> layout() const = 0;
    virtual void setLayout(std::shared_ptr<L4Layout> layout) = 0;
    virtual void appendFilter(std::shared_ptr<L4Filter> filter) = 0;
    virtual std::shared_ptr<L4Filter> headFilter() const = 0;
    virtual void clearFilters() = 0;
};

}  // namespace kestrin::logging
