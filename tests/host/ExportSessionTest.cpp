// The export session driving the recording plug-in, loaded from its bundle with dlopen, on a
// plain run loop.

#include "TestPhotos.h"
#include "host/ExportSession.h"
#include "host/HeadlessExport.h"
#include "host/Importer.h"
#include "host/LibraryDatabase.h"
#include "host/RunLoopScheduler.h"
#include "platform/UiThread.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestrin {
namespace {

using namespace std::chrono_literals;

// Path of the recording plug-in bundle that every session in these tests loads.
const std::filesystem::path kRecorder = KESTRIN_RECORDER_BUNDLE;

// Each test gets a scratch folder named after the test, a run-loop UI dispatcher and scheduler,
// and a library holding the three photos imported from Trip. KESTRIN_RECORDER_LOG points at
// calls.log, which the recorder fills with one JSON line per call.
class ExportSessionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = test::makeScratchFolder(
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // The dispatcher is installed before anything can post to the UI thread, and TearDown
        // removes it again.
        UiThread::setDispatcher(std::make_shared<RunLoopUiDispatcher>());
        scheduler_ = std::make_unique<RunLoopScheduler>();
        std::optional<KError> error;
        library_ = LibraryDatabase::open(folder_ / "library.sqlite", true, &error);
        ASSERT_TRUE(library_);
        std::filesystem::create_directories(folder_ / "Trip");
        for (const char* name : {"a.jpg", "b.jpg", "c.png"}) {
            test::TestPhoto photo;
            // Each photo gets its own keyword, so the three images differ in their metadata.
            photo.iptcKeywords = {std::string("keyword-") + name};
            test::writeTestPhoto(folder_ / "Trip" / name, photo);
        }
        // Any import problem becomes a test failure, so setup cannot quietly go on with fewer than
        // three photos.
        Importer importer(*library_, [](const std::filesystem::path& p, const std::string& why) {
            ADD_FAILURE() << p << ": " << why;
        });
        importer.importPaths({folder_ / "Trip"});
        ::setenv("KESTRIN_RECORDER_LOG", (folder_ / "calls.log").c_str(), 1);
    }

    // The session is released first, while the library and dispatcher it was created with still
    // exist. The environment, the dispatcher, the library and the folder follow.
    void TearDown() override {
        session_.reset();
        ::unsetenv("KESTRIN_RECORDER_LOG");
        ::unsetenv("KESTRIN_RECORDER_CONFIG");
        UiThread::setDispatcher(nullptr);
        library_.reset();
        std::filesystem::remove_all(folder_);
    }

    std::filesystem::path out() const { return folder_ / "out"; }

    // The destination is filled in under out() unless the config names one, and the config reaches
    // the recorder as JSON through KESTRIN_RECORDER_CONFIG, set before the plug-in loads. The
    // steps run in the order the opening sequence expects: init, then settingsView, then
    // willBeActivated.
    ExportSession& open(Value config = Value::object()) {
        if (!config.contains("destination")) config["destination"] = out().string();
        ::setenv("KESTRIN_RECORDER_CONFIG", config.dump().c_str(), 1);
        session_ = ExportSession::create(library_->images(), library_.get(), *scheduler_, {});
        // Only the address of window_ is used, and the recorder reports at init that a window is
        // present.
        session_->setWindow(&window_);
        std::string problem;
        EXPECT_TRUE(session_->loadPlugIn(kRecorder, &problem)) << problem;
        session_->settingsView();
        session_->activate();
        return *session_;
    }

    // Opens, shows the window, begins and turns the loop until the session closes.
    ExportSession& exportAll(Value config = Value::object()) {
        ExportSession& session = open(std::move(config));
        // The window becomes key before requestBegin, matching the opening sequence, where
        // windowDidBecomeKey comes before exportManagerShouldBeginExport.
        session.windowDidBecomeKey();
        EXPECT_TRUE(session.requestBegin());
        runToClose();
        return session;
    }

    // The 30-second limit makes an export that never closes fail the test instead of hanging it.
    void runToClose() {
        EXPECT_TRUE(scheduler_->runUntil([&] { return session_->isClosed(); }, 30s));
    }

    // Each log line is parsed as JSON, in the order the lines were written.
    std::vector<Value> calls() const {
        std::vector<Value> out;
        std::ifstream in(folder_ / "calls.log");
        for (std::string line; std::getline(in, line);) out.push_back(Value::parse(line));
        return out;
    }

    // "exportManagerWillExportImageAtIndex 2" for each recorded call.
    std::vector<std::string> sequence() const {
        std::vector<std::string> out;
        for (const auto& c : calls()) {
            std::string text = c["call"].get<std::string>();
            // Progress lines are left out, so the sequence holds only the callbacks whose order is
            // checked.
            if (text == "progress") continue;
            if (c.contains("index")) text += " " + std::to_string(c["index"].get<int>());
            out.push_back(text);
        }
        return out;
    }

    std::filesystem::path folder_;
    std::unique_ptr<RunLoopScheduler> scheduler_;
    std::unique_ptr<LibraryDatabase> library_;
    std::shared_ptr<ExportSession> session_;
    int window_ = 0;
};

// config goes to the recorder, expected is the per-image part between the fixed opening and
// closing calls, and files lists the names expected in out(), sorted.
struct OrderCase {
    const char* name;
    Value config;
    std::vector<std::string> expected;
    std::vector<std::string> files;
};

// With skip [1], image 1 is asked ShouldExport and goes no further. With refuseWrite [1], image 1
// is announced and asked ShouldWrite but gets no DidWrite. In both cases out() holds a.jpg and
// c.jpg, so c.png is written under a .jpg name, and the export still counts as succeeded.
TEST_F(ExportSessionTest, CallbacksComeInTheirOrderAndRefusalsAreHonoured) {
    const std::vector<std::string> opening = {"init",
                                              "settingsView",
                                              "willBeActivated",
                                              "windowDidBecomeKey",
                                              "exportManagerShouldBeginExport",
                                              "destinationPath",
                                              "exportManagerWillBeginExportToPath"};
    const std::vector<std::string> closing = {"exportManagerDidFinishExport", "willBeDeactivated",
                                              "destroyed"};
    const OrderCase cases[] = {
        {"skip",
         {{"skip", {1}}},
         {"exportManagerShouldExportImageAtIndex 0", "exportManagerWillExportImageAtIndex 0",
          "exportManagerShouldWriteImageData 0", "exportManagerDidWriteImageDataToRelativePath 0",
          "exportManagerShouldExportImageAtIndex 1", "exportManagerShouldExportImageAtIndex 2",
          "exportManagerWillExportImageAtIndex 2", "exportManagerShouldWriteImageData 2",
          "exportManagerDidWriteImageDataToRelativePath 2"},
         {"a.jpg", "c.jpg"}},
        {"refuseWrite",
         {{"refuseWrite", {1}}},
         {"exportManagerShouldExportImageAtIndex 0", "exportManagerWillExportImageAtIndex 0",
          "exportManagerShouldWriteImageData 0", "exportManagerDidWriteImageDataToRelativePath 0",
          "exportManagerShouldExportImageAtIndex 1", "exportManagerWillExportImageAtIndex 1",
          "exportManagerShouldWriteImageData 1", "exportManagerShouldExportImageAtIndex 2",
          "exportManagerWillExportImageAtIndex 2", "exportManagerShouldWriteImageData 2",
          "exportManagerDidWriteImageDataToRelativePath 2"},
         {"a.jpg", "c.jpg"}},
    };
    for (const auto& c : cases) {
        // The log and the output are cleared so that each case reads only its own calls and files.
        std::filesystem::remove(folder_ / "calls.log");
        std::filesystem::remove_all(out());
        ExportSession& session = exportAll(c.config);
        std::vector<std::string> expected = opening;
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        expected.insert(expected.end(), closing.begin(), closing.end());
        EXPECT_EQ(sequence(), expected) << c.name;
        EXPECT_TRUE(session.succeeded()) << c.name;

        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::directory_iterator(out()))
            files.push_back(entry.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files) << c.name;
        // Every call must arrive on the UI thread, and each data offered for writing must begin
        // with FFD8 and hold more than 100 bytes. init must see the window, three images with "b"
        // as the second one's version name, and a thumbnail entry of 1 for each image.
        for (const auto& call : calls()) {
            EXPECT_TRUE(call["ui"].get<bool>()) << call.dump();
            if (call["call"] == "exportManagerShouldWriteImageData") {
                EXPECT_EQ(call["head"], "FFD8");
                EXPECT_GT(call["size"].get<int>(), 100);
            }
            if (call["call"] == "init") {
                EXPECT_TRUE(call["window"].get<bool>());
                EXPECT_EQ(call["images"].size(), 3u);
                EXPECT_EQ(call["images"][1]["kExportKeyVersionName"], "b");
                EXPECT_EQ(call["thumbnails"], (Value{1, 1, 1}));
            }
        }
    }
}

// The first export has the recorder store custom metadata while skipping image 2. When the next
// export's init lists the images, image 0 has the given properties plus Written "a.jpg", image 1
// has Written "b.jpg", and image 2 has no custom properties at all.
TEST_F(ExportSessionTest, CustomMetadataIsStoredAndHandedBackInTheNextExport) {
    exportAll({{"customMetadata", {{"SmugMug ID", "5000000000"}, {"SmugMug URL", "http://x/"}}},
               {"skip", {2}}});
    ASSERT_TRUE(session_->succeeded());
    // The finished session is released so that open() starts a new one.
    session_.reset();

    std::filesystem::remove(folder_ / "calls.log");
    open();
    const Value images = calls().front()["images"];
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(
        images[0]["kExportKeyCustomProperties"],
        (Value{{"SmugMug ID", "5000000000"}, {"SmugMug URL", "http://x/"}, {"Written", "a.jpg"}}));
    EXPECT_EQ(images[1]["kExportKeyCustomProperties"]["Written"], "b.jpg");
    EXPECT_FALSE(images[2].contains("kExportKeyCustomProperties"));
    // The second session was opened but never begun, so forceClose ends it.
    session_->forceClose();
}

// The observer cancels when image 1 starts. The plug-in then sees ShouldCancelExport directly
// after WillExport 1, and after that only deactivation and destruction, with no DidFinishExport.
// The session ends Cancelled and not succeeded.
TEST_F(ExportSessionTest, CancellingStopsTheImagesAndClosesTheExport) {
    struct Observer : ExportSession::Observer {
        ExportSession* session = nullptr;
        void imageStarted(std::uint32_t index) override {
            if (index == 1) session->cancel();
        }
    } cancelAtSecond;

    ExportSession& session = open();
    cancelAtSecond.session = &session;
    session.addObserver(&cancelAtSecond);
    ASSERT_TRUE(session.requestBegin());
    runToClose();
    session.removeObserver(&cancelAtSecond);
    auto seq = sequence();
    auto cancelAt = std::find(seq.begin(), seq.end(), "exportManagerShouldCancelExport");
    ASSERT_NE(cancelAt, seq.end());
    EXPECT_EQ(*(cancelAt - 1), "exportManagerWillExportImageAtIndex 1");
    EXPECT_EQ(std::vector<std::string>(cancelAt + 1, seq.end()),
              (std::vector<std::string>{"willBeDeactivated", "destroyed"}));
    EXPECT_EQ(session.state(), ExportSession::State::Cancelled);
    EXPECT_FALSE(session.succeeded());

    // The plug-in may cancel on its own as well.
    std::filesystem::remove(folder_ / "calls.log");
    // The recorder cancels at image 0 by itself, so no data for image 0 is ever offered for
    // writing.
    exportAll({{"cancelAtImage", 0}});
    seq = sequence();
    EXPECT_EQ(std::count(seq.begin(), seq.end(), "exportManagerShouldWriteImageData 0"), 0);
    EXPECT_EQ(session_->state(), ExportSession::State::Cancelled);

    // Before the export began there is nothing to wait for.
    std::filesystem::remove(folder_ / "calls.log");
    // A cancel before requestBegin still closes the session and destroys the plug-in.
    open().cancel();
    runToClose();
    EXPECT_EQ(sequence().back(), "destroyed");
}

// poll reschedules itself every millisecond until the session closes, keeping each progress
// message it reads, and at least one must start with "Exporting image". The log may contain no
// progress or unlockProgress call, while the last line's progressReads shows that reads did
// happen. After closing, readProgress returns nothing.
TEST_F(ExportSessionTest, ProgressIsReadUnderTheLock) {
    ExportSession& session = open();
    std::vector<std::string> messages;
    std::function<void()> poll = [&] {
        if (session.isClosed()) return;
        if (auto progress = session.readProgress(); progress && progress->message)
            messages.push_back(*progress->message);
        scheduler_->postAfter(1ms, poll);
    };
    ASSERT_TRUE(session.requestBegin());
    // Straight after requestBegin the progress message reads "Starting upload".
    auto atStart = session.readProgress();
    ASSERT_TRUE(atStart && atStart->message);
    EXPECT_EQ(*atStart->message, "Starting upload");
    poll();
    runToClose();
    for (const auto& call : calls()) {
        EXPECT_NE(call["call"], "progress") << "read outside the lock: " << call.dump();
        EXPECT_NE(call["call"], "unlockProgress") << call.dump();
    }
    EXPECT_GT(calls().back()["progressReads"].get<int>(), 0);
    EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [](const std::string& m) {
        return m.rfind("Exporting image", 0) == 0;
    }));
    EXPECT_FALSE(session.readProgress()) << "nothing to read once the plug-in is gone";
}

// For each listed callback the recorder is told to throw there. The session must end Failed,
// report exactly one problem that names the callback and contains "told to fail", and still
// destroy the plug-in. readProgress is called before beginning so that the progress case is
// exercised too.
TEST_F(ExportSessionTest, APlugInThatThrowsIsReportedAndTheExportClosed) {
    struct Problems : ExportSession::Observer {
        std::vector<std::string> seen;
        void problemReported(const std::string& m) override { seen.push_back(m); }
    };
    for (const char* callback :
         {"exportManagerShouldBeginExport", "exportManagerWillBeginExportToPath",
          "exportManagerShouldExportImageAtIndex", "exportManagerShouldWriteImageData",
          "exportManagerDidWriteImageDataToRelativePath", "exportManagerDidFinishExport",
          "progress"}) {
        std::filesystem::remove(folder_ / "calls.log");
        ExportSession& session = open({{"throwIn", callback}});
        Problems problems;
        session.addObserver(&problems);
        session.readProgress();
        session.requestBegin();
        runToClose();
        session.removeObserver(&problems);
        EXPECT_EQ(session.state(), ExportSession::State::Failed) << callback;
        EXPECT_FALSE(session.succeeded());
        ASSERT_EQ(problems.seen.size(), 1u) << callback;
        EXPECT_NE(problems.seen[0].find(callback), std::string::npos) << problems.seen[0];
        EXPECT_NE(problems.seen[0].find("told to fail"), std::string::npos) << problems.seen[0];
        EXPECT_EQ(sequence().back(), "destroyed") << callback;
    }
}

TEST_F(ExportSessionTest, AFailedWriteFailsThatImageAndTellsThePlugIn) {
    // Something in the way that cannot be replaced (a link, as to /dev/full, is removed and
    // never written through).
    std::filesystem::create_directories(out() / "b.jpg" / "inside");
    // Image 1 is refused through DidFailToWriteImageAtIndex with a reason containing "cannot
    // write", and the directory in its place is left intact. Image 2 is still written. The export
    // ends Finished with one problem, so it does not count as succeeded.
    ExportSession& session = exportAll();
    auto seq = sequence();
    EXPECT_NE(std::find(seq.begin(), seq.end(), "exportManagerDidFailToWriteImageAtIndex 1"),
              seq.end());
    EXPECT_EQ(std::find(seq.begin(), seq.end(), "exportManagerDidWriteImageDataToRelativePath 1"),
              seq.end());
    EXPECT_NE(std::find(seq.begin(), seq.end(), "exportManagerDidWriteImageDataToRelativePath 2"),
              seq.end());
    for (const auto& call : calls()) {
        if (call["call"] == "exportManagerDidFailToWriteImageAtIndex") {
            EXPECT_NE(call["reason"].get<std::string>().find("cannot write"), std::string::npos);
        }
    }
    EXPECT_TRUE(std::filesystem::is_directory(out() / "b.jpg" / "inside"));
    EXPECT_EQ(session.state(), ExportSession::State::Finished);
    EXPECT_EQ(session.problemCount(), 1u);
    EXPECT_FALSE(session.succeeded());
}

// makeBundle writes an Info.plist and a lib.so that is not a library. Each case fails loadPlugIn
// at a different step (missing bundle, unparsable plist, no CFBundleExecutable, a library that
// does not load), and the problem text names that step.
TEST_F(ExportSessionTest, BundlesThatCannotBeUsedAreReported) {
    auto makeBundle = [&](const std::string& name, const std::string& plist) {
        auto bundle = folder_ / (name + ".bundle");
        std::filesystem::create_directories(bundle);
        std::ofstream(bundle / "Info.plist") << plist;
        std::ofstream(bundle / "lib.so") << "not a library";
        return bundle;
    };
    const std::string plist =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
        "<string>lib.so</string><key>NSPrincipalClass</key><string>X</string></dict></plist>";
    struct Case {
        std::filesystem::path bundle;
        const char* wording;
    };
    const Case cases[] = {
        {folder_ / "nothing.bundle", "no readable Info.plist"},
        {makeBundle("garbled", "<plist><dict><key>"), "not a property list"},
        {makeBundle("noclass", "<plist><dict></dict></plist>"), "no CFBundleExecutable"},
        {makeBundle("notlib", plist), "does not load"},
    };
    for (const auto& c : cases) {
        auto session = ExportSession::create({}, nullptr, *scheduler_, {});
        std::string problem;
        EXPECT_FALSE(session->loadPlugIn(c.bundle, &problem));
        EXPECT_NE(problem.find(c.wording), std::string::npos) << problem;
    }

    ::setenv("KESTRIN_RECORDER_CONFIG", "{\"decline\": true}", 1);
    auto session = ExportSession::create(library_->images(), nullptr, *scheduler_, {});
    std::string problem;
    EXPECT_FALSE(session->loadPlugIn(kRecorder, &problem));
    EXPECT_NE(problem.find("RecordingPlugIn declined to be created"), std::string::npos) << problem;
}

// With refuseBegin 3, the plug-in refuses to begin three times. The driver shows the window first,
// asks four times and exits 0, writing progress and "Export finished." to the terminal. With 1000
// refusals and 150 ms in place of 10 s as Timing's second value, the driver stops asking, exits 1,
// reports that the export did not begin and cancels it.
TEST_F(ExportSessionTest, HeadlessExportAsksAgainUntilThePlugInAccepts) {
    HeadlessExport::Timing quick{20ms, 10s, 5ms};
    {
        ExportSession& session = open({{"refuseBegin", 3}});
        std::ostringstream terminal;
        TerminalProgressBar bar(terminal, false);
        HeadlessExport driver(session_, *scheduler_, bar, quick);
        driver.start();
        runToClose();
        EXPECT_EQ(driver.exitStatus(), 0) << terminal.str();
        auto seq = sequence();
        EXPECT_EQ(std::count(seq.begin(), seq.end(), "exportManagerShouldBeginExport"), 4);
        EXPECT_LT(std::find(seq.begin(), seq.end(), "windowDidBecomeKey"),
                  std::find(seq.begin(), seq.end(), "exportManagerShouldBeginExport"));
        EXPECT_NE(terminal.str().find("Export finished."), std::string::npos) << terminal.str();
        EXPECT_NE(terminal.str().find("Exporting image"), std::string::npos) << terminal.str();
        (void)session;
    }
    {
        std::filesystem::remove(folder_ / "calls.log");
        open({{"refuseBegin", 1000}});
        std::ostringstream terminal;
        TerminalProgressBar bar(terminal, false);
        HeadlessExport driver(session_, *scheduler_, bar, {20ms, 150ms, 5ms});
        driver.start();
        runToClose();
        EXPECT_EQ(driver.exitStatus(), 1);
        EXPECT_NE(terminal.str().find("did not begin the export"), std::string::npos)
            << terminal.str();
        auto seq = sequence();
        EXPECT_NE(std::find(seq.begin(), seq.end(), "exportManagerShouldCancelExport"), seq.end());
    }
}

}  // namespace
}  // namespace kestrin
