/*
 * Gives each thread a lazily created event loop that serves a mutex-guarded queue of posted tasks
 * and a list of pollable sources. Other threads wake it through a non-blocking eventfd. A turn
 * runs one queued task if there is one. Otherwise it polls the eventfd and every source's
 * descriptors under the nearest deadline, dispatches the sources still registered, and then runs
 * one more task. runUntil repeats turns until a predicate holds or its time limit runs out.
 */
#include "platform/RunLoop.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

namespace kestrin {

std::shared_ptr<RunLoop> RunLoop::currentShared() {
    thread_local std::shared_ptr<RunLoop> loop = std::make_shared<RunLoop>();
    return loop;
}

RunLoop& RunLoop::current() {
    return *currentShared();
}

RunLoop::RunLoop() {
    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

RunLoop::~RunLoop() {
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void RunLoop::post(Task task) {
    {
        std::lock_guard lock(mutex_);
        tasks_.push_back(std::move(task));
    }
    wakeUp();
}

void RunLoop::wakeUp() {
    uint64_t one = 1;
    ssize_t n = ::write(wakeFd_, &one, sizeof one);
    (void)n;  // a full counter already means "awake"
}

void RunLoop::drainWakeFd() {
    uint64_t count;
    // The descriptor is non-blocking, so the first read resets the counter to zero and the next
    // one fails with EAGAIN, which ends the loop.
    while (::read(wakeFd_, &count, sizeof count) > 0) {
    }
}

void RunLoop::addSource(RunLoopSource* source) {
    if (std::find(sources_.begin(), sources_.end(), source) == sources_.end())
        sources_.push_back(source);
}

void RunLoop::removeSource(RunLoopSource* source) {
    sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

bool RunLoop::runOneTask() {
    Task task;
    {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return false;
        task = std::move(tasks_.front());
        tasks_.pop_front();
    }
    task();
    return true;
}

bool RunLoop::runOnce(std::chrono::milliseconds timeout) {
    if (runOneTask()) return true;

    std::vector<pollfd> fds;
    fds.push_back({wakeFd_, POLLIN, 0});
    int timeoutMs = timeout.count() < 0 ? -1 : static_cast<int>(timeout.count());
    std::vector<size_t> starts;
    auto sources = sources_;  // a dispatch may add or remove sources
    for (auto* s : sources) {
        starts.push_back(fds.size());
        int own = -1;
        s->prepare(fds, own);
        // A source can only shorten the wait: with a timeout of 500 ms and a source asking for
        // 200, poll waits 200; with no limit (-1), it takes the source's 200.
        if (own >= 0 && (timeoutMs < 0 || own < timeoutMs)) timeoutMs = own;
    }
    starts.push_back(fds.size());

    int ready = ::poll(fds.data(), fds.size(), timeoutMs);
    bool happened = false;  // a bare wake-up is not an event
    // Index 0 is the wake eventfd, so only readiness on source descriptors counts as an event.
    for (size_t k = 1; ready > 0 && k < fds.size(); ++k) happened |= fds[k].revents != 0;
    if (ready > 0 && (fds[0].revents & POLLIN)) drainWakeFd();
    for (size_t k = 0; k < sources.size(); ++k) {
        // A source that an earlier dispatch in this turn removed from sources_ is not dispatched.
        if (std::find(sources_.begin(), sources_.end(), sources[k]) == sources_.end()) continue;
        sources[k]->dispatch(fds.data() + starts[k], starts[k + 1] - starts[k]);
    }
    return runOneTask() || happened;
}

bool RunLoop::runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (limit.count() < 0) {
            runOnce();
            continue;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Once the deadline has passed, the result is whatever the predicate says now.
        if (left.count() <= 0) return done();
        runOnce(left);
    }
    return true;
}

}  // namespace kestrin
