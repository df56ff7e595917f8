/*
 * Runs operations on a pool of worker threads that grows on demand. addOperation appends to
 * pending_ and either wakes an idle worker or starts a new one, up to maxConcurrent_. Each worker
 * moves the front operation to running_, calls start(), waits for it to finish, runs its
 * completion block, and signals idleCv_ once both lists are empty. All queue state is kept under
 * mutex_, and each Operation keeps its finished flag and completion block under its own mutex,
 * which the queue reads as a friend.
 */
#include "platform/OperationQueue.h"

#include <algorithm>

namespace kestrin {

namespace {
// Set by each worker thread, so current() can tell which queue that thread serves.
thread_local OperationQueue* tlsCurrentQueue = nullptr;
}

void Operation::start() {
    // A cancelled operation still reaches markFinished, so waiters and the queue are released even
    // though main() never runs.
    if (!isCancelled()) {
        markExecuting();
        main();
    }
    markFinished();
}

bool Operation::isFinished() const {
    std::lock_guard lock(mutex_);
    return finished_;
}

void Operation::setCompletionBlock(std::function<void()> block) {
    std::lock_guard lock(mutex_);
    completion_ = std::move(block);
}

void Operation::markFinished() {
    {
        std::lock_guard lock(mutex_);
        executing_ = false;
        finished_ = true;
    }
    finishedCv_.notify_all();
}

void Operation::waitUntilFinished() {
    std::unique_lock lock(mutex_);
    // The predicate covers a finish that happened before the wait and any spurious wakeup.
    finishedCv_.wait(lock, [&] { return finished_; });
}

OperationQueue::OperationQueue(std::string name, int maxConcurrent)
    : name_(std::move(name)), maxConcurrent_(maxConcurrent) {
    // Zero or negative means the default: hardware_concurrency, which may report 0, raised to at
    // least 2.
    if (maxConcurrent_ <= 0)
        maxConcurrent_ = std::max(2, static_cast<int>(std::thread::hardware_concurrency()));
}

OperationQueue::~OperationQueue() {
    // Cancelling only sets flags. Workers still take the pending operations and call start(),
    // which skips main() for cancelled plain operations, and the threads are joined below.
    cancelAllOperations();
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    workCv_.notify_all();
    for (auto& t : workers_) {
        if (t.get_id() == std::this_thread::get_id())
            t.detach();  // destroyed from one of its own operations
        else
            t.join();
    }
}

OperationQueue* OperationQueue::current() {
    return tlsCurrentQueue;
}

void OperationQueue::addOperation(std::shared_ptr<Operation> operation) {
    if (!operation) return;
    std::lock_guard lock(mutex_);
    pending_.push_back(std::move(operation));
    // A thread starts only when no worker is idle, the pool is under its limit and the queue is
    // not stopping; otherwise one waiting worker is woken. With a limit of 4 and two busy workers,
    // a third thread starts.
    if (idleWorkers_ == 0 && workers_.size() < static_cast<size_t>(maxConcurrent_) && !stopping_)
        workers_.emplace_back([this] { workerLoop(); });
    else
        workCv_.notify_one();
}

std::shared_ptr<Operation> OperationQueue::addOperation(std::function<void()> block) {
    auto op = std::make_shared<BlockOperation>(std::move(block));
    addOperation(op);
    return op;
}

void OperationQueue::cancelAllOperations() {
    std::vector<std::shared_ptr<Operation>> all;
    {
        std::lock_guard lock(mutex_);
        all.assign(pending_.begin(), pending_.end());
        all.insert(all.end(), running_.begin(), running_.end());
    }
    // cancel() runs with mutex_ released.
    for (auto& op : all) op->cancel();
}

void OperationQueue::waitUntilAllOperationsAreFinished() {
    std::unique_lock lock(mutex_);
    idleCv_.wait(lock, [&] { return pending_.empty() && running_.empty(); });
}

bool OperationQueue::waitUntilAllOperationsAreFinished(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    // Returns false when the limit passes with work still waiting or running.
    return idleCv_.wait_for(lock, limit, [&] { return pending_.empty() && running_.empty(); });
}

size_t OperationQueue::operationCount() const {
    std::lock_guard lock(mutex_);
    return pending_.size() + running_.size();
}

void OperationQueue::workerLoop() {
    tlsCurrentQueue = this;
    std::unique_lock lock(mutex_);
    for (;;) {
        // Counted while waiting, so addOperation can wake this worker instead of starting another.
        ++idleWorkers_;
        workCv_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
        --idleWorkers_;
        // Pending work is drained even while stopping; the thread exits only when stopping and
        // nothing is left.
        if (pending_.empty()) return;  // stopping with nothing left
        auto op = pending_.front();
        pending_.pop_front();
        running_.push_back(op);
        lock.unlock();

        // If start() throws, markFinished is called so that waitUntilFinished below cannot block
        // forever.
        try {
            op->start();
        } catch (...) {
            // An operation must never stall the queue.
            op->markFinished();
        }
        // A concurrent operation's start() may return early; the worker blocks here until
        // markFinished, so the operation keeps counting against the limit.
        op->waitUntilFinished();
        std::function<void()> completion;
        {
            std::lock_guard opLock(op->mutex_);
            // Moving the block out runs it at most once, and outside the operation's lock.
            completion = std::move(op->completion_);
        }
        if (completion) {
            try {
                completion();
            } catch (...) {
            }
        }

        lock.lock();
        running_.erase(std::find(running_.begin(), running_.end(), op));
        // Woken waiters recheck both lists under mutex_.
        if (pending_.empty() && running_.empty()) idleCv_.notify_all();
    }
}

}  // namespace kestrin
