#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrin {

// A unit of work for an OperationQueue. A plain operation runs main() on a queue thread; a
// concurrent one overrides start(), manages its own thread and calls markFinished() when done.
class Operation : public std::enable_shared_from_this<Operation> {
  public:
    virtual ~Operation() = default;

    // Default: unless cancelled, mark executing, run main(), then mark finished.
    virtual void start();
    virtual void main() {}
    virtual void cancel() { cancelled_ = true; }

    bool isCancelled() const { return cancelled_; }
    bool isExecuting() const { return executing_; }
    bool isFinished() const;

    // Runs on a queue thread after the operation has finished.
    void setCompletionBlock(std::function<void()> block);
    void waitUntilFinished();

  protected:
    void markExecuting() { executing_ = true; }
    void markFinished();

  private:
    friend class OperationQueue;
    std::atomic<bool> cancelled_{false};
    std::atomic<bool> executing_{false};
    mutable std::mutex mutex_;
    std::condition_variable finishedCv_;
    bool finished_ = false;
    std::function<void()> completion_;
};

class BlockOperation : public Operation {
  public:
    explicit BlockOperation(std::function<void()> block) : block_(std::move(block)) {}
    void main() override {
        if (block_) block_();
    }

  private:
    std::function<void()> block_;
};

// A named queue running at most maxConcurrent operations at once, in order of arrival.
// Destroying the queue cancels what is left and waits for the running operations.
class OperationQueue {
  public:
    static constexpr int kDefaultMaxConcurrent = -1;  // as many as the machine has cores (>= 2)

    explicit OperationQueue(std::string name, int maxConcurrent = kDefaultMaxConcurrent);
    ~OperationQueue();
    OperationQueue(const OperationQueue&) = delete;
    OperationQueue& operator=(const OperationQueue&) = delete;

    const std::string& name() const { return name_; }
    int maxConcurrentOperationCount() const { return maxConcurrent_; }

    void addOperation(std::shared_ptr<Operation> operation);
    std::shared_ptr<Operation> addOperation(std::function<void()> block);
    void cancelAllOperations();
    void waitUntilAllOperationsAreFinished();
    // As above, for at most `limit`; true when every operation has finished.
    bool waitUntilAllOperationsAreFinished(std::chrono::milliseconds limit);
    // Operations waiting or running.
    size_t operationCount() const;

    // The queue whose thread is calling, or nullptr.
    static OperationQueue* current();

  private:
    void workerLoop();

    std::string name_;
    int maxConcurrent_;
    mutable std::mutex mutex_;
    std::condition_variable workCv_;
    std::condition_variable idleCv_;
    std::deque<std::shared_ptr<Operation>> pending_;
    std::vector<std::shared_ptr<Operation>> running_;
    std::vector<std::thread> workers_;
    size_t idleWorkers_ = 0;
    bool stopping_ = false;
};

}  // namespace kestrin
