#pragma once

#include <chrono>
#include <functional>

namespace kestrin {

// The host's event loop as the export needs it: run a task in a later turn, now or after a delay.
// post() may be called from any thread; tasks run on the loop's (the UI) thread.
class Scheduler {
  public:
    virtual ~Scheduler() = default;
    virtual void post(std::function<void()> task) = 0;
    virtual void postAfter(std::chrono::milliseconds delay, std::function<void()> task) = 0;
};

}  // namespace kestrin
