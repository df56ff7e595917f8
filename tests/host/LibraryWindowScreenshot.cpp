// Renders the library window on the offscreen platform and saves screenshots, to look at the
// layout without a display:
//
//   library_window_screenshot [folder]           (default: <build>/screenshots)
//   QT_SCALE_FACTOR=2 library_window_screenshot  (the same at 200%; files end in "@2x")
//
// library-empty: a new library; library-import: a project shown while another folder is being
// imported, with a file it could not take; library-project: the project with its thumbnails.

#include "TestPhotos.h"
#include "host/FolderImport.h"
#include "host/LibraryDatabase.h"
#include "host/LibraryImageModel.h"
#include "host/LibraryWindow.h"
#include "host/QtEventLoop.h"
#include "support/QtTestSupport.h"

#include <QApplication>
#include <QDir>
#include <QListView>
#include <QListWidget>

#include <cstdlib>
#include <fstream>
#include <iostream>

using namespace kestrin;

namespace {

void settle(int ms) {
    test::QtTestApplication::runFor(std::chrono::milliseconds(ms));
}

test::TestPhoto photo(int width, int height) {
    test::TestPhoto p;
    p.width = width;
    p.height = height;
    return p;
}

// `settleMs`: time for the event loop to finish painting and decoding first.
bool save(QWidget& window, const QString& folder, const QString& name, int settleMs = 200) {
    settle(settleMs);
    const QString suffix = qApp->devicePixelRatio() > 1.5 ? "@2x" : "";
    const QString path = folder + "/" + name + suffix + ".png";
    if (!window.grab().save(path)) {
        std::cerr << "cannot write " << path.toStdString() << "\n";
        return false;
    }
    std::cout << path.toStdString() << "\n";
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);
    const QString folder =
        argc > 1 ? QString(argv[1]) : QString(KESTRIN_BINARY_DIR) + "/screenshots";
    QDir().mkpath(folder);

    test::ScratchFolder scratch("library-screenshot");
    const std::vector<std::pair<int, int>> sizes = {{600, 400}, {400, 600}, {640, 360}};
    std::filesystem::create_directories(scratch.path / "Iceland");
    for (int i = 0; i < 14; ++i) {
        auto [w, h] = sizes[i % sizes.size()];
        test::writeTestPhoto(
            scratch.path / "Iceland" / ("IMG_" + std::to_string(1000 + i) + ".jpg"), photo(w, h));
    }
    std::filesystem::create_directories(scratch.path / "Norway");
    std::ofstream(scratch.path / "Norway" / "0-notes.txt") << "not a photo";
    for (int i = 0; i < 150; ++i)
        test::writeTestPhoto(scratch.path / "Norway" / ("DSC" + std::to_string(2000 + i) + ".jpg"),
                             photo(1200, 800));

    auto loop = std::make_shared<QtEventLoop>();
    UiThread::setDispatcher(loop);
    std::optional<KError> error;
    auto library = LibraryDatabase::open(scratch.path / "library.sqlite", true, &error);
    if (!library) return 1;
    bool ok = true;
    {
        LibraryWindow window(*library, *loop, [](std::string* problem) {
            *problem = "none here";
            return std::nullopt;
        });
        window.resize(900, 600);
        window.show();
        ok = save(window, folder, "library-empty") && ok;

        bool finished = false;
        QObject::connect(&window, &LibraryWindow::importFinished, [&] { finished = true; });
        window.importFolders({scratch.path / "Iceland"});
        while (!finished) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const int rows = window.imageModel()->rowCount();
        for (int row = 0; row < rows; ++row)
            (void)window.imageModel()->data(window.imageModel()->index(row), Qt::DecorationRole);
        window.imageModel()->waitForThumbnails(60000);
        window.imageGrid()->selectionModel()->select(window.imageModel()->index(1),
                                                     QItemSelectionModel::Select);
        ok = save(window, folder, "library-project") && ok;

        finished = false;
        bool underWay = false;
        QObject::connect(window.folderImport(), &FolderImport::progressed, &window,
                         [&](int done, int total) { underWay = underWay || done > total / 4; });
        window.importFolders({scratch.path / "Norway"});
        while (!underWay && !finished) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        // At once: the import would be over before a repaint's worth of waiting.
        ok = save(window, folder, "library-import", 0) && ok;
        window.folderImport()->stop();
        while (!finished) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    UiThread::setDispatcher(nullptr);
    return ok ? 0 : 1;
}
