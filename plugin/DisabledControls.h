#pragma once

#include <QPointer>
#include <QWidget>

#include <initializer_list>
#include <utility>
#include <vector>

namespace kestrin {

// Controls taken out of the user's reach for a while: disable() turns them off and remembers how
// each was, restore() gives each its earlier state back. Controls gone meanwhile are skipped.
class DisabledControls {
  public:
    // Controls already held keep the state they had before the first call.
    void disable(std::initializer_list<QWidget*> controls);
    void restore();
    bool holds(const QWidget* control) const;

  private:
    std::vector<std::pair<QPointer<QWidget>, bool>> held_;
};

}  // namespace kestrin
