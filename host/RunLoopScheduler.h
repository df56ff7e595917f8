#pragma once

#include "host/Scheduler.h"
#include "platform/RunLoop.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace kestrin {

// A Scheduler on the calling thread's RunLoop, for running an export without Qt (tests, the
// benchmark). Timers fire while runUntil() turns the loop.
class RunLoopScheduler : public Scheduler {
  public:
    RunLoopScheduler();

    void post(std::function<void()> task) override;
    void postAfter(std::chrono::milliseconds delay, std::function<void()> task) override;

    // Turns the loop (tasks and due timers) until `done` holds; false when `limit` passed first.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

  private:
    using Clock = std::chrono::steady_clock;
    struct Timer {
        Clock::time_point due;
        std::function<void()> task;
    };
    bool fireDueTimer();

    RunLoop& loop_;
    std::mutex mutex_;
    std::vector<Timer> timers_;
};

}  // namespace kestrin
