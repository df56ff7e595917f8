#pragma once

#include "logging/L4Appender.h"
#include "logging/L4Level.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace kestrin::logging {

class L4Properties;

// Base of every appender: threshold, filter chain, layout, name and the lock. doAppend takes the
// lock once and calls append(), so a subclass only writes and cannot forget to lock. The lock is
// not recursive: a public method locks once, and what it calls with the lock held is a
// "...Locked" step that never locks again.
class L4AppenderSkeleton : public L4Appender {
  public:
    ~L4AppenderSkeleton() override;

    void doAppend(const L4LoggingEvent& event) noexcept final;

    std::string name() const override;
    void setName(const std::string& name) override;
    // Subclasses release their resources and then call this.
    void close() override;
    bool isClosed() const;
    bool requiresLayout() const override { return false; }
    std::shared_ptr<L4Layout> layout() const override;
    void setLayout(std::shared_ptr<L4Layout> layout) override;
    void appendFilter(std::shared_ptr<L4Filter> filter) override;
    std::shared_ptr<L4Filter> headFilter() const override;
    void clearFilters() override;

    // Events below the threshold are dropped before any lock is taken; nullptr: no threshold.
    const L4Level* threshold() const { return threshold_.load(); }
    void setThreshold(const L4Level* level) { threshold_.store(level); }
    bool isAsSevereAsThreshold(const L4Level& level) const;

  protected:
    L4AppenderSkeleton() = default;
    // "Threshold", "layout" with "layout.*", "filters.1", "filters.2"... with "filters.N.*".
    // Throws L4ConfigurationException when the layout or a filter cannot be made.
    explicit L4AppenderSkeleton(const L4Properties& properties);

    // Writes an accepted event; called with the lock held.
    virtual void append(const L4LoggingEvent& event) = 0;

    std::mutex& mutex() const { return mutex_; }
    // With the lock held.
    bool closedLocked() const { return closed_; }
    void closeLocked() { closed_ = true; }
    const std::shared_ptr<L4Layout>& layoutLocked() const { return layout_; }
    const std::string& nameLocked() const { return name_; }

  private:
    mutable std::mutex mutex_;
    std::string name_;
    std::shared_ptr<L4Layout> layout_;
    std::atomic<const L4Level*> threshold_{nullptr};
    std::shared_ptr<L4Filter> headFilter_;
    std::shared_ptr<L4Filter> tailFilter_;
    bool closed_ = false;
    bool reportedClosed_ = false;
};

}  // namespace kestrin::logging
