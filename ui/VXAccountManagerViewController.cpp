/*
 * Controls the account manager sheet. It loads the dialog from its interface file on first use,
 * fills a two-column table from a list of names, and removes the selected account through
 * RememberedAccounts. showAccountManagerSheet calls createSheet, stores the names, reloads the
 * table and opens the sheet window-modal. Selection changes enable Remove; a removal reloads the
 * table and reports any failure in the status label. However the dialog finishes, the sheet is
 * hidden, a notification is posted and sheetDidEnd is emitted. The sheet is kept after closing and
 * reused.
 */
#include "ui/VXAccountManagerViewController.h"

#include "api/RememberedAccounts.h"
#include "oauth/OAToken.h"
#include "oauth/OAToken_KeychainExtensions.h"
#include "platform/BundleIdentifier.h"
#include "platform/Format.h"
#include "platform/HeadlessRun.h"
#include "platform/Keychain.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "settings/VXKestrinPreferences.h"
#include "ui/InterfaceFileLoader.h"

#include <QFont>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>

#include <algorithm>
#include <iostream>

namespace kestrin {

VXAccountManagerViewController::VXAccountManagerViewController(QWidget* window, QObject* parent)
    : QObject(parent), window_(window) {}

// theSheet_ is a QPointer, so it is null when the dialog was already destroyed, for instance with
// its parent window. Otherwise the controller deletes it here, and its model and children go with
// it.
VXAccountManagerViewController::~VXAccountManagerViewController() {
    if (theSheet_) delete theSheet_.data();
}

// Reparenting keeps the sheet's window flags, so it stays a dialog window over the new parent.
void VXAccountManagerViewController::setWindow(QWidget* window) {
    window_ = window;
    if (theSheet_ && theSheet_->parentWidget() != window)
        theSheet_->setParent(window, theSheet_->windowFlags());
}

bool VXAccountManagerViewController::createSheet() {
    if (theSheet_) return true;
    L4_DEBUG("Create account manager sheet");
    // load throws when the file cannot be opened or parsed. Only a file without the expected
    // controls leads to false here.
    QWidget* root = InterfaceFileLoader::load(QString::fromLatin1(kInterfaceName), window_);
    // qobject_cast gives null when the root is not a QDialog. outlet returns null for a null root,
    // so the single check below covers both cases.
    auto* sheet = qobject_cast<QDialog*>(root);
    tableView_ = InterfaceFileLoader::outlet<QTableView>(sheet, "tableView");
    removeButton_ = InterfaceFileLoader::outlet<QPushButton>(sheet, "remove");
    doneButton_ = InterfaceFileLoader::outlet<QPushButton>(sheet, "done");
    statusLabel_ = InterfaceFileLoader::outlet<QLabel>(sheet, "statusLabel");
    // On failure the loaded tree is deleted and every outlet reset. theSheet_ stays null, so a
    // later call tries again from the start.
    if (!sheet || !tableView_ || !removeButton_ || !doneButton_ || !statusLabel_) {
        L4_WARN("The account manager's interface file lacks a control");
        delete root;
        tableView_ = nullptr;
        removeButton_ = doneButton_ = nullptr;
        statusLabel_ = nullptr;
        return false;
    }
    theSheet_ = sheet;
    // The model is parented to the sheet and is deleted with it.
    accountsController_ = new QStandardItemModel(0, 2, sheet);
    accountsController_->setHorizontalHeaderLabels({QString::fromStdString(localized("Account")),
                                                    QString::fromStdString(localized("Status"))});
    tableView_->setModel(accountsController_);
    tableView_->horizontalHeader()->setSectionResizeMode(AccountColumn, QHeaderView::Stretch);
    tableView_->horizontalHeader()->setSectionResizeMode(StatusColumn,
                                                         QHeaderView::ResizeToContents);
    // This must follow setModel, which installs a new selection model on the view.
    connect(tableView_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { updateRemoveButton(); });
    connect(removeButton_, &QPushButton::clicked, this,
            &VXAccountManagerViewController::removeAccount);
    connect(doneButton_, &QPushButton::clicked, this, &VXAccountManagerViewController::done);
    // Escape and the window's close button end the sheet as Done does.
    connect(theSheet_, &QDialog::finished, this,
            &VXAccountManagerViewController::accountManagerSheetDidEnd);
    return true;
}

bool VXAccountManagerViewController::showAccountManagerSheet(
    const std::vector<std::string>& accounts) {
    if (isHeadlessRun()) {
        std::cerr << localized(
                         "Kestrin cannot show its accounts here: list them with "
                         "`kestrin-account list` and remove one with "
                         "`kestrin-account remove NAME`.")
                  << std::endl;
        return false;
    }
    if (!createSheet()) return false;
    accounts_ = accounts;
    reloadTable();
    // An empty text hides the status label, clearing a message left from an earlier showing.
    showStatus(std::string());
    theSheet_->setWindowModality(Qt::WindowModal);
    theSheet_->open();
    return true;
}

void VXAccountManagerViewController::reloadTable() {
    // There is no model before the sheet exists, so this does nothing then.
    if (!accountsController_) return;
    const auto current = VXKestrinPreferences::sharedDefaults()->currentAccountName();
    // Rows are rebuilt from accounts_ each time, so table row i is always accounts_[i];
    // removeAccount relies on this.
    accountsController_->removeRows(0, accountsController_->rowCount());
    for (const auto& name : accounts_) {
        auto* account = new QStandardItem(QString::fromStdString(name));
        auto* status = new QStandardItem();
        // Only the row equal to the current account, if there is one, is bold and marked "In use".
        if (current && *current == name) {
            QFont bold = account->font();
            bold.setBold(true);
            account->setFont(bold);
            status->setText(QString::fromStdString(localized("In use")));
        }
        accountsController_->appendRow({account, status});
    }
    // Clearing the selection and the current index leaves Remove disabled until the user picks a
    // row.
    tableView_->clearSelection();
    tableView_->setCurrentIndex(QModelIndex());
    updateRemoveButton();
}

void VXAccountManagerViewController::updateRemoveButton() {
    if (!removeButton_) return;
    removeButton_->setEnabled(tableView_->selectionModel()->hasSelection());
}

void VXAccountManagerViewController::showStatus(const std::string& text) {
    if (!statusLabel_) return;
    statusLabel_->setText(QString::fromStdString(text));
    statusLabel_->setVisible(!text.empty());
}

void VXAccountManagerViewController::removeAccount() {
    if (!tableView_) return;
    // Only the first selected row is used, so one account is removed even when several are
    // selected.
    const QModelIndexList rows = tableView_->selectionModel()->selectedRows(AccountColumn);
    const int row = rows.isEmpty() ? -1 : rows.first().row();
    L4_INFO("Remove account %d %@", row,
            row >= 0 && row < static_cast<int>(accounts_.size()) ? accounts_[row] : "(none)");
    // No selection (row −1) or a row outside accounts_ is logged above, then nothing happens.
    if (row < 0 || row >= static_cast<int>(accounts_.size())) return;
    // The name is copied because the entry is erased below.
    const std::string name = accounts_[static_cast<size_t>(row)];
    const auto removal = RememberedAccounts::forget(name);
    // The name leaves the list even when forgetting it partly failed; the status label says what
    // went wrong.
    accounts_.erase(accounts_.begin() + row);
    reloadTable();
    // A save failure is reported in preference to a keychain failure, so at most one message
    // shows.
    if (removal.writeFailure) {
        showStatus(format(localized("%@ may come back: the preferences could not be saved (%@)."),
                          name, removal.writeFailure->localizedDescription()));
    } else if (removal.keychainStatus != Keychain::kSuccess) {
        showStatus(format(localized("%@ was removed, but its login could not be deleted from the "
                                    "keychain: %@ It is still stored as \"%@\"."),
                          name, Keychain::statusDescription(removal.keychainStatus),
                          OAToken::keychainServiceName(kKeychainAppName, name)));
    } else {
        // On full success the label is cleared and hidden.
        showStatus(std::string());
    }
}

void VXAccountManagerViewController::done() {
    L4_INFO("Do cancel");
    // done(0) emits finished(0), which reaches accountManagerSheetDidEnd. A hidden sheet is left
    // alone.
    if (theSheet_ && theSheet_->isVisible()) theSheet_->done(0);
}

// Connected to QDialog::finished, so this runs for Done, Escape and the close button alike.
void VXAccountManagerViewController::accountManagerSheetDidEnd(int returnCode) {
    if (theSheet_) theSheet_->hide();
    NotificationCenter::defaultCenter().post(kClosedNotification);
    emit sheetDidEnd(returnCode);
}

}  // namespace kestrin
