// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/PreferenceWriteCheck.h"

namespace kestrin {

namespace {

// The innermost check of this thread.
thread_local PreferenceWriteCheck* innermost = nullptr;

}  // namespace

// Checks form a per-thread stack; each must be destroyed in reverse order of construction, as
// scoped objects are.
PreferenceWriteCheck::PreferenceWriteCheck() : enclosing_(innermost) {
    innermost = this;
}

PreferenceWriteCheck::~PreferenceWriteCheck() {
    innermost = enclosing_;
}

// Each check keeps only its first failure; later ones are dropped.
bool PreferenceWriteCheck::report(const KError& failure) {
    for (PreferenceWriteCheck* check = innermost; check; check = check->enclosing_)
        if (!check->failure_) check->failure_ = failure;
    return innermost != nullptr;
}

}  // namespace kestrin
