// Shows the account manager sheet over a stand-in export window and saves screenshots, to look
// at its layout on a real display server:
//
//   xvfb-run -a account_manager_screenshot [folder]           (default: <build>/screenshots)
//   QT_SCALE_FACTOR=2 xvfb-run -a account_manager_screenshot  (200%; files end in "@2x")
//
// One picture with an account selected, one after a login could not be deleted.

#include "oauth/OAToken.h"
#include "platform/BundleIdentifier.h"
#include "settings/VXKestrinAccountPreferences.h"
#include "settings/VXKestrinPreferences.h"
#include "support/QtTestSupport.h"
#include "ui/VXAccountManagerViewController.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTableView>

#include <filesystem>

using namespace kestrin;

namespace {

void settle() {
    test::QtTestApplication::runFor(std::chrono::milliseconds(300));
}

bool save(QWidget& window, const QString& path) {
    return test::QtTestApplication::saveScreenshot(window, path);
}

}  // namespace

int main(int argc, char** argv) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kestrin-sheet-shot-XXXXXX").string();
    const std::filesystem::path root = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("KESTRIN_KEYCHAIN", "file", 1);
    QApplication app(argc, argv);
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QStringLiteral(KESTRIN_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    const QString suffix = app.devicePixelRatio() > 1.5 ? QStringLiteral("@2x") : QString();

    auto preferences = VXKestrinPreferences::sharedDefaults();
    for (const char* name : {"Kestrin Tester", "Family Photos", "Studio Nordlicht"}) {
        VXKestrinAccountPreferences record;
        record.setConnectionKey(std::string("key-") + name);
        preferences->setAccountDetails(record, name);
        OAToken(std::string("key-") + name, "secret")
            .storeInDefaultKeychainWithAppName(kKeychainAppName, name);
    }
    preferences->setCurrentAccountName(std::string("Kestrin Tester"));

    QWidget window;
    window.resize(800, 600);
    window.setWindowTitle("Export");
    window.show();
    VXAccountManagerViewController controller(&window);
    if (!controller.showAccountManagerSheet(preferences->accountNames())) return 1;
    QTableView* table = controller.tableView();
    table->selectionModel()->select(
        table->model()->index(1, 0),
        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    settle();
    bool ok = save(*controller.sheet(), folder + "/account-manager" + suffix + ".png");

    // A login that cannot be deleted: the store is refused while others may read it.
    const auto store = root / "data" / "Kestrin" / "credentials";
    ::chmod(store.c_str(), 0644);
    controller.removeButton()->click();
    ::chmod(store.c_str(), 0600);
    settle();
    ok = save(*controller.sheet(), folder + "/account-manager-keychain-error" + suffix + ".png") &&
         ok;
    controller.doneButton()->click();
    std::filesystem::remove_all(root);
    return ok ? 0 : 1;
}
