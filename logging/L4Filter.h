#pragma once

#include <memory>

namespace kestrin::logging {

class L4LoggingEvent;
class L4Properties;

// One link of an appender's filter chain. A filter belongs to one appender's chain.
class L4Filter {
  public:
    static constexpr int kDeny = -1;
    static constexpr int kNeutral = 0;
    static constexpr int kAccept = 1;

    virtual ~L4Filter() = default;

    // kAccept, kNeutral (ask the next filter) or kDeny.
    virtual int decide(const L4LoggingEvent& event) const = 0;

    const std::shared_ptr<L4Filter>& next() const { return next_; }
    void setNext(std::shared_ptr<L4Filter> next) { next_ = std::move(next); }

  protected:
    L4Filter() = default;
    // "AcceptOnMatch": "true" in any case, else false; true when missing.
    static bool acceptOnMatchFrom(const L4Properties& properties);

  private:
    std::shared_ptr<L4Filter> next_;
};

}  // namespace kestrin::logging
