// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "platform/KError.h"

#include <filesystem>
#include <string>

class QWidget;

namespace kestrin {

class PreferenceWriteCheck;

// Tells the user, the moment it happens, that a change made in a sheet was not saved: the file,
// why, and what to do. Window-modal over the given widget and not waiting; while one such alert
// is up over it, further failures add none. A headless run writes it to standard error.
class PreferenceWriteAlert {
  public:
    static constexpr const char* kObjectName = "preferenceWriteAlert";

    static std::string message();
    static std::string detail(const KError& failure, const std::filesystem::path& file);
    // Shows the check's failure, if it has one; true when it had.
    static bool showIfFailed(QWidget* over, const PreferenceWriteCheck& check);
    static void show(QWidget* over, const KError& failure);
};

}  // namespace kestrin
