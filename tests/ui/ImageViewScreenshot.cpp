// Renders the image settings view with 20 sample images on the offscreen platform and saves
// screenshots, to look at the layout without a display:
//
//   image_view_screenshot [folder]           (default: <build>/screenshots)
//   QT_SCALE_FACTOR=2 image_view_screenshot  (the same at 200%; files end in "@2x")
//
// One picture with a single image selected (uploaded before, replacing), one with several.

#include "SampleImages.h"
#include "UiTestSupport.h"
#include "ui/VXKestrinImageBrowser.h"
#include "ui/VXKestrinImageViewController.h"
#include "ui/VXKestrinThumbnailCache.h"
#include "ui/VXKestrinTokenField.h"
#include "upload/VXSmugMugImageObject.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstdio>
#include <iostream>

using namespace kestrin;

namespace {

// Twenty headlines, one per sample image by index. The loop below reads entries 0 to 19, so there
// must be at least twenty. The long one and the accented ones test how captions fit.
const char* kHeadlines[] = {
    "Harbour at dawn",
    "Black sand beach",
    "Skógafoss",
    "Glacier lagoon with floating ice and a very long caption",
    "Northern lights",
    "Basalt columns",
    "Reykjavik rooftops",
    "Puffins",
    "Moss fields",
    "Geysir",
    "Road to Vík",
    "Church at Búðir",
    "Fjord in the evening",
    "Horses",
    "Lighthouse",
    "Steam vents",
    "Wool sweaters",
    "Crater lake",
    "Blue hour",
    "Waterfall from behind",
};

// Alternates event processing with waits of up to 50 ms on the thumbnail cache, until no
// thumbnails are pending or 10 seconds have passed. The last processEvents lets the final
// thumbnails be painted before the screenshot.
void settle(VXKestrinImageViewController& controller) {
    QElapsedTimer timer;
    timer.start();
    auto* cache = controller.imageBrowser()->thumbnailCache();
    do {
        QCoreApplication::processEvents();
        cache->waitForDone(50);
        QCoreApplication::processEvents();
    } while ((cache->pendingCount() > 0) && timer.elapsed() < 10000);
    QCoreApplication::processEvents();
}

bool save(QWidget& window, const QString& path) {
    return test::QtTestApplication::saveScreenshot(window, path);
}

}  // namespace

// Writes three screenshots into the folder and returns 0 only if all three were saved.
int run(QApplication& app, int argc, char** argv) {
    uitest::ScratchHome home;
    const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1])
                                    : QStringLiteral(KESTRIN_BINARY_DIR "/screenshots");
    QDir().mkpath(folder);
    const QString suffix = app.devicePixelRatio() > 1.5 ? QStringLiteral("@2x") : QString();

    auto prefs = VXKestrinPreferences::sharedDefaults();
    // Stores the headline as the only caption item, so the browser's captions show the kHeadlines
    // texts.
    prefs->setObject(Value("kExportKeyIPTCProperties.Headline"), prefs::kCaptionItems);
    auto session = uitest::sessionFromPreferences();
    auto galleries = uitest::addGalleries(*session);
    VXKestrinKeywordStore::sharedKeywordStore()->addKeywords(
        {"Iceland", "Beach", "beach hut", "Waterfall", "Winter", "Aurora", "Birds"});

    std::vector<std::shared_ptr<VXSmugMugImageObject>> records;
    for (int i = 0; i < 20; ++i) {
        sample::ImageSpec spec;
        spec.versionName = "IMG_" + std::to_string(4100 + i);
        spec.headline = kHeadlines[i];
        // i % 5 == 2 picks images 2, 7, 12 and 17 as portrait, 4000 by 6000. All the others are
        // landscape, 6000 by 4000.
        const bool portrait = i % 5 == 2;
        spec.width = portrait ? 4000 : 6000;
        spec.height = portrait ? 6000 : 4000;
        // Odd indexes get "Winter" and even ones "Summer", next to "Iceland" on every image.
        spec.keywords = {"Iceland", i % 2 ? "Winter" : "Summer"};
        // i % 4 == 1 picks images 1, 5, 9, 13 and 17. Each gets an id, the Iceland gallery and an
        // account, which marks it as uploaded before.
        if (i % 4 == 1) {
            spec.smugMugId = 7310000 + i;
            spec.galleryId = galleries.iceland->albumId();
            spec.account = "Ann";
        }
        records.push_back(sample::record(spec, i, 512));
    }

    QWidget window;
    window.setWindowTitle(QStringLiteral("Export to SmugMug"));
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(16, 16, 16, 16);
    VXKestrinImageViewController controller;
    layout->addWidget(controller.view());
    uitest::fillGalleryMenu(*controller.albumMenu(), *session);
    controller.setupBrowsing();
    controller.setImageDetails(records);
    controller.setSession(session);
    window.resize(960, 560);
    window.show();

    // Index 1 is one of the images marked as uploaded, which gives the single-selection picture
    // with replacing.
    controller.imageBrowser()->setSelectionIndexes({1}, false);
    settle(controller);
    // The result is stored here and each later save is joined as save(...) && ok. The save comes
    // first, so it runs even after an earlier failure.
    bool ok =
        save(window, folder + QStringLiteral("/image-view") + suffix + QStringLiteral(".png"));

    controller.imageBrowser()->setSelectionIndexes({3, 4, 5, 8}, false);
    // Gives the keyword field focus, so the several-image picture shows it being edited.
    controller.keywordField()->lineEdit()->setFocus();
    settle(controller);
    ok = save(window,
              folder + QStringLiteral("/image-view-several") + suffix + QStringLiteral(".png")) &&
         ok;

    // Setting the zoom slider to 100 enlarges the thumbnails for the third picture. settle waits
    // again for any thumbnails this leaves pending.
    controller.zoomSlider()->setValue(100);
    controller.imageBrowser()->setSelectionIndexes({0}, false);
    settle(controller);
    ok = save(window,
              folder + QStringLiteral("/image-view-large") + suffix + QStringLiteral(".png")) &&
         ok;
    window.hide();
    return ok ? 0 : 1;
}

int main(int argc, char** argv) {
    // The application is released only after run returns, so the widgets local to run are
    // destroyed while the application still exists.
    const int status = run(uitest::application("image_view_screenshot"), argc, argv);
    uitest::releaseApplication();
    return status;
}
