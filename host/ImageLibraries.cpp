#include "host/ImageLibraries.h"

#include <vips/vips.h>
#include <exiv2/exiv2.hpp>

#include <mutex>

namespace kestrin {

namespace {
std::recursive_mutex xmpMutex;

void lockXmp(void* data, bool lock) {
    auto* mutex = static_cast<std::recursive_mutex*>(data);
    if (lock)
        mutex->lock();
    else
        mutex->unlock();
}
}  // namespace

void ImageLibraries::initialize() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::XmpParser::initialize(&lockXmp, &xmpMutex);
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        if (VIPS_INIT("kestrin-host") != 0) vips_error_clear();
        // Every export reads different files: caching their operations only holds them open.
        vips_cache_set_max(0);
        // Damaged files are reported with their reason; libvips' own warnings would repeat it.
        g_log_set_handler(
            "VIPS", G_LOG_LEVEL_WARNING,
            [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {}, nullptr);
    });
}

}  // namespace kestrin
