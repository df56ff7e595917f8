/*
 * Drives an export session from a terminal, with no window, using the Scheduler for all timed
 * work. start records the time, sends the window-became-key event, then queues attemptBegin for
 * the next loop turn and the first tick. attemptBegin retries every beginRetry until the plug-in
 * accepts or beginTimeout passes. tick feeds progress to the terminal bar every progressInterval
 * and turns pending signals into interrupt calls. Queued tasks hold only a weak_ptr to self_, so
 * tasks that outlive the object do nothing.
 */
#include "host/HeadlessExport.h"

#include "platform/Format.h"

#include <atomic>
#include <csignal>

namespace kestrin {

namespace {
// Signals seen since the last tick, shared between the handler and tick.
std::atomic<int> pendingInterrupts{0};

// Only increments an atomic, leaving all real work to tick on the event loop.
extern "C" void onInterruptSignal(int) {
    pendingInterrupts.fetch_add(1);
}
}  // namespace

HeadlessExport::HeadlessExport(std::shared_ptr<ExportSession> session, Scheduler& scheduler,
                               TerminalProgressBar& bar, Timing timing)
    : session_(std::move(session)),
      scheduler_(scheduler),
      bar_(bar),
      timing_(timing),
      self_(std::make_shared<HeadlessExport*>(this)) {
    session_->addObserver(this);
}

HeadlessExport::~HeadlessExport() {
    session_->removeObserver(this);
}

// Empty mask, no flags: replaces any earlier SIGINT and SIGTERM handlers for the whole process.
void HeadlessExport::installInterruptHandler() {
    struct sigaction action {};
    action.sa_handler = &onInterruptSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void HeadlessExport::start() {
    startedAt_ = std::chrono::steady_clock::now();
    session_->windowDidBecomeKey();
    std::weak_ptr<HeadlessExport*> weak = self_;
    // One turn of the event loop for the plug-in to start its login before the first request.
    scheduler_.post([weak] {
        if (auto self = weak.lock()) (*self)->attemptBegin();
    });
    scheduler_.postAfter(timing_.progressInterval, [weak] {
        if (auto self = weak.lock()) (*self)->tick();
    });
}

void HeadlessExport::attemptBegin() {
    // Retrying ends once the session has closed or has left Idle.
    if (session_->isClosed() || session_->state() != ExportSession::State::Idle) return;
    // A true result means the plug-in accepted, so no further attempts are queued.
    if (session_->requestBegin()) return;
    // Checked again because the request itself may have closed the session or changed its state.
    if (session_->isClosed() || session_->state() != ExportSession::State::Idle) return;
    // The timeout counts from start(). With the default of 60000 ms, the alert reads "within 60
    // seconds".
    if (std::chrono::steady_clock::now() - startedAt_ >= timing_.beginTimeout) {
        // Makes exitStatus return 1 even if the session ends up succeeding.
        gaveUp_ = true;
        bar_.alert(format("The plug-in did not begin the export within %d seconds.",
                          static_cast<int>(timing_.beginTimeout.count() / 1000)));
        session_->cancel();
        return;
    }
    std::weak_ptr<HeadlessExport*> weak = self_;
    scheduler_.postAfter(timing_.beginRetry, [weak] {
        if (auto self = weak.lock()) (*self)->attemptBegin();
    });
}

void HeadlessExport::tick() {
    if (done_) return;
    // exchange(0) takes every signal since the last tick: two Ctrl-C presses within one interval
    // give two calls, cancel then forceClose. The loop stops early if one of them closes the
    // session.
    for (int n = pendingInterrupts.exchange(0); n > 0 && !done_; --n) interrupt();
    if (done_) return;
    if (auto progress = session_->readProgress()) bar_.update(*progress);
    std::weak_ptr<HeadlessExport*> weak = self_;
    scheduler_.postAfter(timing_.progressInterval, [weak] {
        if (auto self = weak.lock()) (*self)->tick();
    });
}

void HeadlessExport::interrupt() {
    if (done_) return;
    // Only the first interrupt cancels; every later one forces the session closed.
    if (interrupts_++ == 0) {
        bar_.alert("Cancelling the export (interrupt again to stop at once).");
        session_->cancel();
    } else {
        session_->forceClose();
    }
}

// With adopted 1, the text reads "Uploaded 2 of 3 images; 1 already in the gallery; 1 failed; 0
// unchanged". With adopted 0, the middle part is left out.
std::string HeadlessExport::summary(const ExportOutcome& outcome) {
    const std::string adopted =
        outcome.adopted > 0 ? format("; %d already in the gallery", outcome.adopted) : "";
    return format("Uploaded %d of %d %@%@; %d failed; %d unchanged", outcome.uploaded,
                  outcome.total, outcome.total == 1 ? "image" : "images", adopted, outcome.failed,
                  outcome.unchanged);
}

int HeadlessExport::exitStatus() const {
    return session_->succeeded() && !gaveUp_ ? 0 : 1;
}

void HeadlessExport::exportStateChanged(ExportSession::State state) {
    if (state == ExportSession::State::Exporting) bar_.alert("Export started.");
}

void HeadlessExport::problemReported(const std::string& message) {
    bar_.alert(message);
}

void HeadlessExport::sessionClosed() {
    // Set first, so that tick and interrupt stop acting on a closed session.
    done_ = true;
    bar_.finish();
    if (const auto& outcome = session_->outcome()) bar_.alert(summary(*outcome));
    switch (session_->state()) {
        case ExportSession::State::Finished:
            // A Finished session is sorted by problem count and exit status into clean, with
            // failures, or with one or more problems.
            if (session_->problemCount() == 0 && exitStatus() == 0)
                bar_.alert("Export finished.");
            else if (session_->problemCount() == 0)
                bar_.alert("Export finished with failures.");
            else if (session_->problemCount() == 1)
                bar_.alert("Export finished with 1 problem.");
            else
                bar_.alert(format("Export finished with %d problems.",
                                  static_cast<int>(session_->problemCount())));
            break;
        case ExportSession::State::Cancelled:
            bar_.alert("Export cancelled.");
            break;
        // Every other state at close is reported as a failure.
        default:
            bar_.alert("Export failed.");
            break;
    }
    if (onDone_) onDone_();
}

}  // namespace kestrin
