/*
 * Exercises the threading primitives. RunLoop is tested for posts from other threads run one per
 * runOnce, for wakeUp, and for the time limit of runUntil. OperationQueue is tested for serial
 * order with completion blocks, for operations that finish on their own thread, and for cancelled
 * and throwing bodies. UiThread is tested for invoke, which carries work from a worker onto the
 * run loop of the thread that installed the dispatcher. Every test that runs a loop uses the test
 * thread's current loop.
 */
#include "platform/OperationQueue.h"
#include "platform/RunLoop.h"
#include "platform/UiThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using kestrin::OperationQueue;
using kestrin::RunLoop;

TEST(RunLoop, RunsPostsFromOtherThreadsOneAtATime) {
    RunLoop& loop = RunLoop::current();
    std::vector<int> order;
    std::thread other([&] {
        // Both posts are made and the thread is joined before the loop runs, so the order of the
        // results can only come from the order of posting.
        loop.post([&] { order.push_back(1); });
        loop.post([&] { order.push_back(2); });
    });
    other.join();
    // With a zero wait, runOnce runs the first post only and returns true; the next call runs the
    // second post, and the third call waits 10ms on an empty queue and returns false.
    EXPECT_TRUE(loop.runOnce(0ms));
    EXPECT_EQ(order, std::vector<int>{1});
    EXPECT_TRUE(loop.runOnce(0ms));
    EXPECT_FALSE(loop.runOnce(10ms));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

TEST(RunLoop, WakeUpEndsAWaitAndRunUntilHonoursItsLimit) {
    RunLoop& loop = RunLoop::current();
    std::atomic<bool> flag{false};
    std::thread setter([&] {
        std::this_thread::sleep_for(20ms);
        flag = true;
        // wakeUp ends the loop's wait so that runUntil checks its predicate again; the 5-second
        // bound fails a loop that only noticed much later.
        loop.wakeUp();
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(loop.runUntil([&] { return flag.load(); }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
    setter.join();
    // A predicate that never holds makes runUntil return false once its 20ms limit passes.
    EXPECT_FALSE(loop.runUntil([] { return false; }, 20ms));
}

TEST(OperationQueue, SerialQueueKeepsOrderAndRunsCompletions) {
    OperationQueue queue("UploadQueue", 1);
    std::vector<int> order;
    std::atomic<int> concurrent{0}, maxSeen{0}, completions{0};
    for (int i = 0; i < 5; ++i) {
        auto op = std::make_shared<kestrin::BlockOperation>([&, i] {
            int now = ++concurrent;
            // The load and store together are not one atomic step, but that only matters if bodies
            // overlap, which maxSeen == 1 rules out.
            maxSeen = std::max(maxSeen.load(), now);
            EXPECT_EQ(OperationQueue::current(), &queue);
            std::this_thread::sleep_for(2ms);
            // order is a plain vector written from queue threads, which is sound only while
            // operations run strictly one after another.
            order.push_back(i);
            --concurrent;
        });
        op->setCompletionBlock([&] { ++completions; });
        queue.addOperation(op);
    }
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(maxSeen, 1);
    EXPECT_EQ(completions, 5);
    EXPECT_EQ(queue.operationCount(), 0u);
}

namespace {
// Runs on a thread of its own, like an upload operation, and finishes later.
class OwnThreadOperation : public kestrin::Operation {
  public:
    // start returns at once with the operation executing; the worker marks it finished 10ms later,
    // so the queue has to wait on the finished state and not on start returning.
    void start() override {
        markExecuting();
        worker_ = std::thread([this] {
            std::this_thread::sleep_for(10ms);
            markFinished();
        });
    }
    // Joining here keeps a joinable std::thread from being destroyed, which would call
    // std::terminate.
    ~OwnThreadOperation() override {
        if (worker_.joinable()) worker_.join();
    }

  private:
    std::thread worker_;
};
}  // namespace

TEST(OperationQueue, WaitsForConcurrentOperationsAndSkipsCancelledOnes) {
    OperationQueue queue("q", 1);
    auto first = std::make_shared<OwnThreadOperation>();
    std::atomic<bool> ranSecond{false};
    auto second = std::make_shared<kestrin::BlockOperation>([&] { ranSecond = true; });
    auto third = std::make_shared<kestrin::BlockOperation>([] { throw std::runtime_error("x"); });
    queue.addOperation(first);
    queue.addOperation(second);
    queue.addOperation(third);
    // second is cancelled while first still holds the queue's single slot for its 10ms; it must
    // count as finished without its body running, and third's exception must not stop the queue
    // from finishing it.
    second->cancel();
    queue.waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(first->isFinished());
    EXPECT_TRUE(second->isFinished());
    EXPECT_TRUE(third->isFinished());
    EXPECT_FALSE(ranSecond);
}

TEST(UiThread, PostAndInvokeReachTheUiRunLoop) {
    auto dispatcher = std::make_shared<kestrin::RunLoopUiDispatcher>();
    kestrin::UiThread::setDispatcher(dispatcher);
    EXPECT_TRUE(kestrin::UiThread::isUiThread());
    std::atomic<bool> invoked{false}, onUi{false};
    std::thread worker([&] {
        EXPECT_FALSE(kestrin::UiThread::isUiThread());
        // invoke blocks the worker until the UI loop has run the closure, so invoked is set only
        // after onUi has been written.
        kestrin::UiThread::invoke([&] { onUi = kestrin::UiThread::isUiThread(); });
        invoked = true;
        // An exception thrown by the closure on the UI thread is expected to reach the worker's
        // invoke call.
        EXPECT_THROW(kestrin::UiThread::invoke([] { throw std::runtime_error("boom"); }),
                     std::runtime_error);
    });
    RunLoop::current().runUntil([&] { return invoked.load(); }, 5s);
    // One more loop pass serves the throwing invoke, which the worker issues after setting
    // invoked; without it the join below would wait forever.
    RunLoop::current().runOnce(1s);
    worker.join();
    EXPECT_TRUE(onUi);
    int ran = 0;
    kestrin::UiThread::invoke([&] { ++ran; });  // on the UI thread itself: runs directly
    EXPECT_EQ(ran, 1);
    // Removing the dispatcher keeps it out of later tests in this process.
    kestrin::UiThread::setDispatcher(nullptr);
}
