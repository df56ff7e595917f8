// The upload pipeline against kestrin-standin, driven through the upload manager as the export
// controller drives it: outcomes and counters, retries, refusals, replace methods, shrinking,
// cancellation, bad input, desktop notifications, and the blocking upload.
#include "api/VXSmugMugAccount.h"
#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugMugImage.h"
#include "api/VXSmugMugRequestMethodHelper.h"
#include "api/VXSmugmugSession.h"
#include "errors/KestrinErrorDomain.h"
#include "logging/L4BasicConfigurator.h"
#include "logging/L4Level.h"
#include "logging/L4Logger.h"
#include "logging/LoggingTestSupport.h"
#include "platform/FileIo.h"
#include "platform/HttpRequest.h"
#include "platform/NotificationCenter.h"
#include "platform/OperationQueue.h"
#include "platform/RunLoop.h"
#include "platform/URLConnection.h"
#include "platform/UiThread.h"
#include "settings/VXKestrinPreferences.h"
#include "support/PrivateBus.h"
#include "support/ServiceStandin.h"
#include "upload/UploadJournal.h"
#include "upload/VXKestrinGrowlDelegate.h"
#include "upload/VXKestrinUploadHelper.h"
#include "upload/VXKestrinUploadManager.h"
#include "upload/VXSmugMugImageObject.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

using namespace kestrin;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// The small account's limit: the oversized test image must shrink to fit it.
constexpr uint64_t kSmallLimit = 300000;

// Records the pipeline's calls, each of which must arrive on the UI thread (this test's thread).
struct RecordingHelper : VXKestrinUploadHelper {
    // Every progress message in arrival order, skip messages included, since imageSkipped forwards
    // to updateProgress.
    std::vector<std::string> progress;
    std::vector<std::string> skipped;
    // Records handed back for write-back; the tests compare them by pointer with the records they
    // queued.
    std::vector<std::shared_ptr<VXSmugMugImageObject>> written;
    int completions = 0;
    // Set once any callback runs off the UI thread and never cleared; runExport expects it to stay
    // false.
    bool offUiThread = false;

    void updateMetaDataForImage(const std::shared_ptr<VXSmugMugImageObject>& image) override {
        offUiThread |= !UiThread::isUiThread();
        written.push_back(image);
    }
    void uploadComplete() override {
        offUiThread |= !UiThread::isUiThread();
        ++completions;
    }
    void updateProgress(const std::string& message, int64_t) override {
        offUiThread |= !UiThread::isUiThread();
        progress.push_back(message);
    }
    // Checks no thread itself: it forwards to updateProgress, which does, so a skip lands in both
    // skipped and progress.
    void imageSkipped(const std::string& message, int64_t index) override {
        skipped.push_back(message);
        updateProgress(message, index);
    }
    bool saw(const std::string& message) const {
        return std::find(progress.begin(), progress.end(), message) != progress.end();
    }
};

std::string describe(const std::optional<KError>& error) {
    return error ? error->description() : "no error";
}

class UploadPipeline : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        VIPS_INIT("upload-pipeline-test");
        // KESTRIN_TEST_LOG=1 shows the pipeline's log on standard output.
        if (std::getenv("KESTRIN_TEST_LOG"))
            logging::L4BasicConfigurator::basicConfigurator()->configure();
        // The root is a static pointer so SetUpTestSuite can create it and TearDownTestSuite can
        // remove it. The environment then points config, data and keychain into it, so the tests
        // touch nothing outside.
        std::string pattern = (fs::temp_directory_path() / "kestrin-upload-XXXXXX").string();
        root_ = new fs::path(::mkdtemp(pattern.data()));
        ::setenv("XDG_CONFIG_HOME", (*root_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (*root_ / "data-home").c_str(), 1);
        ::setenv("KESTRIN_KEYCHAIN", "file", 1);
        // Quick back-off between attempts; a test that measures the wait sets its own schedule.
        ::setenv("KESTRIN_RETRY_DELAYS", "0.05,0.1", 1);
        // Two accounts: "Kestrin Tester" with two galleries and no size limit, and "Small Tester"
        // limited to kSmallLimit bytes, which the shrinking tests use.
        Value seed = {{"Accounts",
                       {{{"Name", "Kestrin Tester"},
                         {"Albums", {{{"Title", "Paris 2024"}}, {{"Title", "Unfiled"}}}}},
                        {{"Name", "Small Tester"},
                         {"FileSizeLimit", kSmallLimit},
                         {"Albums", {{{"Title", "Small Gallery"}}}}}}}};
        std::ofstream(*root_ / "seed.json") << seed.dump();
        // Started once for the suite with the seed and --auto-approve; tests clear its faults in
        // SetUp rather than restarting it.
        standin_ = new test::ServiceStandin(
            *root_, {"--auto-approve", "--seed", (*root_ / "seed.json").string()});
        // Reports from the queue's thread are dispatched to this thread's run loop, which is why
        // the tests must keep spinning it while they wait.
        UiThread::setDispatcher(std::make_shared<RunLoopUiDispatcher>());
    }
    static void TearDownTestSuite() {
        VXKestrinGrowlDelegate::cleanup();
        UiThread::setDispatcher(nullptr);
        delete standin_;
        fs::remove_all(*root_);
        delete root_;
    }
    void SetUp() override {
        // A fault left by an earlier test that stopped at a failed ASSERT would otherwise apply
        // here.
        standin_->clearFaults();
        // Several tests change the shared preferences, so they are cleaned up before each test.
        VXKestrinPreferences::cleanup();
        session_ = loggedInSession("Kestrin Tester");
        ASSERT_TRUE(session_);
        // Uploads go to the first gallery of the seed, "Paris 2024", as the progress message in
        // the first test shows.
        album_ = session_->albums()->front();
        // Width 1 runs uploads one at a time in queue order; the delay and cancel tests rely on
        // later uploads still waiting.
        uploadQueue_ = std::make_unique<OperationQueue>(VXKestrinUploadManager::kQueueName, 1);
    }
    // As the export controller lets its uploads go: what is left is cancelled, and its reports
    // are served on this thread while the queue's thread is joined.
    void TearDown() override { finishUploads(); }
    void finishUploads() {
        // A test that already reset the queue itself leaves nothing to finish.
        if (!uploadQueue_) return;
        uploadQueue_->cancelAllOperations();
        // Uploads that are left are cancelled first. The wait is then served in slices, so reports
        // the operations post to this thread keep running, which they need in order to finish.
        UiThread::waitServing([this](std::chrono::milliseconds slice) {
            return uploadQueue_->waitUntilAllOperationsAreFinished(slice);
        });
        // Destroying the queue joins its thread.
        uploadQueue_.reset();
    }

    // A session of the account with its details and galleries loaded, as after the login.
    static std::shared_ptr<VXSmugmugSession> loggedInSession(const std::string& account) {
        Value token = standin_->control("POST", "tokens", {{"Account", account}});
        auto session =
            std::make_shared<VXSmugmugSession>(account, token["oauth_token"].get<std::string>(), 1);
        session->setAccessToken(
            std::make_shared<OAToken>(token["oauth_token"].get<std::string>(),
                                      token["oauth_token_secret"].get<std::string>()));
        std::optional<KError> error;
        // checkAccess loads the account details; AFailureInsideTheBodyNeverStallsTheQueue builds a
        // session without this step.
        if (!session->checkAccess(&error)) {
            ADD_FAILURE() << describe(error);
            return nullptr;
        }
        // A login with no galleries counts as a failure, because the fixture reads
        // albums()->front().
        auto albums = VXSmugMugAlbum::albumsForSession(session, &error);
        if (!albums || albums->empty()) {
            ADD_FAILURE() << describe(error);
            return nullptr;
        }
        session->setAlbums(std::move(*albums));
        return session;
    }

    // A JPEG of noise; `quality` from 1 to 100.
    static fs::path jpeg(const std::string& name, int size = 64, int quality = 80) {
        fs::path path = *root_ / "export" / name;
        fs::create_directories(path.parent_path());
        // Noise compresses badly, so the file grows with size and quality; this is what gets
        // Big.jpg over kSmallLimit.
        vips::VImage noise = vips::VImage::gaussnoise(
            size, size, vips::VImage::option()->set("mean", 128)->set("sigma", 50));
        // The noise, its rot90 and its horizontal flip are joined into three 8-bit bands. Only a
        // square image lets the rotated band match, and the callers pass a single side length.
        noise = noise.bandjoin({noise.rot90(), noise.flip(VIPS_DIRECTION_HORIZONTAL)})
                    .cast(VIPS_FORMAT_UCHAR);
        noise.jpegsave(path.c_str(), vips::VImage::option()->set("Q", quality));
        return path;
    }

    // An export record as the controller hands it over: the rendered file, the gallery, the index.
    std::shared_ptr<VXSmugMugImageObject> image(const std::string& versionName,
                                                const fs::path& file, int64_t index,
                                                uint64_t albumId = 0) {
        auto record =
            VXSmugMugImageObject::initWithDetails({{"kExportKeyVersionName", versionName}});
        record->setOriginalIndex(index);
        auto remote = record->smugMugImage();
        remote->setFileName(file.string());
        // An albumId of 0 means the fixture's gallery; any other value is set as given, even one
        // the session does not know.
        remote->setAlbumId(albumId ? albumId : album_->albumId());
        std::error_code ec;
        // The error_code overload leaves the data size unset for a missing file instead of
        // throwing.
        auto size = fs::file_size(file, ec);
        if (!ec) record->setImageDataSize(static_cast<int64_t>(size));
        return record;
    }

    // Runs the UI thread until `done`; the queue's own state changes wake nobody, so look often.
    static bool runUiUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        // The deadline is on the steady clock, so changes to the wall clock cannot stretch or cut
        // it.
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            // Each turn waits at most 20 ms, so done is checked again even when no event wakes the
            // loop.
            RunLoop::current().runOnce(20ms);
        }
        return true;
    }

    // Queues the images and runs the UI thread until the helper heard the end of the export and
    // the queue is empty; a second completion would follow right behind the first.
    [[nodiscard]] bool runExport(const std::shared_ptr<VXKestrinUploadManager>& manager,
                                 RecordingHelper& helper,
                                 const std::vector<std::shared_ptr<VXSmugMugImageObject>>& images) {
        manager->setHelper(&helper);
        for (const auto& record : images) manager->uploadImage(record);
        const bool done = runUiUntil(
            [&] { return helper.completions > 0 && manager->pendingOperationCount() == 0; }, 120s);
        // Runs the loop 300 ms longer, so a second completion that follows closely is recorded and
        // caught by completions checks.
        runUiUntil([] { return false; }, 300ms);
        // The helper belongs to the caller's scope and is detached before it can go.
        manager->setHelper(nullptr);
        EXPECT_FALSE(helper.offUiThread);
        return done;
    }

    // The uploads (PUT requests) and API methods the stand-in saw since `since`.
    // A broken-off request is recorded once the stand-in has noticed: wait for `expected`.
    // `ignore`: an upload of an earlier test that the stand-in answers late.
    static std::vector<Value> puts(uint64_t since, size_t expected = 0,
                                   const std::string& ignore = "") {
        std::vector<Value> out;
        // Polls every 20 ms for up to 10 s until expected PUTs are recorded; with expected 0 it
        // returns after one pass.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        do {
            out.clear();
            // PUTs to /_standin/discard and to the ignored path are left out of the count.
            for (const auto& request : standin_->requests(since))
                if (request["http_method"] == "PUT" && request["path"] != "/_standin/discard" &&
                    request["path"] != ignore)
                    out.push_back(request);
            if (out.size() >= expected) break;
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return out;
    }
    // "smugmug.images.changeSettings" of an API call's target; empty for anything else.
    static std::string apiMethod(const Value& request) {
        // For example "/services/api/?method=smugmug.images.get&ImageID=1" gives
        // "smugmug.images.get". rfind at 0 tests the prefix, and 7 is the length of "method=".
        const std::string target = request["target"];
        auto at = target.find("method=");
        if (at == std::string::npos || target.rfind("/services/api/", 0) != 0) return "";
        auto end = target.find('&', at);
        // With no '&' the count is npos and substr takes the rest; otherwise the count is end
        // minus the start of the name.
        return target.substr(at + 7, end == std::string::npos ? end : end - at - 7);
    }
    static Value storedImage(uint64_t id) {
        Value state = standin_->control("GET", "state");
        for (const auto& account : state["Accounts"])
            for (const auto& image : account["Images"])
                if (image["id"] == id) return image;
        return Value();
    }

    // Created in SetUpTestSuite and freed in TearDownTestSuite.
    static fs::path* root_;
    static test::ServiceStandin* standin_;
    std::shared_ptr<VXSmugmugSession> session_;
    std::shared_ptr<VXSmugMugAlbum> album_;
    // The uploads' owner: outlives every manager of the test.
    std::unique_ptr<OperationQueue> uploadQueue_;
};

fs::path* UploadPipeline::root_ = nullptr;
test::ServiceStandin* UploadPipeline::standin_ = nullptr;

// Collects the lines one class logs while alive.
class LogCapture {
  public:
    // Raises the named logger to debug and adds a recorder; the destructor removes the recorder,
    // so lines from later tests are not collected.
    explicit LogCapture(const std::string& logger)
        : logger_(logging::L4Logger::loggerForName(logger)),
          recorder_(std::make_shared<logging::test::RecordingAppender>()) {
        logger_->setLevel(logging::L4Level::debug());
        logger_->addAppender(recorder_);
    }
    ~LogCapture() { logger_->removeAppender(recorder_); }
    int count(const std::string& prefix) const {
        int n = 0;
        // rfind at 0 counts only messages that start with prefix.
        for (const auto& message : recorder_->messages()) n += message.rfind(prefix, 0) == 0;
        return n;
    }

  private:
    logging::L4Logger* logger_;
    std::shared_ptr<logging::test::RecordingAppender> recorder_;
};

}  // namespace

TEST_F(UploadPipeline, SucceededFailedSkippedAndRejectedImagesCompleteOnce) {
    // A succeeds, B is refused, C is skipped as unchanged, and D fails before it is queued.
    auto a = image("A.jpg", jpeg("A.jpg"), 0);
    auto b = image("B", jpeg("B.jpg"), 1);
    // C was uploaded before and has not changed: skipped without a request.
    auto c = image("C", jpeg("C.jpg"), 2);
    c->smugMugImage()->setImageId(4242);
    c->setReplaceExisting(true);
    // Setting the current digest to the new file's own digest makes the content count as
    // unchanged.
    c->setCurrentMD5Sum(c->smugMugImage()->md5Sum());
    // D names a gallery the session does not know.
    auto d = image("D", jpeg("D.jpg"), 3, 987654);
    // Every upload of B is refused with a service message, and no attempt succeeds.
    standin_->fault({{"match", "upload"},
                     {"file", "B.jpeg"},
                     {"stat", {{"code", 5}, {"message", "system error"}}},
                     {"times", "always"}});

    // Only requests after this sequence number count, which leaves out those of earlier tests.
    const uint64_t before = standin_->lastSequence();
    auto manager = VXKestrinUploadManager::initWithTotalNumberOfImages(4, session_, *uploadQueue_);
    RecordingHelper helper;
    ASSERT_TRUE(runExport(manager, helper, {a, b, c, d})) << "the export did not complete";

    EXPECT_EQ(helper.completions, 1);
    // All four count as uploads, including C's skip and D's failure before queueing.
    EXPECT_EQ(manager->uploadCount(), 4);
    // The two errors are D's and B's.
    EXPECT_EQ(manager->errorCount(), 2);
    EXPECT_EQ(manager->skipCount(), 1);
    EXPECT_EQ(manager->successCount(), 1);
    // A was written back with the service's identifiers.
    ASSERT_EQ(helper.written.size(), 1u);
    EXPECT_EQ(helper.written[0], a);
    EXPECT_NE(a->smugMugImage()->imageId(), 0u);
    EXPECT_TRUE(a->smugMugImage()->key());
    EXPECT_TRUE(a->smugMugImage()->url());
    EXPECT_EQ(storedImage(a->smugMugImage()->imageId())["MD5Sum"], a->smugMugImage()->md5Sum());
    // The bytes are let go after the upload (with the file gone, none are left to hand out);
    // the digest stays for the write-back.
    const auto digest = a->smugMugImage()->md5Sum();
    // With the file deleted, a null imageData shows that the bytes were not kept in memory.
    fs::remove(a->smugMugImage()->fileName().value());
    EXPECT_EQ(a->smugMugImage()->imageData(), nullptr);
    EXPECT_EQ(a->smugMugImage()->md5Sum(), digest);
    EXPECT_TRUE(digest);
    // B's refusal is not retried; C sends nothing; D never reaches the queue.
    auto sent = puts(before, 2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["path"], "/A.jpg");
    EXPECT_EQ(sent[1]["path"], "/B.jpg");
    auto errors = manager->errorList()->errors();
    ASSERT_EQ(errors.size(), 2u);
    // D's error comes first, as it is reported before any upload runs.
    EXPECT_EQ(errors[0]->error().code, KestrinErrorAlbumNotFound);
    EXPECT_EQ(errors[0]->errorMessage(), "The destination album details were not found.");
    EXPECT_EQ(errors[0]->imageDetails(), d);
    EXPECT_EQ(errors[1]->error().code, KestrinErrorUpload);
    EXPECT_EQ(errors[1]->error().userInfo[KestrinSmugMugErrorMessage], "system error");
    EXPECT_EQ(errors[1]->errorMessage(),
              "SmugMug request to upload an image failed. (system error)");
    EXPECT_EQ(errors[1]->imageDetails(), b);

    EXPECT_TRUE(helper.saw("Uploading 1 of 4 (0.00 Mb), A.jpg to Paris 2024 on SmugMug"))
        << ::testing::PrintToString(helper.progress);
    EXPECT_TRUE(helper.saw("Skipping 3 of 4, C is unchanged"));
    // The skip is reported as the image being done, not as a stage of an upload.
    EXPECT_EQ(helper.skipped, std::vector<std::string>{"Skipping 3 of 4, C is unchanged"});
}

TEST_F(UploadPipeline, AnImageThatNeverArrivesFailsInsteadOfBeingAwaited) {
    auto a = image("Arrived A", jpeg("ArrivedA.jpg"), 0);
    auto b = image("Arrived B", jpeg("ArrivedB.jpg"), 1);
    auto missing = image("Missing", jpeg("Missing.jpg"), 2);
    auto manager = VXKestrinUploadManager::initWithTotalNumberOfImages(3, session_, *uploadQueue_);
    RecordingHelper helper;
    manager->setHelper(&helper);
    manager->uploadImage(a);
    // Reports an image that will never be queued; the export must end after A and B instead of
    // waiting for a third upload.
    manager->imageFailed(missing, KError(KestrinErrorDomain, KestrinErrorRequestFailed,
                                         {{kLocalizedDescriptionKey, "Missing was not exported"}}));
    manager->uploadImage(b);
    ASSERT_TRUE(runUiUntil(
        [&] { return helper.completions > 0 && manager->pendingOperationCount() == 0; }, 120s))
        << "the export waited for the image that never came";
    runUiUntil([] { return false; }, 300ms);
    manager->setHelper(nullptr);
    EXPECT_EQ(helper.completions, 1);
    // The failed image counts toward uploadCount, so all three are accounted for.
    EXPECT_EQ(manager->uploadCount(), 3);
    EXPECT_EQ(manager->errorCount(), 1);
    EXPECT_EQ(manager->successCount(), 2);
    EXPECT_TRUE(manager->allReported());
    auto errors = manager->errorList()->errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->imageDetails(), missing);
    EXPECT_EQ(errors[0]->errorMessage(), "Missing was not exported");
}

TEST_F(UploadPipeline, AnAccountThatNamesNoLimitTakesImagesOfAnySize) {
    // The account's answer had no "FileSizeLimit".
    session_->setAccountDetails(std::make_shared<VXSmugMugAccount>(
        Value{{"NickName", "kestrintester"}, {"AccountStatus", "Active"}}));
    auto preferences = VXKestrinPreferences::sharedDefaults();
    // With resizing off, the upload succeeds only if the missing limit lets any size through.
    preferences->setShouldResizeLargeImages(false);
    // 256 pixels at quality 95 makes a larger file than the default 64-pixel one.
    auto record = image("NoLimit", jpeg("NoLimit.jpg", 256, 95), 0);
    const uint64_t before = standin_->lastSequence();
    auto manager = VXKestrinUploadManager::initWithTotalNumberOfImages(1, session_, *uploadQueue_);
    RecordingHelper helper;
    ASSERT_TRUE(runExport(manager, helper, {record})) << "the export did not complete";
    EXPECT_EQ(manager->errorCount(), 0) << (manager->errorList()->numberOfErrors()
                                                ? manager->errorList()->errors()[0]->errorMessage()
                                                : "");
    EXPECT_EQ(puts(before, 1).size(), 1u);
    EXPECT_NE(record->smugMugImage()->imageId(), 0u);
    preferences->setShouldResizeLargeImages(true);
}

TEST_F(UploadPipeline, AnUploadTheServiceTookBeforeTheCancelIsWrittenBack) {
    auto base = image("Kept", jpeg("Kept.jpg"), 0);
    {
        auto manager =
            VXKestrinUploadManager::initWithTotalNumberOfImages(1, session_, *uploadQueue_);
        RecordingHelper helper;
        // The first export stores the base image and gives it an id to replace.
        ASSERT_TRUE(runExport(manager, helper, {base})) << "the export did not complete";
    }
    const uint64_t id = base->smugMugImage()->imageId();
    ASSERT_NE(id, 0u);
    // A replacement whose caption update follows its upload: the cancel comes in between, once
    // the service has taken the new data.
    auto record = image("Kept", jpeg("KeptAgain.jpg", 80), 0);
    record->smugMugImage()->setImageId(id);
    record->setReplaceExisting(true);
    // Method 1 uploads and then updates caption and keywords, as the cases of
    // ReplaceMethodsSendWhatTheyPromise show.
    record->setUpdateMethodOnReplace(1);
    // 32 zeros differ from the real digest, so the content counts as changed and is uploaded.
    record->setCurrentMD5Sum(std::string(32, '0'));
    auto manager = VXKestrinUploadManager::initWithTotalNumberOfImages(1, session_, *uploadQueue_);
    struct CancellingHelper : RecordingHelper {
        VXKestrinUploadManager* manager = nullptr;
        void updateProgress(const std::string& message, int64_t index) override {
            RecordingHelper::updateProgress(message, index);
            // The caption update is announced after the upload was answered, so the cancel falls
            // between the two steps.
            if (message == "Updating caption and keywords") manager->cancel();
        }
    } helper;
    helper.manager = manager.get();
    ASSERT_TRUE(runExport(manager, helper, {record})) << "the export did not complete";
    ASSERT_TRUE(manager->cancelled()) << ::testing::PrintToString(helper.progress);
    // A cancel counts as no error.
    EXPECT_EQ(manager->errorCount(), 0);
    ASSERT_EQ(helper.written.size(), 1u);
    EXPECT_EQ(helper.written[0], record);
    // The stored copy carries the new digest, so the data the service took was kept and written
    // back.
    EXPECT_EQ(storedImage(id)["MD5Sum"], record->smugMugImage()->md5Sum());
}

TEST_F(UploadPipeline, AnImageQueuedAfterTheCancelIsNotUploaded) {
    auto manager = VXKestrinUploadManager::initWithTotalNumberOfImages(2, session_, *uploadQueue_);
    RecordingHelper helper;
    manager->setHelper(&helper);
    // Cancelled before anything is queued.
    manager->cancel();
    // The host's write was already under way; the export's folder is gone by now.
    auto late = image("Late", jpeg("Late.jpg"), 1);
    // The file is removed, so any attempt to read it would record an error; errorCount 0 shows
    // none was made.
    fs::remove(late->smugMugImage()->fileName().value());
    const uint64_t before = standin_->lastSequence();
    manager->uploadImage(late);
    ASSERT_TRUE(runUiUntil(
        [&] { return helper.completions > 0 && manager->pendingOperationCount() == 0; }, 60s));
    manager->setHelper(nullptr);
    // Only the late image counts, out of the two announced.
    EXPECT_EQ(manager->uploadCount(), 1);
    EXPECT_EQ(manager->errorCount(), 0);
    EXPECT_EQ(manager->errorList()->numberOfErrors(), 0);
    EXPECT_TRUE(manager->allReported());
    EXPECT_TRUE(puts(before).empty());
}

// Only the operations hold the manager once the export controller has let it go; the queue's
// owner still ends every upload, on time or cancelled, and joins its thread.
TEST_F(UploadPipeline, TheManagerMayGoWhileItsUploadsAreQueuedAndFinishing) {
    // One round lets the uploads finish; the other cancels them.
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "finishing");
        // Each round gets its own queue because the round resets it below, and the fixture's
        // finishUploads then finds it null.
        uploadQueue_ = std::make_unique<OperationQueue>(VXKestrinUploadManager::kQueueName, 1);
        // The first upload is answered late, so the others are still waiting in the queue.
        standin_->fault({{"match", "upload"}, {"delay", 0.5}, {"times", 1}});
        std::vector<std::shared_ptr<VXSmugMugImageObject>> images;
        for (int i = 0; i < 4; ++i) {
            const std::string name = std::string(cancel ? "Gone" : "Going") + std::to_string(i);
            images.push_back(image(name, jpeg(name + ".jpg"), i));
        }
        RecordingHelper helper;
        std::weak_ptr<VXKestrinUploadManager> weak;
        {
            auto manager =
                VXKestrinUploadManager::initWithTotalNumberOfImages(4, session_, *uploadQueue_);
            manager->setHelper(&helper);
            for (const auto& record : images) manager->uploadImage(record);
            if (cancel) manager->cancel();
            // The manager's last local reference goes at the brace, so only the queued operations
            // can keep it alive.
            weak = manager;
        }
        EXPECT_FALSE(weak.expired()) << "the queued uploads keep their manager";
        UiThread::waitServing([this](std::chrono::milliseconds slice) {
            return uploadQueue_->waitUntilAllOperationsAreFinished(slice);
        });
        uploadQueue_.reset();
        // The last report hands the manager to this thread to let go.
        EXPECT_TRUE(runUiUntil([&] { return weak.expired(); }, 30s));
        EXPECT_FALSE(helper.offUiThread);
        if (cancel) {
            // When cancelled, at most the upload already under way may be written back.
            EXPECT_LE(helper.written.size(), 1u);
            EXPECT_GE(helper.completions, 1);
        } else {
            EXPECT_EQ(helper.written.size(), 4u);
            EXPECT_EQ(helper.completions, 1);
        }
        standin_->clearFaults();
    }
}

TEST_F(UploadPipeline, AnOversizedFileThatIsNoImageSaysSo) {
    auto small = loggedInSession("Small Tester");
    ASSERT_TRUE(small);
    const fs::path garbage = *root_ / "export" / "Garbage.jpg";
    fs::create_directories(garbage.parent_path());
    {
        std::ofstream out(garbage, std::ios::binary);
        // 1000 bytes over the limit, so shrinking is tried on a file whose start is a JPEG header
        // with no image after it.
        std::string block(kSmallLimit + 1000, '\x5a');
        out << "\xff\xd8\xff\xe0" << block;  // a JPEG's first bytes, then nothing of one
    }
    auto preferences = VXKestrinPreferences::sharedDefaults();
    preferences->setShouldResizeLargeImages(true);
    // Same settings as the case that fits in OversizedImagesAreShrunkWhenAllowed, so only the
    // content can make it fail.
    preferences->setMaxCompressionFactor(0.5f);
    auto record = image("Garbage", garbage, 0, small->albums()->front()->albumId());
    auto manager = VXKestrinUploadManager::initWithTotalNumberOfImages(1, small, *uploadQueue_);
    RecordingHelper helper;
    ASSERT_TRUE(runExport(manager, helper, {record})) << "the export did not complete";
    auto errors = manager->errorList()->errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0]->error().code, KestrinErrorImageTooLarge);
    const std::string message = errors[0]->errorMessage();
    // The message must say the data cannot be decoded and must not give the generic too-large
    // text.
    EXPECT_EQ(message.find("Image is too large for export"), std::string::npos) << message;
    EXPECT_NE(message.find("cannot be decoded"), std::string::npos) << message;
}

TEST_F(UploadPipeline, AFailureInsideTheBodyNeverStallsTheQueue) {
    // A session that lost its account details mid-export: the body cannot read the size limit.
    auto session = std::make_shared<VXSmugmugSession>("Kestrin Tester", std::nullopt, 1);
    // The fixture's galleries let the album lookup pass, so the failure has to come from inside
    // the upload body.
    session->setAlbums(*session_->albums());
    auto manager = VXKestrinUploadManager::initWithTotalNumberOfImages(2, session, *uploadQueue_);
    RecordingHelper helper;
    ASSERT_TRUE(
        runExport(manager, helper,
                  {image("First", jpeg("First.jpg"), 0), image("Second", jpeg("Second.jpg"), 1)}))
        << "the export did not complete";
    EXPECT_EQ(helper.completions, 1);
    EXPECT_EQ(manager->uploadCount(), 2);
    // Both images fail, and the completion still arrives exactly once.
    EXPECT_EQ(manager->errorCount(), 2);
    auto errors = manager->errorList()->errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0]->error().code, KestrinErrorRequestFailed);
    EXPECT_EQ(errors[0]->errorMessage(), "Image upload failed");
}

TEST_F(UploadPipeline, BrokenTransfersAreRetriedTwice) {
    struct Case {
        uint64_t drops;
        bool succeeds;
    } cases[] = {{2, true}, {3, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.drops);
        standin_->clearFaults();
        // The first c.drops uploads are broken off, and the uploads after them are answered
        // normally.
        standin_->fault({{"match", "upload"}, {"drop", 1000}, {"times", c.drops}});
        // Attached before the export, so each "Retrying " line of this case is counted.
        LogCapture log("Object.VXKestrinUploadOperation");
        auto record = image("Retry", jpeg("Retry.jpg", 128), 0);
        const uint64_t before = standin_->lastSequence();
        auto manager =
            VXKestrinUploadManager::initWithTotalNumberOfImages(1, session_, *uploadQueue_);
        RecordingHelper helper;
        ASSERT_TRUE(runExport(manager, helper, {record})) << "the export did not complete";

        // Three PUTs either way: with two drops the third succeeds, with three drops the third is
        // the last attempt.
        EXPECT_EQ(puts(before, 3).size(), 3u);
        EXPECT_EQ(log.count("Retrying "), 2);
        EXPECT_EQ(helper.completions, 1);
        EXPECT_EQ(manager->errorCount(), c.succeeds ? 0 : 1);
        EXPECT_EQ(manager->errorList()->numberOfErrors(), c.succeeds ? 0 : 1);
        EXPECT_EQ(record->smugMugImage()->imageId() != 0, c.succeeds);
        EXPECT_EQ(helper.written.size(), c.succeeds ? 1u : 0u);
    }
}

// Whatever goes wrong, the gallery ends with one copy of the image: an attempt whose outcome is
// unknown is followed by a look at the gallery, not by a blind second upload.
TEST_F(UploadPipeline, NoAttemptLeavesASecondCopy) {
    // Per case: the fault, the side of the noise image, the expected PUTs, the most listings,
    // whether the stored copy is adopted, whether the image ends stored, and the least wait before
    // the next attempt.
    struct Case {
        const char* name;
        Value fault;
        int size;         // of the noise image, in pixels a side
        size_t puts;      // uploads the service sees
        size_t listings;  // gallery listings asked for, at most
        bool adopted;
        bool stored;     // the image ends on the service
        double spacing;  // seconds at least between the answer and the next attempt
    } cases[] = {
        {"answer lost after the photo was stored", {{"lose", true}}, 64, 1, 1, true, true, 0},
        {"connection dropped in the middle of the body",
         {{"drop", 4096}},
         1500,
         2,
         1,
         false,
         true,
         0},
        {"503 with Retry-After",
         {{"status", 503}, {"headers", {{"Retry-After", "2"}}}},
         64,
         2,
         0,
         false,
         true,
         2.0},
        {"a refusal that cannot change",
         {{"stat", {{"code", 16}, {"message", "invalid value: not an image"}}}},
         64,
         1,
         0,
         false,
         false,
         0},
    };
    // Only the unknown outcomes make the uploads look: images without a recorded upload are not
    // looked for here.
    auto preferences = VXKestrinPreferences::sharedDefaults();
    preferences->setAdoptCopiesOnline(false);
    // The destructor sets adoption back on when the test ends, even if an ASSERT stops it early.
    struct Restore {
        ~Restore() { VXKestrinPreferences::sharedDefaults()->setAdoptCopiesOnline(true); }
    } restore;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin_->clearFaults();
        Value fault = c.fault;
        // Each case's fault applies to uploads only.
        fault["match"] = "upload";
        standin_->fault(fault);
        // 1500 pixels at quality 95 makes the body far longer than the 4096 bytes after which the
        // second case drops the connection.
        auto record = image("Once", jpeg("Once.jpg", c.size, 95), 0);
        const uint64_t before = standin_->lastSequence();
        auto manager =
            VXKestrinUploadManager::initWithTotalNumberOfImages(1, session_, *uploadQueue_);
        RecordingHelper helper;
        ASSERT_TRUE(runExport(manager, helper, {record})) << "the export did not complete";

        auto sent = puts(before, c.puts);
        EXPECT_EQ(sent.size(), c.puts) << ::testing::PrintToString(helper.progress);
        size_t listings = 0;
        // Counts the smugmug.images.get listings made since the export began.
        for (const auto& request : standin_->requests(before))
            listings += apiMethod(request) == "smugmug.images.get";
        EXPECT_LE(listings, c.listings);
        EXPECT_EQ(listings, manager->galleryContents().listingsMade());
        if (c.adopted) {
            EXPECT_EQ(listings, 1u);
        }
        EXPECT_EQ(manager->adoptCount(), c.adopted ? 1 : 0);
        EXPECT_EQ(manager->errorCount(), c.stored ? 0 : 1);
        const auto md5 = record->smugMugImage()->md5Sum();
        int copies = 0;
        const Value state = standin_->control("GET", "state");
        for (const auto& account : state["Accounts"])
            for (const auto& stored : account["Images"]) copies += stored["MD5Sum"] == md5;
        EXPECT_EQ(copies, c.stored ? 1 : 0);
        if (c.stored) {
            ASSERT_EQ(helper.written.size(), 1u);
            EXPECT_EQ(storedImage(record->smugMugImage()->imageId())["MD5Sum"], md5);
        }
        // answered is the first PUT's start time plus its elapsed time. The second PUT must start
        // at least spacing minus 0.05 s later, so Retry-After 2 gives at least 1.95 s.
        if (c.spacing > 0 && sent.size() == 2) {
            const double answered =
                sent[0]["time"].get<double>() + sent[0]["elapsed_ms"].get<double>() / 1000.0;
            EXPECT_GE(sent[1]["time"].get<double>() - answered, c.spacing - 0.05);
            EXPECT_TRUE(helper.saw("Retrying Once in 2 s"))
                << ::testing::PrintToString(helper.progress);
        }
        // Settled either way: nothing is left for the next export to look for.
        EXPECT_FALSE(manager->journal().find(album_->albumId(), md5.value_or("")));
    }
}

TEST_F(UploadPipeline, CancelEndsTheWaitBeforeARetryAtOnce) {
    // Every upload is answered 429 with a Retry-After of 300 s.
    standin_->fault({{"match", "upload"},
                     {"status", 429},
                     {"headers", {{"Retry-After", "300"}}},
                     {"times", "always"}});
    auto record = image("Waiting", jpeg("Waiting.jpg"), 0);
    const uint64_t before = standin_->lastSequence();
    auto manager = VXKestrinUploadManager::initWithTotalNumberOfImages(1, session_, *uploadQueue_);
    struct CancellingHelper : RecordingHelper {
        VXKestrinUploadManager* manager = nullptr;
        void updateProgress(const std::string& message, int64_t index) override {
            RecordingHelper::updateProgress(message, index);
            // Cancels as soon as the retry wait is announced, that is, during the 300 s wait.
            if (message.rfind("Retrying Waiting in ", 0) == 0) manager->cancel();
        }
    } helper;
    helper.manager = manager.get();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(runExport(manager, helper, {record})) << "the export did not complete";
    // Five minutes were asked for; the cancel cut them short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    EXPECT_TRUE(helper.saw("Retrying Waiting in 300 s"))
        << ::testing::PrintToString(helper.progress);
    // Only the first attempt is sent; the cancel prevents the retry.
    EXPECT_EQ(puts(before, 1).size(), 1u);
    // The cancel during the wait is not counted as a failure.
    EXPECT_EQ(manager->errorCount(), 0);  // cancelled, not failed
}

// After a crash the journal names the upload that was under way: the next export finds the copy
// the service kept and adopts it instead of sending the image again.
TEST_F(UploadPipeline, AnUploadLeftInTheJournalIsLookedUpNotSentAgain) {
    auto first = image("Crashed", jpeg("Crashed.jpg"), 0);
    {
        auto manager =
            VXKestrinUploadManager::initWithTotalNumberOfImages(1, session_, *uploadQueue_);
        RecordingHelper helper;
        ASSERT_TRUE(runExport(manager, helper, {first})) << "the export did not complete";
    }
    const uint64_t id = first->smugMugImage()->imageId();
    ASSERT_NE(id, 0u);
    // As if the program had died after the service stored the image, before the write-back.
    UploadJournal journal(UploadJournal::defaultPath());
    UploadJournal::Entry entry;
    entry.albumId = album_->albumId();
    entry.md5 = *first->smugMugImage()->md5Sum();
    ASSERT_TRUE(journal.begin(entry));

    // Same file, so the same digest as the entry in the journal.
    auto again = image("Crashed", first->smugMugImage()->fileName().value(), 0);
    const uint64_t before = standin_->lastSequence();
    auto manager = VXKestrinUploadManager::initWithTotalNumberOfImages(1, session_, *uploadQueue_);
    RecordingHelper helper;
    ASSERT_TRUE(runExport(manager, helper, {again})) << "the export did not complete";
    // Nothing is uploaded; the stored copy is found and taken over instead.
    EXPECT_TRUE(puts(before).empty());
    EXPECT_EQ(manager->adoptCount(), 1);
    // An adopted image counts as adopted, not as a success.
    EXPECT_EQ(manager->successCount(), 0);
    ASSERT_EQ(helper.written.size(), 1u);
    EXPECT_EQ(again->smugMugImage()->imageId(), id);
    EXPECT_EQ(again->smugMugImage()->key(), first->smugMugImage()->key());
    EXPECT_EQ(again->smugMugImage()->url(), first->smugMugImage()->url());
    EXPECT_TRUE(helper.saw("Crashed is already in the gallery"));
    // Adopting the copy ends the journal entry.
    EXPECT_FALSE(journal.find(entry.albumId, entry.md5));
}

TEST_F(UploadPipeline, RefusalsAreNotRetriedAndFailWithTheServiceMessage) {
    // A refused replacement keeps its old identifier, yet must not pass for success.
    struct Case {
        const char* name;
        Value fault;
        // 1 replaces the base image; 0 uploads a new one.
        uint64_t imageId;
        int code;
        const char* message;
    } cases[] = {
        {"stat fail",
         {{"stat", {{"code", 5}, {"message", "system error"}}}},
         0,
         61,
         "SmugMug request to upload an image failed. (system error)"},
        {"stat fail on replace",
         {{"stat", {{"code", 16}, {"message", "invalid value"}}}},
         1,
         61,
         "SmugMug request to upload an image failed. (invalid value)"},
        {"HTTP 400",
         {{"status", 400}, {"body", "bad request"}},
         0,
         61,
         "SmugMug request to upload an image failed."},
    };
    // An image on the service to replace.
    auto base = image("Base", jpeg("Base.jpg"), 0);
    {
        auto manager =
            VXKestrinUploadManager::initWithTotalNumberOfImages(1, session_, *uploadQueue_);
        RecordingHelper helper;
        ASSERT_TRUE(runExport(manager, helper, {base})) << "the export did not complete";
        ASSERT_NE(base->smugMugImage()->imageId(), 0u);
    }
    // The message in parentheses is the service's; the HTTP 400 case has none, so its message ends
    // after "failed.".
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin_->clearFaults();
        Value fault = c.fault;
        fault["match"] = "upload";
        standin_->fault(fault);
        auto record = image("Refused", jpeg("Refused.jpg"), 0);
        if (c.imageId) {
            // The record keeps the base image's id, yet a refusal must still count as an error and
            // not be written back.
            record->smugMugImage()->setImageId(base->smugMugImage()->imageId());
            record->setReplaceExisting(true);
        }
        const uint64_t before = standin_->lastSequence();
        auto manager =
            VXKestrinUploadManager::initWithTotalNumberOfImages(1, session_, *uploadQueue_);
        RecordingHelper helper;
        ASSERT_TRUE(runExport(manager, helper, {record})) << "the export did not complete";

        // Exactly one PUT, as refusals are not retried.
        EXPECT_EQ(puts(before, 1).size(), 1u);
        EXPECT_EQ(manager->errorCount(), 1);
        EXPECT_TRUE(helper.written.empty());
        auto errors = manager->errorList()->errors();
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0]->error().domain, KestrinErrorDomain);
        EXPECT_EQ(errors[0]->error().code, c.code);
        EXPECT_EQ(errors[0]->errorMessage(), c.message);
    }
}

TEST_F(UploadPipeline, ReplaceMethodsSendWhatTheyPromise) {
    auto base = image("Original", jpeg("Original.jpg"), 0);
    {
        auto manager =
            VXKestrinUploadManager::initWithTotalNumberOfImages(1, session_, *uploadQueue_);
        RecordingHelper helper;
        ASSERT_TRUE(runExport(manager, helper, {base})) << "the export did not complete";
    }
    const uint64_t id = base->smugMugImage()->imageId();
    ASSERT_NE(id, 0u);

    // For each replace method: whether the content is unchanged, the expected PUTs and API calls
    // in order, whether the record is written back, and whether it counts as skipped.
    struct Case {
        int method;
        bool unchanged;
        std::vector<std::string> sent;  // "PUT" or an API method, in order
        bool writtenBack;
        bool skipped;
    } cases[] = {
        {0, false, {"PUT"}, true, false},
        {1, false, {"PUT", "smugmug.images.changeSettings"}, true, false},
        {2, false, {"smugmug.images.changeSettings"}, false, false},
        // Unchanged content under method 1: no upload, yet caption and keywords go out.
        {1, true, {"smugmug.images.changeSettings"}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "method " << c.method << (c.unchanged ? " same" : ""));
        // A distinct caption per case, so a caption left by an earlier case fails the check;
        // method 1 with unchanged content gives "Caption 1s".
        const std::string caption =
            "Caption " + std::to_string(c.method) + (c.unchanged ? "s" : "");
        // The same name is rewritten with fresh noise each round, so the content differs from the
        // stored copy.
        fs::path file = jpeg("Replacement.jpg");
        auto record = image("Replacement", file, 0);
        record->smugMugImage()->setImageId(id);
        record->smugMugImage()->setCaption(caption);
        record->setImageKeywords(std::vector<std::string>{"lake"});
        record->setReplaceExisting(true);
        record->setUpdateMethodOnReplace(c.method);
        // Unchanged content uses the file's own digest; 32 zeros force a change.
        record->setCurrentMD5Sum(c.unchanged ? record->smugMugImage()->md5Sum()
                                             : std::string(32, '0'));
        const uint64_t before = standin_->lastSequence();
        auto manager =
            VXKestrinUploadManager::initWithTotalNumberOfImages(1, session_, *uploadQueue_);
        RecordingHelper helper;
        ASSERT_TRUE(runExport(manager, helper, {record})) << "the export did not complete";

        std::vector<std::string> sent;
        for (const auto& request : standin_->requests(before)) {
            if (request["http_method"] == "PUT") {
                sent.push_back("PUT");
                // Every upload names the image it replaces in a header.
                EXPECT_EQ(request["headers"]["X-Smug-ImageID"], std::to_string(id));
            } else if (auto method = apiMethod(request); !method.empty()) {
                const std::string target = request["target"];
                sent.push_back(method);
                // Every API call names the image id and carries the keywords.
                EXPECT_NE(target.find("ImageID=" + std::to_string(id)), std::string::npos);
                EXPECT_NE(target.find("Keywords=lake"), std::string::npos) << target;
            }
        }
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(manager->errorCount(), 0);
        EXPECT_EQ(manager->skipCount(), c.skipped ? 1 : 0);
        EXPECT_EQ(helper.written.size(), c.writtenBack ? 1u : 0u);
        EXPECT_EQ(record->smugMugImage()->imageId(), id);
        // In every case the stored image ends with this round's caption, whether it came with the
        // upload or through changeSettings.
        EXPECT_EQ(storedImage(id)["Caption"], caption);
    }
}

TEST_F(UploadPipeline, OversizedImagesAreShrunkWhenAllowed) {
    auto small = loggedInSession("Small Tester");
    ASSERT_TRUE(small);
    // 640 pixels of noise at quality 100; the ASSERT below confirms the file is over the limit.
    const fs::path big = jpeg("Big.jpg", 640, 100);
    const auto bigSize = static_cast<int64_t>(fs::file_size(big));
    ASSERT_GT(static_cast<uint64_t>(bigSize), kSmallLimit) << "the test image must be too large";

    struct Case {
        bool resize;
        float factor;
        bool fits;
    } cases[] = {{true, 0.5f, true}, {false, 0.5f, false}, {true, 1.0f, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.resize << " " << c.factor);
        auto preferences = VXKestrinPreferences::sharedDefaults();
        preferences->setShouldResizeLargeImages(c.resize);
        preferences->setMaxCompressionFactor(c.factor);
        auto record = image("Big", big, 0, small->albums()->front()->albumId());
        const uint64_t before = standin_->lastSequence();
        auto manager = VXKestrinUploadManager::initWithTotalNumberOfImages(1, small, *uploadQueue_);
        RecordingHelper helper;
        ASSERT_TRUE(runExport(manager, helper, {record})) << "the export did not complete";

        // When no PUT is expected, puts returns after its first pass.
        auto sent = puts(before, c.fits ? 1 : 0);
        // imageDataSize keeps the size of the original file even when a smaller version is sent.
        EXPECT_EQ(record->imageDataSize(), bigSize);  // the size before shrinking
        if (c.fits) {
            EXPECT_EQ(manager->errorCount(), 0);
            ASSERT_EQ(sent.size(), 1u);
            const uint64_t length =
                std::stoull(sent[0]["headers"]["Content-Length"].get<std::string>());
            // The shrunk body fits the limit, and the stored size and digest match what was sent.
            EXPECT_LE(length, kSmallLimit);
            EXPECT_EQ(storedImage(record->smugMugImage()->imageId())["Size"], length);
            EXPECT_EQ(storedImage(record->smugMugImage()->imageId())["MD5Sum"],
                      record->smugMugImage()->md5Sum());
        } else {
            EXPECT_TRUE(sent.empty());
            auto errors = manager->errorList()->errors();
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0]->error().code, KestrinErrorImageTooLarge);
            char expected[80];
            // The size is given in MiB to two decimals: for example, 400000 bytes gives 400000 /
            // 1048576 = 0.38, printed as "0.38 Mb".
            std::snprintf(expected, sizeof expected, "Image is too large for export (%0.2f Mb)",
                          static_cast<double>(bigSize) / 1048576.0);
            EXPECT_EQ(errors[0]->errorMessage(), expected);
        }
    }
}

TEST_F(UploadPipeline, CancellingEndsTheTransferAndTheWaitingUploads) {
    // The first upload waits for an answer that is slow to come.
    standin_->fault({{"match", "upload"}, {"delay", 20}});
    std::atomic<bool> bodySent{false};
    auto uiLoop = RunLoop::currentShared();
    // The observer may run off this thread, hence the atomic flag and the wakeUp. Partial progress
    // returns early until bytes written equal the total.
    auto observer = NotificationCenter::defaultCenter().addObserver(
        ImageDataSentNotification, [&](const Notification& n) {
            if (n.userInfo[kImageTotalBytesWritten] != n.userInfo[kImageTotalBytes]) return;
            bodySent = true;
            uiLoop->wakeUp();
        });
    auto manager = VXKestrinUploadManager::initWithTotalNumberOfImages(3, session_, *uploadQueue_);
    RecordingHelper helper;
    manager->setHelper(&helper);
    const uint64_t before = standin_->lastSequence();
    std::vector<std::shared_ptr<VXSmugMugImageObject>> images = {
        image("One", jpeg("One.jpg"), 0), image("Two", jpeg("Two.jpg"), 1),
        image("Three", jpeg("Three.jpg"), 2)};
    for (const auto& record : images) manager->uploadImage(record);
    // Waits until the whole first body is sent, so the cancel comes while the answer is still
    // outstanding.
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return bodySent.load(); }, 60s));

    const auto cancelled = std::chrono::steady_clock::now();
    manager->cancel();
    // The first completion must come within 10 s, far less than the 20 s delay.
    ASSERT_TRUE(RunLoop::current().runUntil([&] { return helper.completions > 0; }, 10s));
    // The transfer was abandoned, not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, 5s);
    // Every operation still runs and finishes, and each end is announced.
    ASSERT_TRUE(runUiUntil(
        [&] { return helper.completions == 3 && manager->pendingOperationCount() == 0; }, 30s));
    manager->setHelper(nullptr);
    EXPECT_EQ(manager->uploadCount(), 3);
    EXPECT_EQ(manager->errorCount(), 0);
    EXPECT_EQ(manager->errorList()->numberOfErrors(), 0);
    // Nothing is written back, not even the first image, whose answer never came.
    EXPECT_TRUE(helper.written.empty());
    // The second image is never sent.
    for (const auto& request : standin_->requests(before)) EXPECT_NE(request["path"], "/Two.jpg");
}

TEST_F(UploadPipeline, BadInputFailsOnlyItsOwnImage) {
    const fs::path empty = *root_ / "export" / "Empty.jpg";
    fs::create_directories(empty.parent_path());
    // A zero-byte file.
    std::ofstream(empty).close();
    auto vanished = image("Vanished", jpeg("Vanished.jpg"), 0);
    // Removed after the record was built, so the record exists but its file is gone when the
    // upload runs.
    fs::remove(vanished->smugMugImage()->fileName().value());
    auto zero = image("Empty", empty, 1);
    // A CR LF in the version name must fail this image on its own.
    auto badName = image("Two\r\nLines", jpeg("BadName.jpg"), 2);
    auto badCaption = image("Caption", jpeg("BadCaption.jpg"), 3);
    // A CR LF in the caption followed by header-like text must travel as caption text.
    badCaption->smugMugImage()->setCaption("First line\r\nX-Smug-Hidden: true");
    auto good = image("Good", jpeg("Good.jpg"), 4);

    const uint64_t before = standin_->lastSequence();
    auto manager = VXKestrinUploadManager::initWithTotalNumberOfImages(5, session_, *uploadQueue_);
    RecordingHelper helper;
    ASSERT_TRUE(runExport(manager, helper, {vanished, zero, badName, badCaption, good}))
        << "the export did not complete";

    EXPECT_EQ(helper.completions, 1);
    EXPECT_EQ(manager->errorCount(), 3);
    EXPECT_EQ(manager->successCount(), 2);
    auto errors = manager->errorList()->errors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0]->imageDetails(), vanished);
    // The unreadable file's error is in the POSIX domain, and its message names the image.
    EXPECT_EQ(errors[0]->error().domain, kPOSIXErrorDomain);
    EXPECT_NE(errors[0]->errorMessage().find("The exported file of Vanished cannot be read"),
              std::string::npos)
        << errors[0]->errorMessage();
    // The empty file goes out; the service decides.
    EXPECT_EQ(errors[1]->imageDetails(), zero);
    EXPECT_EQ(errors[1]->errorMessage(),
              "SmugMug request to upload an image failed. (invalid value: the file is empty)");
    EXPECT_EQ(errors[2]->imageDetails(), badName);
    EXPECT_NE(errors[2]->errorMessage().find("control character"), std::string::npos);

    std::vector<std::string> paths;
    for (const auto& request : puts(before, 3, "/One.jpg")) {
        paths.push_back(request["path"]);
        if (request["path"] == "/Empty.jpg") {
            EXPECT_EQ(request["headers"]["Content-Length"], "0");
            EXPECT_EQ(request["headers"]["Content-MD5"], "d41d8cd98f00b204e9800998ecf8427e");
        }
    }
    // Vanished and BadName send nothing; the other three go in queue order.
    EXPECT_EQ(paths, (std::vector<std::string>{"/Empty.jpg", "/BadCaption.jpg", "/Good.jpg"}));
    // The line break travelled encoded and came back as the caption, not as a header.
    Value stored = storedImage(badCaption->smugMugImage()->imageId());
    EXPECT_EQ(stored["Caption"], "First line\r\nX-Smug-Hidden: true");
    // The text after the line break did not become a separate field of the stored image.
    EXPECT_FALSE(stored.contains("Hidden"));
}

TEST_F(UploadPipeline, NotificationsFollowTheOutcomes) {
    test::PrivateBus bus;
    // Without a private bus the test is skipped, not failed.
    if (!bus.ok()) GTEST_SKIP() << "dbus-daemon could not start";
    const std::string log = (*root_ / "notifications.log").string();
    ASSERT_TRUE(
        bus.startTemplate("notification_daemon", "org.freedesktop.Notifications", false, log))
        << "python3-dbusmock's notification daemon did not start";
    // Every upload of Bad is refused, so each round has one failure.
    standin_->fault({{"match", "upload"},
                     {"file", "Bad.jpeg"},
                     {"stat", {{"code", 5}, {"message", "system error"}}},
                     {"times", "always"}});

    for (bool errorsOnly : {false, true}) {
        SCOPED_TRACE(errorsOnly);
        // The daemon keeps its log open: read what this round added.
        const size_t seen = test::PrivateBus::readFile(log).size();
        VXKestrinPreferences::sharedDefaults()->setShowErrorsOnly(errorsOnly);
        auto same = image("Same", jpeg("Same.jpg"), 2);
        same->smugMugImage()->setImageId(77);
        same->setReplaceExisting(true);
        // Its own digest makes Same unchanged, so it is skipped.
        same->setCurrentMD5Sum(same->smugMugImage()->md5Sum());
        auto manager =
            VXKestrinUploadManager::initWithTotalNumberOfImages(3, session_, *uploadQueue_);
        RecordingHelper helper;
        ASSERT_TRUE(
            runExport(manager, helper,
                      {image("Fine", jpeg("Fine.jpg"), 0), image("Bad", jpeg("Bad.jpg"), 1), same}))
            << "the export did not complete";
        // Waits for delivery, so the log holds this round's calls before it is read.
        VXKestrinGrowlDelegate::defaultInstance()->waitUntilDelivered();
        VXKestrinGrowlDelegate::cleanup();

        const std::string calls = test::PrivateBus::readFile(log).substr(seen);
        auto posted = [&](const std::string& title, const std::string& body) {
            // Matches a Notify call with the app name, replaces id 0, an empty icon, and then the
            // title and body.
            return calls.find("Notify \"KestrinProForAperture\" 0 \"\" \"" + title + "\" \"" +
                              body + "\"") != std::string::npos;
        };
        // Success and skip notices appear only when not showing errors only; the failure notice
        // appears in both rounds.
        EXPECT_EQ(posted("Upload succeeded, 1 of 3", "Fine"), !errorsOnly) << calls;
        EXPECT_TRUE(posted("Upload failed", "Bad")) << calls;
        EXPECT_EQ(posted("Skipping 3 of 3, Same is unchanged", "Same"), !errorsOnly) << calls;
    }
}

TEST_F(UploadPipeline, BlockingUploadOfOneImage) {
    struct Case {
        const char* name;
        Value fault;
        bool ok;
        std::optional<int> code;
        const char* message;
    } cases[] = {
        {"accepted", nullptr, true, std::nullopt, ""},
        {"refused",
         {{"stat", {{"code", 5}, {"message", "system error"}}}},
         false,
         61,
         "system error"},
        {"dropped", {{"drop", 0}}, false, std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standin_->clearFaults();
        // The "accepted" case has a null fault and sets none.
        if (!c.fault.is_null()) {
            Value fault = c.fault;
            fault["match"] = "upload";
            standin_->fault(fault);
        }
        auto record = image("Blocking", jpeg("Blocking.jpg"), 0);
        const uint64_t before = standin_->lastSequence();
        std::optional<KError> error;
        // The blocking upload runs on this thread, without a manager or queue.
        const bool ok = VXSmugMugImage::uploadImage(*record, false, session_, &error);
        EXPECT_EQ(ok, c.ok) << describe(error);
        auto sent = puts(before, 1);
        ASSERT_EQ(sent.size(), 1u);
        // The upload's Content-Type header is expected to be "none".
        EXPECT_EQ(sent[0]["headers"]["Content-Type"], "none");
        if (c.ok) {
            EXPECT_FALSE(error);
            EXPECT_NE(record->smugMugImage()->imageId(), 0u);
            EXPECT_TRUE(record->smugMugImage()->url());
        } else {
            ASSERT_TRUE(error);
            // A failed upload leaves the record without an id.
            EXPECT_EQ(record->smugMugImage()->imageId(), 0u);
            if (c.code) {
                EXPECT_EQ(error->code, *c.code);
                EXPECT_EQ(error->userInfo[KestrinSmugMugErrorMessage], c.message);
            } else {
                // A dropped connection gives an error from outside KestrinErrorDomain, with no
                // service code.
                EXPECT_NE(error->domain, KestrinErrorDomain) << describe(error);
            }
        }
    }
}

// A transfer that ends without any answer (no response head) would leave the waiting operation
// waiting: it counts as a broken transfer, which the operation tries again.
TEST(UploadRequestEnd, WithoutAnAnswerIsABrokenTransfer) {
    struct Delegate : VXKestrinUploadResponseDelegate {
        std::vector<KError> failures;
        int answers = 0;
        void uploadComplete(const VXSmugmugResponse&) override { ++answers; }
        void updateFailed(const KError& error) override { failures.push_back(error); }
    } delegate;
    // A connection delegate that does nothing.
    URLConnectionDelegate nobody;
    auto connection = URLConnection::start(HttpRequest("http://127.0.0.1:9/"), &nobody);
    // Cancelled at once, so the connection never has a response head.
    connection->cancel();

    VXSmugMugRequestMethodHelper request(
        std::make_shared<VXSmugmugSession>(std::nullopt, std::nullopt, 0), &delegate);
    // Called directly, as if the transfer had ended without any answer.
    request.connectionDidFinishLoading(*connection);
    EXPECT_EQ(delegate.answers, 0);
    ASSERT_EQ(delegate.failures.size(), 1u);
    EXPECT_EQ(delegate.failures[0].code, KestrinErrorUpload);
    EXPECT_TRUE(request.uploadFailed());
    // The request counts as both failed and complete, so an operation waiting on it sees an end.
    EXPECT_TRUE(request.uploadComplete());
}
