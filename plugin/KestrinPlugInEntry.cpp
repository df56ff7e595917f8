// The bundle's entry point: creates the principal class the bundle names.

#include "exportapi/ApertureExportInterface.h"
#include "platform/SystemLog.h"
#include "plugin/Kestrin.h"
#include "plugin/KestrinPro.h"

#include <string>

// Exported with C linkage and default visibility, so the symbol keeps its plain name. Ownership of
// the returned object passes to the caller. The caller gets nullptr for an unknown class name, a
// failed initWithAPIManager or an exception.
extern "C" __attribute__((visibility("default"))) kestrin::ApertureExportPlugIn*
ApertureExportPlugInCreate(const char* principalClass, kestrin::ApertureApiManager* apiManager,
                           const char* bundlePath) {
    try {
        // Null C strings become empty strings, which match neither class name and so end in
        // nullptr.
        const std::string name = principalClass ? principalClass : "";
        const std::string bundle = bundlePath ? bundlePath : "";
        if (name == "Kestrin")
            return kestrin::Kestrin::initWithAPIManager(apiManager, bundle).release();
        if (name == "KestrinPro")
            return kestrin::KestrinPro::initWithAPIManager(apiManager, bundle).release();
    } catch (const std::exception& e) {
        // Exceptions stop at the C entry point instead of crossing into the caller, and their
        // message goes to the system log.
        kestrin::SystemLog::write(std::string("An exception occurred loading the plugin ") +
                                  e.what());
    }
    return nullptr;
}
