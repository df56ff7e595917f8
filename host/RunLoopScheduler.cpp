/*
 * Adds delayed tasks to a RunLoop. post() goes straight to the loop. postAfter() keeps a
 * mutex-guarded list of due times that runUntil() checks between turns of the loop. Timers fire
 * only inside runUntil(), one per pass, on the thread that calls it.
 */
#include "host/RunLoopScheduler.h"

#include <algorithm>

namespace kestrin {

RunLoopScheduler::RunLoopScheduler() : loop_(RunLoop::current()) {}

void RunLoopScheduler::post(std::function<void()> task) {
    loop_.post(std::move(task));
}

void RunLoopScheduler::postAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        timers_.push_back({Clock::now() + delay, std::move(task)});
    }
    // Wakes the loop so that a wait already in progress can be recomputed with the new, possibly
    // earlier, timer.
    loop_.wakeUp();
}

bool RunLoopScheduler::fireDueTimer() {
    std::function<void()> task;
    {
        std::lock_guard lock(mutex_);
        auto it = std::min_element(timers_.begin(), timers_.end(),
                                   [](const Timer& a, const Timer& b) { return a.due < b.due; });
        // The task is moved out and erased under the lock but run after the lock is released, so a
        // task may call postAfter() without deadlocking.
        if (it == timers_.end() || it->due > Clock::now()) return false;
        task = std::move(it->task);
        timers_.erase(it);
    }
    task();
    return true;
}

bool RunLoopScheduler::runUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        auto now = Clock::now();
        if (now >= deadline) return false;
        if (fireDueTimer()) continue;
        auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        {
            std::lock_guard lock(mutex_);
            for (const auto& t : timers_)
                wait = std::min(wait,
                                std::chrono::duration_cast<std::chrono::milliseconds>(t.due - now));
        }
        // Waits until the earliest timer or the deadline, plus 1 ms. A timer due in 0.4 ms rounds
        // down to a wait of 0, so the extra 1 ms makes it past due on the next pass instead of
        // spinning.
        loop_.runOnce(std::max(wait, std::chrono::milliseconds(0)) + std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace kestrin
