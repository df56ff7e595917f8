/*
 * Sends each message to the sink set by setSink or, when none is set, to syslog, which is opened
 * once on the first syslog write.
 */
#include "platform/SystemLog.h"

#include <syslog.h>

#include <mutex>

namespace kestrin {

namespace {
std::mutex sinkMutex;
std::function<void(const std::string&)> sinkFn;
}  // namespace

void SystemLog::write(const std::string& message) {
    {
        std::lock_guard lock(sinkMutex);
        if (sinkFn) {
            // The sink runs while sinkMutex is held, so it must not call write or setSink itself.
            sinkFn(message);
            return;
        }
    }
    static std::once_flag opened;
    std::call_once(opened, [] { ::openlog("Kestrin", LOG_PID, LOG_USER); });
    ::syslog(LOG_NOTICE, "%s", message.c_str());
}

void SystemLog::setSink(std::function<void(const std::string&)> sink) {
    std::lock_guard lock(sinkMutex);
    sinkFn = std::move(sink);
}

}  // namespace kestrin
