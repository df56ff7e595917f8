#pragma once

#include "plugin/Kestrin.h"

namespace kestrin {

// The principal class of the Pro edition: differs from Kestrin only in its identity.
class KestrinPro : public Kestrin {
  public:
    L4_LOGGABLE(KestrinPro, Kestrin)

    static constexpr Identity kIdentity{"KestrinProForAperture", "KestrinPro", true};

    static std::unique_ptr<KestrinPro> initWithAPIManager(ApertureApiManager* apiManager,
                                                          const std::string& bundlePath);

  protected:
    KestrinPro(ApertureApiManager* apiManager, const std::string& bundlePath)
        : Kestrin(apiManager, bundlePath, kIdentity) {}
};

}  // namespace kestrin
