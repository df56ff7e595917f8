#pragma once

#include "logging/Log.h"

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QStandardItemModel;
class QTableView;

namespace kestrin {

// The account manager sheet: the remembered accounts in a table, from which the user removes
// accounts (their records and their logins in the keychain). Closing it, by Done or otherwise,
// posts "AccountManagerNotification" so that the export controller rebuilds its account menu.
class VXAccountManagerViewController : public QObject {
    Q_OBJECT

  public:
    L4_LOGGABLE_ROOT(VXAccountManagerViewController)

    static constexpr const char* kInterfaceName = "AccountManagerSheet";
    static constexpr const char* kClosedNotification = "AccountManagerNotification";
    enum Column { AccountColumn = 0, StatusColumn = 1 };

    explicit VXAccountManagerViewController(QWidget* window = nullptr, QObject* parent = nullptr);
    ~VXAccountManagerViewController() override;

    // Shows the sheet on window() with these names. False when the interface file cannot be
    // loaded, and in a headless run, where the user is told to use kestrin-account instead.
    bool showAccountManagerSheet(const std::vector<std::string>& accounts);
    // Loads the interface file (once); false when it cannot be used.
    bool createSheet();

    QWidget* window() const { return window_; }
    void setWindow(QWidget* window);
    // The names the table shows, in its order.
    const std::vector<std::string>& accounts() const { return accounts_; }

    // Outlets; nullptr until the interface file has been loaded.
    QDialog* sheet() const { return theSheet_; }
    QTableView* tableView() const { return tableView_; }
    QStandardItemModel* accountsController() const { return accountsController_; }
    QPushButton* removeButton() const { return removeButton_; }
    QPushButton* doneButton() const { return doneButton_; }
    QLabel* statusLabel() const { return statusLabel_; }

  public slots:
    // Forgets the selected account; nothing without a selection.
    void removeAccount();
    void done();

  signals:
    void sheetDidEnd(int returnCode);

  private:
    void accountManagerSheetDidEnd(int returnCode);
    void reloadTable();
    void updateRemoveButton();
    void showStatus(const std::string& text);

    QPointer<QWidget> window_;
    std::vector<std::string> accounts_;
    QPointer<QDialog> theSheet_;
    QTableView* tableView_ = nullptr;
    QStandardItemModel* accountsController_ = nullptr;
    QPushButton* removeButton_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    QLabel* statusLabel_ = nullptr;
};

}  // namespace kestrin
