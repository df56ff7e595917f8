#include "host/QtEventLoop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QThread>
#include <QTimer>

namespace kestrin {

void QtEventLoop::post(std::function<void()> task) {
    QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
}

void QtEventLoop::postAfter(std::chrono::milliseconds delay, std::function<void()> task) {
    if (isUiThread()) {
        QTimer::singleShot(delay, qApp, std::move(task));
        return;
    }
    // A timer belongs to the thread that starts it: start it on the UI thread.
    post([delay, task = std::move(task)]() mutable {
        QTimer::singleShot(delay, qApp, std::move(task));
    });
}

bool QtEventLoop::isUiThread() const {
    return qApp && QThread::currentThread() == qApp->thread();
}

void QtEventLoop::runPostedTasks() {
    // Only the queued calls of post(): no input, no timers, nothing the user started.
    if (isUiThread()) QCoreApplication::sendPostedEvents(qApp, QEvent::MetaCall);
}

}  // namespace kestrin
