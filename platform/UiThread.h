#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace kestrin {

class RunLoop;

// How work reaches the UI thread: Qt's main thread in the host, a plain run loop in core tests.
class UiDispatcher {
  public:
    virtual ~UiDispatcher() = default;
    virtual void post(std::function<void()> task) = 0;
    virtual bool isUiThread() const = 0;
    // Runs the tasks posted so far, on the UI thread. For a UI thread that waits for workers
    // which in turn wait for it; a dispatcher that cannot do so leaves it to its event loop.
    virtual void runPostedTasks() {}
};

// A dispatcher whose UI thread is the thread that created it, served by that thread's run loop.
class RunLoopUiDispatcher : public UiDispatcher {
  public:
    RunLoopUiDispatcher();
    void post(std::function<void()> task) override;
    bool isUiThread() const override;
    void runPostedTasks() override;

  private:
    std::shared_ptr<RunLoop> loop_;
    std::thread::id thread_;
};

class UiThread {
  public:
    static void setDispatcher(std::shared_ptr<UiDispatcher> dispatcher);
    static std::shared_ptr<UiDispatcher> dispatcher();

    // Queues the task on the UI thread and returns at once.
    static void post(std::function<void()> task);
    // Runs the task on the UI thread and waits for it (runs it directly on the UI thread).
    // An exception thrown by the task is rethrown here.
    static void invoke(const std::function<void()>& task);
    static bool isUiThread();
    // Calls `finished(slice)`, which waits at most `slice`, until it returns true. On the UI
    // thread the tasks posted to it run in between, so that workers waiting for the UI thread
    // (UiThread::invoke) can finish while it waits for them.
    static void waitServing(const std::function<bool(std::chrono::milliseconds slice)>& finished);
};

}  // namespace kestrin
