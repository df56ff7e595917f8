// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/KError.h"

#include <optional>

namespace kestrin {

// The preference writes of one action, checked where the action happens: while a check lives,
// every failed write of VXKestrinPreferences on this thread is kept in it (the first failure),
// so the action can tell the user at once. A failure is never kept for a later action: writes
// made outside any check are only logged. Checks nest; a failure reaches every enclosing one.
//
//   PreferenceWriteCheck check;
//   preferences->setLastThemeID(id);
//   if (auto failure = check.failure()) tell(*failure);
class PreferenceWriteCheck {
  public:
    PreferenceWriteCheck();
    ~PreferenceWriteCheck();
    PreferenceWriteCheck(const PreferenceWriteCheck&) = delete;
    PreferenceWriteCheck& operator=(const PreferenceWriteCheck&) = delete;

    // The first write that failed since this check began, if any.
    const std::optional<KError>& failure() const { return failure_; }

    // Called by the preferences when a write fails; false when no check was listening.
    static bool report(const KError& failure);

  private:
    PreferenceWriteCheck* enclosing_;
    std::optional<KError> failure_;
};

}  // namespace kestrin
