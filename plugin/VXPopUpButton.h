#pragma once

#include <QAction>
#include <QMenu>
#include <QPointer>
#include <QPushButton>

namespace kestrin {

// A button that drops down a menu whose first item's title is what the button shows (the pop-up
// form of a menu button). Items may carry submenus, which a combo box cannot.
class VXPopUpButton : public QPushButton {
    Q_OBJECT
  public:
    explicit VXPopUpButton(QWidget* parent = nullptr);

    QMenu* popUpMenu() const { return menu_; }
    // Removes every item (submenus go with their items).
    void removeAllItems();
    QAction* itemAtIndex(int index) const;
    int numberOfItems() const;
    // Shows the item's title on the button and marks it as chosen (others are unmarked).
    void selectItem(QAction* item);
    QAction* selectedItem() const { return selected_; }
    // Shows the first item's title, or nothing when there is none.
    void synchronizeTitleAndSelectedItem();

  private:
    QMenu* menu_;
    QPointer<QAction> selected_;
};

}  // namespace kestrin
