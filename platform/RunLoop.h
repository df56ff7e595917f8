#pragma once

#include <poll.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace kestrin {

// Something besides posted tasks that a run loop waits on: file descriptors and a deadline
// (a curl multi handle, for example).
class RunLoopSource {
  public:
    virtual ~RunLoopSource() = default;
    // Appends the descriptors to watch and may lower timeoutMs (-1: no deadline of its own).
    virtual void prepare(std::vector<pollfd>& fds, int& timeoutMs) = 0;
    // Called after every wait with this source's descriptors (revents filled in), in the order
    // prepare() appended them; an empty span after a timeout.
    virtual void dispatch(const pollfd* fds, size_t count) = 0;
};

// The event loop of one thread. post() and wakeUp() may be called from any thread; runOnce()
// only on the owning thread.
class RunLoop {
  public:
    using Task = std::function<void()>;

    // The calling thread's run loop, created on first use and kept for the thread's life.
    static RunLoop& current();
    static std::shared_ptr<RunLoop> currentShared();

    RunLoop();
    ~RunLoop();
    RunLoop(const RunLoop&) = delete;
    RunLoop& operator=(const RunLoop&) = delete;

    void post(Task task);
    void wakeUp();

    void addSource(RunLoopSource* source);
    void removeSource(RunLoopSource* source);

    // Runs one posted task if one is waiting; otherwise waits for the sources, a post or a wake-up
    // for at most `timeout` (negative: no limit), dispatches the sources and runs one task that
    // arrived meanwhile. Returns whether anything happened.
    bool runOnce(std::chrono::milliseconds timeout = std::chrono::milliseconds(-1));

    // Runs until the predicate holds, testing it after each turn; false when the deadline passed.
    bool runUntil(const std::function<bool()>& done,
                  std::chrono::milliseconds limit = std::chrono::milliseconds(-1));

  private:
    bool runOneTask();
    void drainWakeFd();

    int wakeFd_ = -1;
    std::mutex mutex_;
    std::deque<Task> tasks_;
    std::vector<RunLoopSource*> sources_;  // owning thread only
};

}  // namespace kestrin
