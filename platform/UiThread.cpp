/*
 * Keeps one process-wide UiDispatcher behind a mutex and routes work through it. post queues a
 * task, invoke runs one inline on the UI thread or else posts it and blocks on a future, and
 * waitServing lets a waiting UI thread keep running posted tasks. post and invoke throw
 * InternalInconsistency until setDispatcher has been called.
 */
#include "platform/UiThread.h"

#include "platform/InternalInconsistency.h"
#include "platform/RunLoop.h"

#include <future>
#include <mutex>

namespace kestrin {

namespace {
std::mutex dispatcherMutex;
std::shared_ptr<UiDispatcher> currentDispatcher;
}  // namespace

RunLoopUiDispatcher::RunLoopUiDispatcher()
    : loop_(RunLoop::currentShared()), thread_(std::this_thread::get_id()) {}

void RunLoopUiDispatcher::post(std::function<void()> task) {
    loop_->post(std::move(task));
}

bool RunLoopUiDispatcher::isUiThread() const {
    return std::this_thread::get_id() == thread_;
}

void RunLoopUiDispatcher::runPostedTasks() {
    // Bounded: tasks that post tasks must not keep the waiter from looking again.
    for (int turn = 0; turn < 64 && isUiThread(); ++turn)
        if (!loop_->runOnce(std::chrono::milliseconds(0))) break;
}

void UiThread::setDispatcher(std::shared_ptr<UiDispatcher> dispatcher) {
    std::lock_guard lock(dispatcherMutex);
    currentDispatcher = std::move(dispatcher);
}

std::shared_ptr<UiDispatcher> UiThread::dispatcher() {
    std::lock_guard lock(dispatcherMutex);
    // The caller gets its own reference, so a dispatcher replaced in the meantime stays alive for
    // it.
    return currentDispatcher;
}

static std::shared_ptr<UiDispatcher> requireDispatcher() {
    auto d = UiThread::dispatcher();
    if (!d) throw InternalInconsistency("No UI thread dispatcher has been set");
    return d;
}

void UiThread::post(std::function<void()> task) {
    requireDispatcher()->post(std::move(task));
}

void UiThread::invoke(const std::function<void()>& task) {
    auto d = requireDispatcher();
    if (d->isUiThread()) {
        task();
        return;
    }
    // The promise sits behind a shared_ptr because std::function needs a copyable closure and a
    // promise cannot be copied.
    auto done = std::make_shared<std::promise<void>>();
    auto result = done->get_future();
    d->post([task, done] {
        try {
            task();
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    // Blocks until the UI thread has run the task and rethrows whatever it threw; the UI thread
    // must be serving its tasks for this to return.
    result.get();
}

bool UiThread::isUiThread() {
    auto d = dispatcher();
    return d && d->isUiThread();
}

void UiThread::waitServing(const std::function<bool(std::chrono::milliseconds)>& finished) {
    constexpr std::chrono::milliseconds kSlice(10);
    auto d = dispatcher();
    // Off the UI thread, or with no dispatcher, there is nothing to serve, so finished waits in
    // one-second slices.
    if (!d || !d->isUiThread()) {
        while (!finished(std::chrono::milliseconds(1000))) {
        }
        return;
    }
    while (!finished(kSlice)) d->runPostedTasks();
}

}  // namespace kestrin
