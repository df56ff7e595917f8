// The export window on Qt's offscreen platform, driving the recording plug-in.

#include "TestPhotos.h"
#include "host/ExportSession.h"
#include "host/ExportWindow.h"
#include "host/Importer.h"
#include "host/LibraryDatabase.h"
#include "host/QtEventLoop.h"
#include "support/QtUiFixture.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cstdlib>
#include <fstream>

namespace kestrin {
namespace {

// Path to the recording plug-in bundle, taken from a build definition. calls() below reads the
// plug-in's log as one parsed value per line.
const std::filesystem::path kRecorder = KESTRIN_RECORDER_BUNDLE;

class ExportWindowTest : public test::QtUiFixture {
  protected:
    // One application serves the whole suite. It is started before the first test and stopped
    // after the last one.
    static void SetUpTestSuite() { startApplication(); }
    static void TearDownTestSuite() { stopApplication(); }

    // Each test gets a fresh scratch folder and library, holding three photos imported from the
    // folder Walk.
    void SetUp() override {
        folder_ = test::makeScratchFolder("window");
        loop_ = std::make_shared<QtEventLoop>();
        // Work posted to the UI thread runs on this loop. TearDown installs a null dispatcher to
        // remove it again.
        UiThread::setDispatcher(loop_);
        std::optional<KError> error;
        // Passing true lets open create the file. LibraryTest shows that false makes a missing
        // file fail with kMissing instead.
        library_ = LibraryDatabase::open(folder_ / "library.sqlite", true, &error);
        ASSERT_TRUE(library_);
        std::filesystem::create_directories(folder_ / "Walk");
        for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
            test::writeTestPhoto(folder_ / "Walk" / name, {});
        // The problem handler ignores every report, so a failed photo would go unnoticed here.
        Importer(*library_, [](const auto&, const auto&) {}).importPaths({folder_ / "Walk"});
        ::setenv("KESTRIN_RECORDER_LOG", (folder_ / "calls.log").c_str(), 1);
    }

    // Both recorder variables are unset, so a config from one test cannot reach the next. The
    // folder holding calls.log is then removed.
    void TearDown() override {
        ::unsetenv("KESTRIN_RECORDER_LOG");
        ::unsetenv("KESTRIN_RECORDER_CONFIG");
        UiThread::setDispatcher(nullptr);
        std::filesystem::remove_all(folder_);
    }

    // Turns each log entry into its call name, with " N" appended when the entry has an index:
    // call "x" with index 2 becomes "x 2". Entries keep log order, and a log that does not exist
    // yet gives an empty list.
    std::vector<std::string> calls() const {
        std::vector<std::string> out;
        std::ifstream in(folder_ / "calls.log");
        for (std::string line; std::getline(in, line);) {
            Value v = Value::parse(line);
            std::string text = v["call"].get<std::string>();
            if (v.contains("index")) text += " " + std::to_string(v["index"].get<int>());
            out.push_back(text);
        }
        return out;
    }

    // Re-reads the whole log on every call, so waitUntil can poll it while the plug-in is still
    // writing.
    bool called(const std::string& call) const {
        auto seen = calls();
        return std::find(seen.begin(), seen.end(), call) != seen.end();
    }

    // Returns the first push button whose text matches exactly, or nullptr if there is none.
    static QPushButton* button(QWidget& window, const QString& text) {
        for (auto* b : window.findChildren<QPushButton*>())
            if (b->text() == text) return b;
        return nullptr;
    }

    std::filesystem::path folder_;
    std::shared_ptr<QtEventLoop> loop_;
    std::unique_ptr<LibraryDatabase> library_;
};

// The window asks again on each click, shows the plug-in's progress as it reads it, and closes
// once the plug-in has answered the Cancel button.
TEST_F(ExportWindowTest, ExportsShowsProgressAndCancels) {
    // The test expects refuseBegin 1 to turn away only the first export request. It expects finish
    // "never" to keep the plug-in from ending on its own until Cancel is clicked.
    Value config = {
        {"refuseBegin", 1}, {"finish", "never"}, {"destination", (folder_ / "out").string()}};
    ::setenv("KESTRIN_RECORDER_CONFIG", config.dump().c_str(), 1);
    // The session covers every image in the library, which here means the three imported in SetUp.
    auto session = ExportSession::create(library_->images(), library_.get(), *loop_, {});
    bool closed = false;
    {
        // The window is scoped to this block, so the log is read only after the window is gone.
        ExportWindow window(session);
        session->setWindow(&window);
        std::string problem;
        // The plug-in must be loaded before embedSettingsView, because the settings view comes
        // from the loaded plug-in.
        ASSERT_TRUE(session->loadPlugIn(kRecorder, &problem)) << problem;
        window.embedSettingsView(session->settingsView(), session->firstView());
        session->activate();
        QObject::connect(&window, &ExportWindow::exportClosed, [&] { closed = true; });
        window.show();
        window.activateWindow();
        // Confirms the plug-in has seen the window become active before any button is pressed.
        EXPECT_TRUE(waitUntil([&] { return called("windowDidBecomeKey"); }));

        QPushButton* exportButton = button(window, "Export");
        ASSERT_TRUE(exportButton);
        exportButton->click();
        // After the refusal the session is still Idle and the button stays enabled, so the user
        // can ask again. The second click is accepted and disables the button.
        EXPECT_EQ(session->state(), ExportSession::State::Idle) << "the first request is refused";
        EXPECT_TRUE(exportButton->isEnabled());
        exportButton->click();
        EXPECT_FALSE(exportButton->isEnabled());

        EXPECT_TRUE(waitUntil([&] { return called("exportManagerDidFinishExport"); }));
        // The plug-in's last message reaches the window's progress display.
        auto labels = window.findChildren<QLabel*>();
        // The label list is taken once; each poll re-reads the text of those same labels.
        EXPECT_TRUE(waitUntil([&] {
            return std::any_of(labels.begin(), labels.end(),
                               [](QLabel* l) { return l->text() == "Upload complete"; });
        }));
        EXPECT_EQ(window.findChild<QProgressBar*>()->value(),
                  window.findChild<QProgressBar*>()->maximum());
        // Even after exportManagerDidFinishExport is logged, the window stays open.
        EXPECT_FALSE(closed) << "the host waits for the plug-in to finish";

        button(window, "Cancel")->click();
        EXPECT_TRUE(waitUntil([&] { return closed; }));
    }
    auto seq = calls();
    ASSERT_GE(seq.size(), 3u);
    // The cancel query appears third from last and destroyed appears last, with one entry in
    // between. The session ends in state Cancelled.
    EXPECT_EQ(seq[seq.size() - 3], "exportManagerShouldCancelExport");
    EXPECT_EQ(seq.back(), "destroyed");
    EXPECT_EQ(session->state(), ExportSession::State::Cancelled);
}

}  // namespace
}  // namespace kestrin
