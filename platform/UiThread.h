#pragma once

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
};

// A dispatcher whose UI thread is the thread that created it, served by that thread's run loop.
class RunLoopUiDispatcher : public UiDispatcher {
  public:
    RunLoopUiDispatcher();
    void post(std::function<void()> task) override;
    bool isUiThread() const override;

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
};

}  // namespace kestrin
