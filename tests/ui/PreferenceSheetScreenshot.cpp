// Shows the preferences sheet over a stand-in export window and saves a screenshot of every tab,
// to look at the layout. Runs on whatever display Qt finds, so under Xvfb:
//
//   xvfb-run -a preference_sheet_screenshot [folder]                   (default:
//   <build>/screenshots) QT_SCALE_FACTOR=2 xvfb-run -a preference_sheet_screenshot [folder] (files
//   end in "@2x")

#include "UiTestSupport.h"
#include "api/VXSmugMugAccount.h"
#include "ui/VXKestrinPreferenceController.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTabWidget>

#include <iostream>

using namespace kestrin;

namespace {

using test::QtTestApplication;

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    uitest::ScratchHome home;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QStringLiteral(KESTRIN_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    const QString suffix = app.devicePixelRatio() > 1.5 ? QStringLiteral("@2x") : QString();

    auto preferences = VXKestrinPreferences::sharedDefaults();
    preferences->setExcludedKeywords({"private", "draft", "family only"});
    preferences->setIncludedKeywords({"Iceland 2024", "Kestrin"});

    QWidget window;
    window.resize(900, 700);
    window.setWindowTitle(QStringLiteral("Export"));
    window.show();

    VXKestrinPreferenceController controller(&window);
    controller.setResourceDirectory(QStringLiteral(KESTRIN_SOURCE_DIR "/plugin/resources"));
    auto account = std::make_shared<VXSmugMugAccount>(
        Value{{"AccountStatus", "Active"},
              {"AccountType", "Pro"},
              {"FileSizeLimit", 50 * 1048576},
              {"SmugVault", true},
              {"User", {{"id", 7}, {"Name", "Ann Example"}, {"NickName", "annexample"}}}});
    if (!controller.showPreferenceSheetForAccount(account)) {
        std::cerr << "the preferences sheet could not be shown\n";
        return 1;
    }
    QDialog* sheet = controller.sheet();
    QTabWidget* tabs = controller.tabs();
    int failures = 0;
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QtTestApplication::runFor(std::chrono::milliseconds(300));
        const QString name = tabs->widget(i)->objectName().remove(QStringLiteral("Tab"));
        const QString path =
            QDir(folder).filePath(QStringLiteral("preferences-%1%2.png").arg(name, suffix));
        if (!QtTestApplication::saveScreenshot(*sheet, path)) ++failures;
    }
    return failures == 0 ? 0 : 1;
}
