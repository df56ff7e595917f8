// Renders the create-gallery sheet and its three create forms and saves screenshots, to look at
// the layout without a display (no service needed: the session's lists are filled in):
//
//   create_gallery_screenshot [--dark] [folder]   (default folder: <build>/screenshots)
//   QT_SCALE_FACTOR=2 create_gallery_screenshot   (the same at 200%; files end in "@2x")

#include "UiTestSupport.h"
#include "ui/VXCreateCategoryController.h"
#include "ui/VXCreateGallerySheetController.h"
#include "ui/VXCreateSharegroupController.h"
#include "ui/VXCreateSubcategoryController.h"
#include "ui/VXTransitionView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QPalette>
#include <QStyleFactory>

using namespace kestrin;

namespace {

// Runs the event loop so the sheet lays itself out before a capture; changes of form get 600 ms.
void settle(int milliseconds = 400) {
    test::QtTestApplication::runFor(std::chrono::milliseconds(milliseconds));
}

// Lists for account 1 filled in directly: Travel (3) holds Europe (31) and Asia (32), each
// pointing back to category 3, while the session's own subcategory list stays empty.
std::shared_ptr<VXSmugmugSession> sampleSession() {
    auto session = std::make_shared<VXSmugmugSession>("Kestrin Tester", "key", 1);
    session->setAccountDetails(std::make_shared<VXSmugMugAccount>(
        Value{{"id", 1}, {"NickName", "kestrintester"}, {"DisplayName", "Kestrin Tester"}}));
    auto travel = std::make_shared<VXSmugMugCategory>("Travel", 3);
    travel->addSubCategory(std::make_shared<VXSmugMugSubCategory>(
        Value{{"id", 31}, {"Name", "Europe"}, {"Category", {{"id", 3}}}}));
    travel->addSubCategory(std::make_shared<VXSmugMugSubCategory>(
        Value{{"id", 32}, {"Name", "Asia"}, {"Category", {{"id", 3}}}}));
    session->setSubCategories({});
    session->setCategories({std::make_shared<VXSmugMugCategory>("Family", 1),
                            std::make_shared<VXSmugMugCategory>("Other", 2), travel});
    session->setThemes({std::make_shared<VXSmugMugTheme>(Value{{"id", 1}, {"Name", "default"}}),
                        std::make_shared<VXSmugMugTheme>(Value{{"id", 2}, {"Name", "Black"}})});
    session->setAlbumTemplates(
        {std::make_shared<VXSmugMugAlbumTemplate>(Value{{"id", 1}, {"Name", "SmugMug Default"}}),
         std::make_shared<VXSmugMugAlbumTemplate>(Value{{"id", 2}, {"Name", "Public Portfolio"}})});
    session->setSharegroups({std::make_shared<VXSmugMugShareGroup>("None", 0),
                             std::make_shared<VXSmugMugShareGroup>("Friends", 5)});
    return session;
}

// Another account with lists of its own, cached as after its first show.
std::shared_ptr<VXSmugmugSession> otherSession() {
    // Its ids (category 7, theme 9, template 8, share group 6) appear nowhere in sampleSession, so
    // any list left from the first account would show in the switched screenshot.
    auto session = std::make_shared<VXSmugmugSession>("Other Person", "other-key", 2);
    session->setAccountDetails(std::make_shared<VXSmugMugAccount>(
        Value{{"id", 2}, {"NickName", "otherperson"}, {"DisplayName", "Other Person"}}));
    session->setSubCategories({});
    session->setCategories({std::make_shared<VXSmugMugCategory>("Weddings", 7)});
    session->setThemes({std::make_shared<VXSmugMugTheme>(Value{{"id", 9}, {"Name", "White"}})});
    session->setAlbumTemplates(
        {std::make_shared<VXSmugMugAlbumTemplate>(Value{{"id", 8}, {"Name", "Studio Proofs"}})});
    session->setSharegroups({std::make_shared<VXSmugMugShareGroup>("None", 0),
                             std::make_shared<VXSmugMugShareGroup>("Couples", 6)});
    return session;
}

bool save(QDialog* sheet, const QString& folder, const QString& name, const QString& suffix) {
    return test::QtTestApplication::saveScreenshot(*sheet,
                                                   QDir(folder).filePath(name + suffix + ".png"));
}

}  // namespace

int main(int argc, char** argv) {
    bool dark = false;
    QString folder = QStringLiteral(KESTRIN_BINARY_DIR "/screenshots");
    // Any argument but --dark is taken as the folder; the last one wins.
    for (int i = 1; i < argc; ++i) {
        if (QString(argv[i]) == "--dark")
            dark = true;
        else
            folder = argv[i];
    }
    // Made before the application, and kept until main returns.
    uitest::ScratchHome home;
    QApplication& app = uitest::application("create_gallery_screenshot");
    // Fusion draws with the application palette set below; disabled text, window text and button
    // text get a separate grey.
    if (dark) {
        app.setStyle(QStyleFactory::create("Fusion"));
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(45, 45, 48));
        palette.setColor(QPalette::WindowText, QColor(230, 230, 230));
        palette.setColor(QPalette::Base, QColor(30, 30, 30));
        palette.setColor(QPalette::AlternateBase, QColor(45, 45, 48));
        palette.setColor(QPalette::Text, QColor(230, 230, 230));
        palette.setColor(QPalette::Button, QColor(60, 60, 64));
        palette.setColor(QPalette::ButtonText, QColor(230, 230, 230));
        palette.setColor(QPalette::Highlight, QColor(42, 130, 218));
        palette.setColor(QPalette::HighlightedText, Qt::white);
        palette.setColor(QPalette::PlaceholderText, QColor(140, 140, 140));
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(120, 120, 120));
        palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(120, 120, 120));
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(120, 120, 120));
        app.setPalette(palette);
    }
    QDir().mkpath(folder);
    // Only a scale factor of exactly "2" gives "@2x"; with --dark the suffix becomes "-dark@2x" or
    // "-dark".
    QString suffix = qEnvironmentVariable("QT_SCALE_FACTOR") == "2" ? "@2x" : "";
    if (dark) suffix = "-dark" + suffix;

    QWidget window;
    window.resize(900, 700);
    window.show();
    // 3 and 31 are Travel and Europe in sampleSession, so the remembered choices name entries that
    // exist there.
    VXKestrinPreferences::sharedDefaults()->setLastCategoryID(3);
    VXKestrinPreferences::sharedDefaults()->setLastSubCategoryID(31);
    VXCreateGallerySheetController controller(&window);
    // Exits with 1 when the sheet cannot be shown; nothing is saved then.
    if (!controller.showSheetForSession(sampleSession())) return 1;
    controller.titleField()->setText("Ring Road 2024");
    controller.niceNameField()->setText("Ring-Road-2024");
    controller.lockBox()->setChecked(true);
    controller.passwordField()->setText("secret");
    settle();
    bool ok = save(controller.sheet(), folder, "create-gallery", suffix);

    // Each create form is filled, captured, then left with showMainView before the next, so every
    // form starts from the main view.
    controller.createCategory();
    controller.categoryController()->nameField()->setText("Expeditions");
    settle(600);
    ok &= save(controller.sheet(), folder, "create-category", suffix);
    controller.showMainView();
    settle(600);

    controller.createSubCategory();
    controller.subcategoryController()->nameField()->setText("Iceland");
    settle(600);
    ok &= save(controller.sheet(), folder, "create-subcategory", suffix);
    controller.showMainView();
    settle(600);

    controller.createSharegroup();
    controller.sharegroupController()->nameField()->setText("Travel Companions");
    // The share group form is captured with its password box ticked.
    controller.sharegroupController()->passwordedBox()->setChecked(true);
    settle(600);
    ok &= save(controller.sheet(), folder, "create-sharegroup", suffix);
    controller.showMainView();
    settle(600);

    // Shown again for another account: only that account's lists.
    controller.doCancel();
    if (!controller.showSheetForSession(otherSession())) return 1;
    controller.titleField()->setText("June Wedding");
    settle();
    ok &= save(controller.sheet(), folder, "create-gallery-switched", suffix);

    // An account whose lists cannot be loaded (nothing listens there): empty menus that say so.
    controller.doCancel();
    ::setenv("KESTRIN_API_HOST", "127.0.0.1:9", 1);
    ::setenv("KESTRIN_SECURE_API_HOST", "127.0.0.1:9", 1);
    // This session is given no lists, so the sheet has to fetch them from the host set above,
    // which fails.
    auto unreachable = std::make_shared<VXSmugmugSession>("Third Person", "third-key", 3);
    if (!controller.showSheetForSession(unreachable)) return 1;
    controller.titleField()->setText("Harbour Lights");
    // Waits at most 100 × 100 ms, about ten seconds, while lists are still loading, then settles
    // once more so the failed state is drawn.
    for (int i = 0; i < 100 && controller.listsLoading() > 0; ++i) settle(100);
    settle();
    ok &= save(controller.sheet(), folder, "create-gallery-lists-failed", suffix);
    // ok collects every save with &=, so one failed picture makes the exit status 1.
    return ok ? 0 : 1;
}
