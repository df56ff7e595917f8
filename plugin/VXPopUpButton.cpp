/*
 * Keeps the button's title in step with the menu it owns. The selection is held through a
 * QPointer, so a deleted action reads as none, and the title falls back to the first item when the
 * selection is gone.
 */
#include "plugin/VXPopUpButton.h"

namespace kestrin {

VXPopUpButton::VXPopUpButton(QWidget* parent) : QPushButton(parent), menu_(new QMenu(this)) {
    setMenu(menu_);
}

void VXPopUpButton::removeAllItems() {
    selected_ = nullptr;
    menu_->clear();
    // clear() deletes only the actions the menu owns; submenus are its children.
    for (QMenu* sub : menu_->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) delete sub;
    setText(QString());
}

QAction* VXPopUpButton::itemAtIndex(int index) const {
    const auto items = menu_->actions();
    if (index < 0 || index >= items.size()) return nullptr;
    return items.at(index);
}

int VXPopUpButton::numberOfItems() const {
    return static_cast<int>(menu_->actions().size());
}

void VXPopUpButton::selectItem(QAction* item) {
    for (QAction* a : menu_->actions()) {
        if (a->isCheckable()) a->setChecked(a == item);
    }
    selected_ = item;
    setText(item ? item->text() : QString());
}

void VXPopUpButton::synchronizeTitleAndSelectedItem() {
    // An action taken out of the menu but not deleted keeps the pointer set; contains() makes it
    // count as gone.
    if (selected_ && menu_->actions().contains(selected_.data())) {
        setText(selected_->text());
        return;
    }
    QAction* first = itemAtIndex(0);
    setText(first ? first->text() : QString());
}

}  // namespace kestrin
