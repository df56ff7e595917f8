// The library window on Qt's offscreen platform: importing through it, the thumbnails, and
// exporting the chosen images with the recording plug-in. Also the command line that opens it.

#include "TestPhotos.h"
#include "host/CommandLine.h"
#include "host/ExportWindow.h"
#include "host/FolderImport.h"
#include "host/Importer.h"
#include "host/LibraryDatabase.h"
#include "host/LibraryExport.h"
#include "host/LibraryImageModel.h"
#include "host/LibraryWindow.h"
#include "host/PlugInFolders.h"
#include "host/QtEventLoop.h"
#include "support/QtUiFixture.h"

#include <gtest/gtest.h>
#include <QAction>
#include <QApplication>
#include <QListView>
#include <QListWidget>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QStackedWidget>

#include <cstdlib>
#include <fstream>

namespace kestrin {
namespace {

const std::filesystem::path kRecorder = KESTRIN_RECORDER_BUNDLE;

class LibraryWindowTest : public test::QtUiFixture {
  protected:
    static void SetUpTestSuite() { startApplication(); }
    static void TearDownTestSuite() { stopApplication(); }

    void SetUp() override {
        loop_ = std::make_shared<QtEventLoop>();
        UiThread::setDispatcher(loop_);
        std::optional<KError> error;
        library_ = LibraryDatabase::open(scratch_.path / "library.sqlite", true, &error);
        ASSERT_TRUE(library_);
        ::setenv("KESTRIN_RECORDER_LOG", (scratch_.path / "calls.log").c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("KESTRIN_RECORDER_LOG");
        UiThread::setDispatcher(nullptr);
    }

    std::unique_ptr<LibraryWindow> makeWindow(std::optional<std::filesystem::path> plugIn) {
        return std::make_unique<LibraryWindow>(*library_, *loop_, [plugIn](std::string* problem) {
            if (!plugIn && problem) *problem = "No plug-in is installed.";
            return plugIn;
        });
    }

    static QStringList projectNames(LibraryWindow& window) {
        QStringList names;
        for (int row = 0; row < window.projectList()->count(); ++row)
            names << window.projectList()->item(row)->text();
        return names;
    }

    test::ScratchFolder scratch_{"library-window"};
    std::shared_ptr<QtEventLoop> loop_;
    std::unique_ptr<LibraryDatabase> library_;
};

// An empty library says how to fill it and offers nothing to export. Importing a folder through
// the window moves a progress bar, lists what it could not take, and shows the new project with
// its thumbnails.
TEST_F(LibraryWindowTest, ImportsAFolderAndShowsItsThumbnails) {
    auto window = makeWindow(std::nullopt);
    window->show();
    auto* pages = window->findChild<QStackedWidget*>();
    ASSERT_TRUE(pages);
    EXPECT_NE(pages->currentWidget(), window->imageGrid()) << "an empty library shows its hint";
    EXPECT_FALSE(window->exportAction()->isEnabled());

    const auto trip = scratch_.path / "Trip";
    std::filesystem::create_directories(trip / "Day 2");
    std::filesystem::create_directories(trip / ".cache");
    for (int i = 0; i < 11; ++i)
        test::writeTestPhoto(trip / ("photo" + std::to_string(i) + ".jpg"), {});
    test::writeTestPhoto(trip / "Day 2" / "later.png", {});
    test::writeTestPhoto(trip / ".cache" / "hidden.jpg", {});
    std::ofstream(trip / "notes.txt") << "not a photo";

    std::vector<std::pair<int, int>> steps;
    QObject::connect(window->folderImport(), &FolderImport::progressed, window.get(),
                     [&](int done, int total) { steps.emplace_back(done, total); });
    bool finished = false;
    QObject::connect(window.get(), &LibraryWindow::importFinished, [&] { finished = true; });
    window->importFolders({trip});
    EXPECT_FALSE(window->importAction()->isEnabled()) << "one import at a time";
    ASSERT_TRUE(waitUntil([&] { return finished; }, 60));

    // 13 files seen (the hidden one is not), handed over a few at a time.
    ASSERT_GE(steps.size(), 2u);
    EXPECT_EQ(steps.front(), std::make_pair(0, 13));
    EXPECT_EQ(steps.back(), std::make_pair(13, 13));
    ASSERT_EQ(window->importProblems().size(), 1);
    EXPECT_TRUE(window->importProblems().front().contains("notes.txt"));
    EXPECT_TRUE(window->importStatus().contains("12 new")) << window->importStatus().toStdString();

    EXPECT_EQ(projectNames(*window), QStringList({"Day 2  (1)", "Trip  (11)"}));
    EXPECT_EQ(window->projectList()->currentItem()->text(), "Trip  (11)")
        << "the imported folder is shown";
    EXPECT_EQ(pages->currentWidget(), window->imageGrid());
    EXPECT_TRUE(window->importAction()->isEnabled());
    EXPECT_TRUE(window->exportAction()->isEnabled());

    LibraryImageModel* model = window->imageModel();
    ASSERT_EQ(model->rowCount(), 11);
    EXPECT_EQ(model->data(model->index(0), Qt::DisplayRole).toString(), "photo0");
    // Every shown thumbnail is decoded off the UI thread and arrives as a real picture.
    for (int row = 0; row < model->rowCount(); ++row)
        (void)model->data(model->index(row), Qt::DecorationRole);
    ASSERT_TRUE(model->waitForThumbnails(60000));
    QPixmap thumbnail = model->data(model->index(3), Qt::DecorationRole).value<QPixmap>();
    ASSERT_FALSE(thumbnail.isNull());
    EXPECT_EQ(thumbnail.toImage().pixelColor(thumbnail.width() / 2, thumbnail.height() / 2).alpha(),
              255)
        << "a decoded picture, not the empty square shown meanwhile";

    // Importing the same folder again changes nothing.
    finished = false;
    window->importFolders({trip});
    ASSERT_TRUE(waitUntil([&] { return finished; }, 60));
    EXPECT_TRUE(window->importStatus().contains("12 unchanged"))
        << window->importStatus().toStdString();
    EXPECT_EQ(library_->images().size(), 12u);
}

// A folder that is gone by the time the import looks is listed with the reason; the import ends.
TEST_F(LibraryWindowTest, ListsAFolderItCannotRead) {
    auto window = makeWindow(std::nullopt);
    bool finished = false;
    QObject::connect(window.get(), &LibraryWindow::importFinished, [&] { finished = true; });
    window->importFolders({scratch_.path / "Gone"});
    EXPECT_TRUE(waitUntil([&] { return finished; }, 60));
    ASSERT_EQ(window->importProblems().size(), 1);
    EXPECT_TRUE(window->importProblems().front().contains("Gone: "))
        << window->importProblems().front().toStdString();
    EXPECT_TRUE(window->importStatus().contains("1 could not be imported"));
    EXPECT_TRUE(library_->images().empty());
}

// Export... opens the export window with the chosen images, or with the whole project when none
// is chosen; one export at a time; what the plug-in writes back reaches the library.
TEST_F(LibraryWindowTest, ExportsTheChosenImagesThroughThePlugIn) {
    std::filesystem::create_directories(scratch_.path / "Walk");
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        test::writeTestPhoto(scratch_.path / "Walk" / name, {});
    Importer(*library_, [](const auto&, const auto&) {}).importPaths({scratch_.path / "Walk"});
    Value config = {{"destination", (scratch_.path / "out").string()},
                    {"customMetadata", {{"uploaded", "yes"}}}};
    ::setenv("KESTRIN_RECORDER_CONFIG", config.dump().c_str(), 1);

    auto window = makeWindow(kRecorder);
    window->show();
    QListView* grid = window->imageGrid();
    grid->selectionModel()->select(window->imageModel()->index(2), QItemSelectionModel::Select);
    grid->selectionModel()->select(window->imageModel()->index(0), QItemSelectionModel::Select);
    window->exportAction()->trigger();
    LibraryExport* current = window->currentExport();
    ASSERT_TRUE(current);
    ASSERT_TRUE(current->window());
    EXPECT_TRUE(current->window()->isVisible());
    EXPECT_FALSE(window->exportAction()->isEnabled()) << "one export at a time";
    // The recording plug-in begins and finishes by itself once asked.
    auto* exportButton = [&]() -> QPushButton* {
        for (auto* b : current->window()->findChildren<QPushButton*>())
            if (b->text() == "Export") return b;
        return nullptr;
    }();
    ASSERT_TRUE(exportButton);
    bool closed = false;
    QObject::connect(current, &LibraryExport::closed, [&] { closed = true; });
    exportButton->click();
    ASSERT_TRUE(waitUntil([&] { return closed; }, 60));
    ::unsetenv("KESTRIN_RECORDER_CONFIG");

    auto images = library_->images();
    ASSERT_EQ(images.size(), 3u);
    std::vector<std::string> written;
    for (const auto& image : images)
        if (image.customMetadata.count("uploaded")) written.push_back(image.metadata.versionName);
    EXPECT_EQ(written, (std::vector<std::string>{"a", "c"})) << "only the chosen images went";
    EXPECT_TRUE(waitUntil([&] { return window->currentExport() == nullptr; }, 60));
    EXPECT_TRUE(window->exportAction()->isEnabled());
}

// Without a plug-in the window says so and stays as it was.
TEST_F(LibraryWindowTest, SaysWhenThereIsNoPlugIn) {
    std::filesystem::create_directories(scratch_.path / "Walk");
    test::writeTestPhoto(scratch_.path / "Walk" / "a.jpg", {});
    Importer(*library_, [](const auto&, const auto&) {}).importPaths({scratch_.path / "Walk"});
    auto window = makeWindow(std::nullopt);
    window->show();
    window->exportAction()->trigger();
    EXPECT_EQ(window->currentExport(), nullptr);
    auto* box = window->findChild<QMessageBox*>();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->informativeText(), "No plug-in is installed.");
}

// The bundles that come with the program are looked for beside it, never in a fixed folder.
TEST(PlugInFoldersTest, AreFoundBesideTheProgram) {
    auto folders = PlugInFolders::besideProgram("/opt/kestrin/bin/kestrin-host");
    EXPECT_EQ(folders, (std::vector<std::filesystem::path>{"/opt/kestrin/lib/kestrin-host/plugins",
                                                           "/opt/kestrin/bundles"}));
}

// Started without a command, as the launcher does, the program opens its window; options that
// belong to a command still need it.
TEST(LibraryCommandLineTest, NoCommandOpensTheWindow) {
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> command;  // nothing: refused
    };
    const Case cases[] = {
        {{}, "window"},
        {{"--library", "/tmp/other.sqlite"}, "window"},
        {{"--project", "Trip"}, std::nullopt},
        {{"--headless"}, std::nullopt},
        {{"window"}, std::nullopt},
        {{"list"}, "list"},
    };
    for (const auto& c : cases) {
        std::string problem;
        auto cl = CommandLine::parse(c.args, &problem);
        std::string shown = c.args.empty() ? "(none)" : c.args.front();
        ASSERT_EQ(cl.has_value(), c.command.has_value()) << shown << ": " << problem;
        if (cl) {
            EXPECT_EQ(cl->command, *c.command) << shown;
        }
    }
}

}  // namespace
}  // namespace kestrin
