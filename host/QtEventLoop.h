#pragma once

#include "host/Scheduler.h"
#include "platform/UiThread.h"

namespace kestrin {

// Qt's main thread as the UI thread: tasks are queued onto the application object's thread.
// Create it after the QApplication and destroy it before.
class QtEventLoop : public UiDispatcher, public Scheduler {
  public:
    void post(std::function<void()> task) override;
    void postAfter(std::chrono::milliseconds delay, std::function<void()> task) override;
    bool isUiThread() const override;
    void runPostedTasks() override;
};

}  // namespace kestrin
