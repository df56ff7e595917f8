/*
 * Turns widgets off while remembering each one's earlier enabled state, then gives those states
 * back. QPointer entries let restore skip widgets destroyed meanwhile.
 */
#include "plugin/DisabledControls.h"

#include <algorithm>

namespace kestrin {

void DisabledControls::disable(std::initializer_list<QWidget*> controls) {
    for (QWidget* control : controls) {
        if (!control) continue;
        // Only the first disable of a control records it, so a repeat call cannot store "disabled"
        // as the state to restore.
        if (!holds(control)) held_.emplace_back(control, control->isEnabled());
        control->setEnabled(false);
    }
}

void DisabledControls::restore() {
    for (auto& [control, wasEnabled] : held_)
        if (control) control->setEnabled(wasEnabled);
    held_.clear();
}

bool DisabledControls::holds(const QWidget* control) const {
    return std::any_of(held_.begin(), held_.end(),
                       [control](const auto& entry) { return entry.first.data() == control; });
}

}  // namespace kestrin
