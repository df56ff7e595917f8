// The export controller's work on its request queue against the controller's own lifetime: what
// the queue posts to the UI thread after the controller is gone does nothing, and a posted task
// that throws does not take the event loop down.

#include "PluginTestSupport.h"
#include "platform/FileNotices.h"
#include "plugin/AlertPresenter.h"
#include "plugin/VXKestrinBase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kestrin {
namespace {

using test::PluginTestEnvironment;
using namespace std::chrono_literals;

class CountingPresenter : public AlertPresenter {
  public:
    explicit CountingPresenter(bool throws) : throws_(throws) {}
    AlertResponse runModal(const AlertRequest& alert) override {
        titles.push_back(alert.title);
        if (throws_) throw std::runtime_error("the alert cannot be shown");
        return AlertResponse::Default;
    }
    std::vector<std::string> titles;

  private:
    bool throws_;
};

// Counts what reaches the UI thread's queue and passes it on.
class CountingDispatcher : public UiDispatcher {
  public:
    explicit CountingDispatcher(std::shared_ptr<UiDispatcher> next) : next_(std::move(next)) {}
    void post(std::function<void()> task) override {
        ++posted;
        next_->post(std::move(task));
    }
    bool isUiThread() const override { return next_->isUiThread(); }
    std::atomic<int> posted{0};

  private:
    std::shared_ptr<UiDispatcher> next_;
};

class ControllerLifetimeTest : public ::testing::Test {
  protected:
    ControllerLifetimeTest() : env_("lifetime") {
        // Without a login the sheet would open; headless it only says what to run instead.
        ::setenv("KESTRIN_HEADLESS", "1", 1);
        dispatcher_ = std::make_shared<CountingDispatcher>(UiThread::dispatcher());
        UiThread::setDispatcher(dispatcher_);
        FileNotices::take();
    }
    ~ControllerLifetimeTest() override {
        FileNotices::take();
        ::unsetenv("KESTRIN_HEADLESS");
    }

    PluginTestEnvironment env_;
    std::shared_ptr<CountingDispatcher> dispatcher_;
};

TEST_F(ControllerLifetimeTest, TasksPostedForAGoneControllerDoNothing) {
    auto presenter = std::make_shared<CountingPresenter>(false);
    // Each login attempt shows pending file notices from a posted task.
    FileNotices::post("lifetime: the keyword file was damaged");
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        auto controller = std::make_unique<VXKestrinBase>();
        controller->init();
        controller->setAlertPresenter(presenter);
        const std::size_t queued = 4;
        for (std::size_t i = 0; i < queued; ++i) controller->doLogin();
        // At least one attempt has posted its tasks; the others are still queued or running.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (controller->requestQueue()->operationCount() >= queued &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_LT(controller->requestQueue()->operationCount(), queued);
        controller.reset();
    }
    EXPECT_GT(dispatcher_->posted.load(), 0);
    PluginTestEnvironment::runFor(200ms);
    EXPECT_TRUE(presenter->titles.empty());
    EXPECT_EQ(FileNotices::take().size(), 1u) << "a task ran for a controller that is gone";
}

TEST_F(ControllerLifetimeTest, APostedTaskThatThrowsIsCaught) {
    auto presenter = std::make_shared<CountingPresenter>(true);
    FileNotices::post("lifetime: the preferences file was damaged");
    VXKestrinBase controller;
    controller.init();
    controller.setAlertPresenter(presenter);
    controller.doLogin();
    // The alert throws inside a task on the UI thread; the loop goes on turning.
    ASSERT_TRUE(PluginTestEnvironment::runUntil([&] { return !presenter->titles.empty(); }));
    PluginTestEnvironment::runFor(100ms);
    EXPECT_EQ(presenter->titles.size(), 1u);
    EXPECT_EQ(controller.requestQueue()->operationCount(), 0u);
}

}  // namespace
}  // namespace kestrin
