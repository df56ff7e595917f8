/*
 * Implements the behaviour every appender shares. It builds the threshold, layout and filter chain
 * from properties. doAppend checks the threshold without the lock, then takes the lock, refuses
 * closed appenders, runs the filter chain and hands accepted events to the subclass's append.
 * Filters form a singly linked chain with both head and tail kept, so adding a filter never walks
 * the chain.
 */
#include "logging/L4AppenderSkeleton.h"

#include "logging/L4ClassRegistry.h"
#include "logging/L4ConfigurationException.h"
#include "logging/L4Filter.h"
#include "logging/L4Layout.h"
#include "logging/L4LogLog.h"
#include "logging/L4LoggingEvent.h"
#include "logging/L4Properties.h"
#include "platform/Format.h"

namespace kestrin::logging {

L4AppenderSkeleton::L4AppenderSkeleton(const L4Properties& properties) {
    // Stores the address of the level that levelWithName returns; every threshold check later
    // dereferences that pointer.
    if (auto threshold = properties.stringForKey("Threshold"))
        threshold_.store(&L4Level::levelWithName(*threshold));

    auto& registry = L4ClassRegistry::shared();
    if (auto layoutClass = properties.stringForKey("layout")) {
        layout_ = registry.makeLayout(*layoutClass, properties.subsetForPrefix("layout."));
        if (!layout_) {
            L4LogLog::error(format("Error while creating layout \"%@\".", *layoutClass));
            throw L4ConfigurationException("layout");
        }
    }
    // Filters are numbered from 1 and read until the first missing number. With filters.1 and
    // filters.3 but no filters.2, the chain holds only filters.1.
    for (int n = 1;; ++n) {
        const std::string key = "filters." + std::to_string(n);
        auto filterClass = properties.stringForKey(key);
        if (!filterClass) break;
        auto filter = registry.makeFilter(*filterClass, properties.subsetForPrefix(key + "."));
        if (!filter) {
            L4LogLog::error(format("Error while creating filter \"%@\".", *filterClass));
            throw L4ConfigurationException("filter");
        }
        appendFilter(std::move(filter));
    }
}

L4AppenderSkeleton::~L4AppenderSkeleton() = default;

void L4AppenderSkeleton::doAppend(const L4LoggingEvent& event) noexcept {
    try {
        // The threshold is an atomic load, so events below it return before contending for the
        // mutex.
        if (!isAsSevereAsThreshold(event.level())) return;
        std::lock_guard lock(mutex_);
        if (closed_) {
            // Once per appender: a closed appender still attached would flood the diagnostics.
            if (!reportedClosed_)
                L4LogLog::error("Attempted to append to closed appender named:" + name_);
            reportedClosed_ = true;
            return;
        }
        // A deny decision drops the event, an accept decision skips the remaining filters, and any
        // other decision moves on to the next filter. With no filters, or none deciding, the event
        // is appended.
        for (const L4Filter* filter = headFilter_.get(); filter; filter = filter->next().get()) {
            int decision = filter->decide(event);
            if (decision == L4Filter::kDeny) return;
            if (decision == L4Filter::kAccept) break;
        }
        append(event);
    } catch (const std::exception& e) {
        // By this point stack unwinding has already destroyed the lock_guard from the try block,
        // so the locking in name() does not deadlock.
        L4LogLog::error("Appender " + name() + " failed to append an event", e);
    } catch (...) {
        L4LogLog::error("Appender " + name() + " failed to append an event");
    }
}

std::string L4AppenderSkeleton::name() const {
    std::lock_guard lock(mutex_);
    return name_;
}

void L4AppenderSkeleton::setName(const std::string& name) {
    std::lock_guard lock(mutex_);
    name_ = name;
}

void L4AppenderSkeleton::close() {
    std::lock_guard lock(mutex_);
    closeLocked();
}

bool L4AppenderSkeleton::isClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::shared_ptr<L4Layout> L4AppenderSkeleton::layout() const {
    std::lock_guard lock(mutex_);
    return layout_;
}

void L4AppenderSkeleton::setLayout(std::shared_ptr<L4Layout> layout) {
    std::lock_guard lock(mutex_);
    layout_ = std::move(layout);
}

void L4AppenderSkeleton::appendFilter(std::shared_ptr<L4Filter> filter) {
    if (!filter) return;
    std::lock_guard lock(mutex_);
    if (!headFilter_) {
        headFilter_ = filter;
    } else {
        // tailFilter_ is the last filter linked so far; setNext on it extends the chain in
        // constant time.
        tailFilter_->setNext(filter);
    }
    tailFilter_ = std::move(filter);
}

std::shared_ptr<L4Filter> L4AppenderSkeleton::headFilter() const {
    std::lock_guard lock(mutex_);
    return headFilter_;
}

void L4AppenderSkeleton::clearFilters() {
    std::lock_guard lock(mutex_);
    headFilter_.reset();
    tailFilter_.reset();
}

bool L4AppenderSkeleton::isAsSevereAsThreshold(const L4Level& level) const {
    const L4Level* threshold = threshold_.load(std::memory_order_relaxed);
    // With no threshold set, every level passes.
    return !threshold || level.isGreaterOrEqual(*threshold);
}

}  // namespace kestrin::logging
