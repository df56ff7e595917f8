#pragma once

#include "host/ExportSession.h"
#include "host/Scheduler.h"
#include "host/TerminalProgressBar.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace kestrin {

// Runs an export with no one at the window: gives the plug-in its window-became-key event, lets
// the event loop turn so it can log in, then asks it to begin every half second until it accepts
// or a minute passes. Progress goes to a terminal bar, problems to the same stream.
class HeadlessExport : public ExportSession::Observer {
  public:
    struct Timing {
        std::chrono::milliseconds beginRetry{500};
        std::chrono::milliseconds beginTimeout{60000};
        std::chrono::milliseconds progressInterval{100};
    };

    HeadlessExport(std::shared_ptr<ExportSession> session, Scheduler& scheduler,
                   TerminalProgressBar& bar, Timing timing);
    ~HeadlessExport() override;

    // Called once the session has closed.
    void setDoneHandler(std::function<void()> handler) { onDone_ = std::move(handler); }

    void start();
    // Ctrl-C: the first asks the plug-in to cancel, a second closes at once.
    void interrupt();

    bool isDone() const { return done_; }
    // 0 when the plug-in finished the export without a problem on the way and without a failed
    // image, else 1.
    int exitStatus() const;

    // "Uploaded 2 of 3 images; 1 failed; 0 unchanged".
    static std::string summary(const ExportOutcome& outcome);

    // Makes SIGINT and SIGTERM call interrupt() on the running export at its next progress
    // reading.
    static void installInterruptHandler();

  private:
    void attemptBegin();
    void tick();
    void exportStateChanged(ExportSession::State state) override;
    void problemReported(const std::string& message) override;
    void sessionClosed() override;

    std::shared_ptr<ExportSession> session_;
    Scheduler& scheduler_;
    TerminalProgressBar& bar_;
    Timing timing_;
    std::chrono::steady_clock::time_point startedAt_;
    std::shared_ptr<HeadlessExport*> self_;  // lets queued tasks see that this object is gone
    std::function<void()> onDone_;
    bool done_ = false;
    bool gaveUp_ = false;
    int interrupts_ = 0;
};

}  // namespace kestrin
