/*
 * Builds the Pro edition through its protected constructor and returns it only when the base
 * Kestrin construction reports itself valid; otherwise it returns nullptr.
 */
#include "plugin/KestrinPro.h"

namespace kestrin {

std::unique_ptr<KestrinPro> KestrinPro::initWithAPIManager(ApertureApiManager* apiManager,
                                                           const std::string& bundlePath) {
    std::unique_ptr<KestrinPro> plugIn(new KestrinPro(apiManager, bundlePath));
    if (!plugIn->isValid()) return nullptr;
    return plugIn;
}

}  // namespace kestrin
