// Whole exports: kestrin-host's export session loads the plug-in bundle with dlopen and exports a
// library of three photos to kestrin-standin, headless as `kestrin-host export --headless` does,
// or with the error window of an export that had failures. And the kestrin-host program itself.

#include "PluginTestSupport.h"
#include "TestPhotos.h"
#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugmugSession.h"
#include "host/ExportSession.h"
#include "host/HeadlessExport.h"
#include "host/Importer.h"
#include "host/LibraryDatabase.h"
#include "host/QtEventLoop.h"
#include "host/TerminalProgressBar.h"
#include "oauth/OAToken.h"
#include "platform/BundleIdentifier.h"
#include "platform/PropertyList.h"
#include "settings/PreferenceKeys.h"
#include "support/ServiceStandin.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QPushButton>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

namespace kestrin {
namespace {

using test::PluginTestEnvironment;
using namespace std::chrono_literals;

constexpr const char* kAccount = "Kestrin Tester";

class ExportFlowTest : public ::testing::Test {
  protected:
    ExportFlowTest() : env_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {
        ::setenv("KESTRIN_HEADLESS", "1", 1);
        std::optional<KError> error;
        library_ = LibraryDatabase::open(env_.root / "library.sqlite", true, &error);
        photos_ = env_.root / "photos" / "Trip";
        std::filesystem::create_directories(photos_);
        for (int i = 0; i < 3; ++i) writePhoto(i, "first");
        importPhotos();
        standin_ = std::make_unique<test::ServiceStandin>(env_.root);
        storeCredentials();
    }
    ~ExportFlowTest() override {
        session_.reset();
        ::unsetenv("KESTRIN_HEADLESS");
    }

    void writePhoto(int i, const std::string& text) {
        test::TestPhoto photo;
        photo.iptcKeywords = {"keyword-" + std::to_string(i)};
        photo.caption = text + " " + std::to_string(i);
        photo.width = 64 + i;
        test::writeTestPhoto(photos_ / ("photo" + std::to_string(i) + ".jpg"), photo);
    }
    void importPhotos() {
        Importer importer(*library_, [](const std::filesystem::path& p, const std::string& why) {
            ADD_FAILURE() << p << ": " << why;
        });
        importer.importPaths({photos_});
    }

    // As after `kestrin-account login`, with the gallery "Paris 2024" remembered.
    void storeCredentials() {
        Value token = standin_->newAccessToken();
        const std::string key = token["oauth_token"].get<std::string>();
        const std::string secret = token["oauth_token_secret"].get<std::string>();
        OAToken(key, secret).storeInDefaultKeychainWithAppName(kKeychainAppName, kAccount);
        auto session = std::make_shared<VXSmugmugSession>(kAccount, key, 1);
        session->setAccessToken(std::make_shared<OAToken>(key, secret));
        std::optional<KError> error;
        auto albums = VXSmugMugAlbum::albumsForSession(session, &error);
        ASSERT_TRUE(albums) << (error ? error->description() : "");
        for (const auto& album : *albums)
            if (album->title() == "Paris 2024") paris_ = album->albumId();
        ASSERT_NE(paris_, 0u);
        auto preferences = VXKestrinPreferences::sharedDefaults();
        VXKestrinAccountPreferences account;
        account.setConnectionKey(key);
        account.setLastGalleryID(paris_);
        preferences->setAccountDetails(account, kAccount);
        preferences->setObject(Value(kAccount), prefs::kUserName);
        // The plug-in reads the preferences from their file.
        VXKestrinPreferences::cleanup();
    }

    // One export of every library image; answers whether the plug-in finished it.
    bool exportHeadless() {
        session_ = ExportSession::create(library_->images(), library_.get(), loop_, {});
        session_->setWindow(&window_);
        std::string problem;
        EXPECT_TRUE(session_->loadPlugIn(KESTRIN_PLUGIN_BUNDLE, &problem)) << problem;
        session_->settingsView();
        session_->activate();
        output_.str("");
        TerminalProgressBar bar(output_, false);
        HeadlessExport driver(session_, loop_, bar, HeadlessExport::Timing{});
        driver.start();
        EXPECT_TRUE(PluginTestEnvironment::runUntil([&] { return driver.isDone(); }, 120s))
            << output_.str();
        return driver.exitStatus() == 0;
    }

    std::map<std::string, std::string> metadata(int i) {
        for (const auto& image : library_->images())
            if (image.metadata.path.filename() == "photo" + std::to_string(i) + ".jpg")
                return image.customMetadata;
        return {};
    }
    Value serviceImages() {
        Value state = standin_->control("GET", "state");
        Value images = Value::array();
        for (const auto& account : state["Accounts"])
            for (const auto& image : account.value("Images", Value::array()))
                images.push_back(image);
        return images;
    }
    // Upload requests (PUT) since the sequence number.
    int uploadsSince(uint64_t since) {
        int count = 0;
        for (const auto& request : standin_->requests(since))
            if (request.value("http_method", "") == "PUT") ++count;
        return count;
    }

    PluginTestEnvironment env_;
    QtEventLoop loop_;
    QWidget window_;
    std::unique_ptr<LibraryDatabase> library_;
    std::filesystem::path photos_;
    std::unique_ptr<test::ServiceStandin> standin_;
    std::shared_ptr<ExportSession> session_;
    std::ostringstream output_;
    uint64_t paris_ = 0;
};

TEST_F(ExportFlowTest, UploadsWritesBackSkipsUnchangedAndReplacesChanged) {
    ASSERT_TRUE(exportHeadless()) << output_.str();
    ASSERT_EQ(serviceImages().size(), 3u) << output_.str();
    std::map<std::string, std::string> first[3];
    for (int i = 0; i < 3; ++i) {
        first[i] = metadata(i);
        EXPECT_NE(first[i]["SmugMug ID"], "") << i;
        EXPECT_EQ(first[i]["SmugMug Gallery ID"], std::to_string(paris_));
        EXPECT_EQ(first[i]["SmugMug Gallery"], "Paris 2024");
        EXPECT_EQ(first[i]["SmugMug Account"], kAccount);
        EXPECT_EQ(first[i]["SmugMug MD5 Sum"].size(), 32u);
    }
    // The temporary files are gone with the export.
    EXPECT_FALSE(std::filesystem::exists(session_->destination()));

    // Unchanged: nothing is sent again and the metadata stays as it was.
    uint64_t mark = standin_->lastSequence();
    ASSERT_TRUE(exportHeadless()) << output_.str();
    EXPECT_EQ(uploadsSince(mark), 0);
    EXPECT_EQ(serviceImages().size(), 3u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(metadata(i), first[i]) << i;

    // One image changed: it alone is sent, replacing its earlier upload.
    writePhoto(1, "second");
    importPhotos();
    mark = standin_->lastSequence();
    ASSERT_TRUE(exportHeadless()) << output_.str();
    EXPECT_EQ(uploadsSince(mark), 1);
    EXPECT_EQ(serviceImages().size(), 3u);
    EXPECT_EQ(metadata(1)["SmugMug ID"], first[1]["SmugMug ID"]);
    EXPECT_NE(metadata(1)["SmugMug MD5 Sum"], first[1]["SmugMug MD5 Sum"]);
    EXPECT_EQ(metadata(0), first[0]);
}

TEST_F(ExportFlowTest, RefusedUploadsFailTheHeadlessExportWithASummary) {
    standin_->fault({{"match", "upload"},
                     {"file", "photo1.jpeg"},
                     {"stat", {{"code", 5}, {"message", "system error"}}},
                     {"times", "always"}});
    EXPECT_FALSE(exportHeadless()) << output_.str();
    EXPECT_NE(output_.str().find("Uploaded 2 of 3 images; 1 failed; 0 unchanged"),
              std::string::npos)
        << output_.str();
    EXPECT_EQ(output_.str().find("Export finished."), std::string::npos) << output_.str();
    ASSERT_TRUE(session_->outcome());
    EXPECT_EQ(session_->outcome()->failed, 1u);

    // Every image refused.
    standin_->clearFaults();
    writePhoto(0, "second");
    writePhoto(2, "second");
    importPhotos();
    standin_->fault({{"match", "upload"}, {"status", 503}, {"body", "busy"}, {"times", "always"}});
    EXPECT_FALSE(exportHeadless()) << output_.str();
    EXPECT_NE(output_.str().find("Uploaded 0 of 3 images; 3 failed; 0 unchanged"),
              std::string::npos)
        << output_.str();
}

TEST_F(ExportFlowTest, ExportWithErrorsWaitsForTheErrorWindow) {
    // Headless while the login runs, so that an early refusal is printed instead of waiting in a
    // message box; the error window then comes as it does on a desktop.
    standin_->fault({{"match", "upload"}, {"status", 500}, {"times", 100}});
    session_ = ExportSession::create(library_->images(), library_.get(), loop_, {});
    session_->setWindow(&window_);
    std::string problem;
    ASSERT_TRUE(session_->loadPlugIn(KESTRIN_PLUGIN_BUNDLE, &problem)) << problem;
    session_->settingsView();
    session_->activate();
    session_->windowDidBecomeKey();
    ASSERT_TRUE(PluginTestEnvironment::runUntil([&] { return session_->requestBegin(); }, 60s));
    ::unsetenv("KESTRIN_HEADLESS");
    QDialog* errors = nullptr;
    ASSERT_TRUE(PluginTestEnvironment::runUntil(
        [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* d = qobject_cast<QDialog*>(w);
                    d && d->isVisible() && d->objectName().contains("Error"))
                    errors = d;
            return errors != nullptr;
        },
        120s));
    PluginTestEnvironment::runFor(500ms);
    EXPECT_FALSE(session_->isClosed());
    EXPECT_NE(session_->state(), ExportSession::State::Finished);
    QPushButton* done = nullptr;
    for (auto* button : errors->findChildren<QPushButton*>())
        if (button->text().contains("Done")) done = button;
    ASSERT_NE(done, nullptr);
    done->click();
    ASSERT_TRUE(PluginTestEnvironment::runUntil([&] { return session_->isClosed(); }, 30s));
    EXPECT_EQ(session_->state(), ExportSession::State::Finished);
    EXPECT_TRUE(metadata(0).empty());
}

TEST_F(ExportFlowTest, HostProgramExportsHeadless) {
    // The preferences and keychain of this test are the program's too (same environment).
    auto run = [&](const std::vector<std::string>& arguments, std::string& output) {
        std::vector<std::string> args = {KESTRIN_HOST_PROGRAM, "--library",
                                         (env_.root / "library.sqlite").string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        if (arguments.front() == "export") {
            args.push_back("--plugin");
            args.push_back(KESTRIN_PLUGIN_BUNDLE);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const auto log = env_.root / "host-output.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::ifstream in(log);
        std::stringstream text;
        text << in.rdbuf();
        output = text.str();
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    library_.reset();  // the program opens the library itself
    std::string output;
    // Refused uploads make the program fail, with a summary.
    standin_->fault({{"match", "upload"}, {"status", 503}, {"body", "busy"}, {"times", "always"}});
    EXPECT_EQ(run({"export", "--headless"}, output), 1) << output;
    EXPECT_NE(output.find("Uploaded 0 of 3 images; 3 failed; 0 unchanged"), std::string::npos)
        << output;
    standin_->clearFaults();
    ASSERT_EQ(run({"export", "--headless"}, output), 0) << output;
    EXPECT_NE(output.find("Uploaded 3 of 3 images; 0 failed; 0 unchanged"), std::string::npos)
        << output;
    EXPECT_NE(output.find("Export finished."), std::string::npos) << output;
    EXPECT_EQ(serviceImages().size(), 3u);
    const uint64_t mark = standin_->lastSequence();
    // Unchanged images wait for their galleries, however late these arrive.
    standin_->fault({{"match", "smugmug.albums.get"}, {"delay", 2}, {"times", "once"}});
    ASSERT_EQ(run({"export", "--headless"}, output), 0) << output;
    standin_->clearFaults();
    EXPECT_EQ(uploadsSince(mark), 0) << output;
    EXPECT_NE(output.find("Uploaded 0 of 3 images; 0 failed; 3 unchanged"), std::string::npos)
        << output;
    ASSERT_EQ(run({"list"}, output), 0) << output;
    EXPECT_NE(output.find("SmugMug MD5 Sum"), std::string::npos) << output;
}

// kestrin-host run as its own process, killed with SIGKILL at chosen moments; what it keeps on
// disk is checked afterwards.
class KilledHostTest : public ExportFlowTest {
  protected:
    KilledHostTest() {
        library_.reset();  // the program opens the library itself
        // A kill can leave fontconfig's cache half written; rebuilding it leaks inside
        // fontconfig, which is no concern of these tests.
        const char* sanitizer = ::getenv("ASAN_OPTIONS");
        hadSanitizerOptions_ = sanitizer != nullptr;
        savedSanitizerOptions_ = sanitizer ? sanitizer : "";
        ::setenv("ASAN_OPTIONS", (savedSanitizerOptions_ + ":detect_leaks=0").c_str(), 1);
    }
    ~KilledHostTest() override {
        hadSanitizerOptions_ ? ::setenv("ASAN_OPTIONS", savedSanitizerOptions_.c_str(), 1)
                             : ::unsetenv("ASAN_OPTIONS");
    }

    std::filesystem::path libraryPath() const { return env_.root / "library.sqlite"; }

    pid_t spawnHost(std::vector<std::string> arguments) {
        std::vector<std::string> args = {KESTRIN_HOST_PROGRAM, "--library", libraryPath().string()};
        args.insert(args.end(), arguments.begin(), arguments.end());
        if (arguments.front() == "export")
            args.insert(args.end(), {"--headless", "--plugin", KESTRIN_PLUGIN_BUNDLE});
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        const auto log = env_.root / "killed-output.txt";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        EXPECT_EQ(::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }
    static void kill(pid_t pid) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    // Runs the program to its end; its exit status.
    int run(std::vector<std::string> arguments) {
        pid_t pid = spawnHost(std::move(arguments));
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    std::string output() {
        std::ifstream in(env_.root / "killed-output.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The library, the preferences, the keyword list and the upload journal are whole.
    void intact(const std::string& when) {
        SCOPED_TRACE(when);
        const auto path = libraryPath();
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* check = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
        ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
        sqlite3_finalize(check);
        sqlite3_close(db);
        std::optional<KError> error;
        EXPECT_TRUE(LibraryDatabase::open(path, false, &error))
            << (error ? error->description() : "");
        // The journal of uploads in flight: whole lines of entries, a last one a kill cut short.
        std::ifstream journal(env_.root / "config" / (std::string(kBundleIdentifier) + ".uploads"));
        for (std::string line; std::getline(journal, line);) {
            if (journal.eof()) break;  // no line end: an append the kill cut short
            Value entry = Value::parse(line, nullptr, false);
            EXPECT_TRUE(entry.is_object() && (entry.contains("begin") || entry.contains("end")))
                << line;
        }
        for (const auto& file : {env_.root / "config" / (std::string(kBundleIdentifier) + ".plist"),
                                 env_.root / "data" / "Kestrin" / "Kestrin.keywords"}) {
            if (!std::filesystem::exists(file)) continue;
            std::optional<KError> unreadable;
            EXPECT_TRUE(PropertyList::readFile(file, &unreadable))
                << file << ": " << (unreadable ? unreadable->description() : "");
        }
        for (const auto& entry : std::filesystem::directory_iterator(env_.root / "config"))
            EXPECT_EQ(entry.path().string().find(".corrupt-"), std::string::npos) << entry.path();
    }

    bool hadSanitizerOptions_ = false;
    std::string savedSanitizerOptions_;
};

// kill -9 in the middle of an export and of an import: what the program keeps on disk is whole
// afterwards, and the next export finishes the job without sending any photo twice.
TEST_F(KilledHostTest, AKilledHostLosesNothingAndTheNextExportFinishesTheJob) {
    // Uploads that take a while, so that each kill lands in the middle of the export.
    standin_->fault({{"match", "upload"}, {"delay", 1}, {"times", "always"}});
    const uint64_t start = standin_->lastSequence();
    for (int point : {1, 2}) {
        pid_t pid = spawnHost({"export"});
        const bool reached =
            PluginTestEnvironment::runUntil([&] { return uploadsSince(start) >= point; }, 120s);
        kill(pid);
        ASSERT_TRUE(reached) << "no upload reached the service";
        intact("export killed after " + std::to_string(point) + " uploads");
    }

    // An import of many photos, killed part-way at two moments.
    const auto more = env_.root / "photos" / "More";
    std::filesystem::create_directories(more);
    for (int i = 0; i < 40; ++i) {
        test::TestPhoto photo;
        photo.caption = "more " + std::to_string(i);
        photo.width = 300 + i;
        photo.height = 200;
        test::writeTestPhoto(more / ("more" + std::to_string(i) + ".jpg"), photo);
    }
    for (auto pause : {150ms, 600ms}) {
        pid_t pid = spawnHost({"import", more.string()});
        PluginTestEnvironment::runFor(pause);
        kill(pid);
        intact("import killed");
    }
    pid_t importer = spawnHost({"import", more.string()});
    int status = 0;
    ::waitpid(importer, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output();
    {
        std::optional<KError> error;
        auto library = LibraryDatabase::open(libraryPath(), false, &error);
        ASSERT_TRUE(library);
        EXPECT_EQ(library->images().size(), 43u);
    }

    // The next export (of the first three photos) finishes the job.
    standin_->clearFaults();
    const auto paths = std::vector<std::string>{"export", "--project", "Trip"};
    pid_t pid = spawnHost(paths);
    status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output();
    std::optional<KError> error;
    library_ = LibraryDatabase::open(libraryPath(), false, &error);
    ASSERT_TRUE(library_);
    for (int i = 0; i < 3; ++i) EXPECT_NE(metadata(i)["SmugMug ID"], "") << i;
    EXPECT_EQ(serviceImages().size(), 3u);
}

// Exports killed at random moments, each followed by exports until one succeeds: every photo is in
// the gallery exactly once, under the identifier the library holds for it, whether the kill came
// before, during or after an upload, a replacement or a write-back.
TEST_F(KilledHostTest, ExportsKilledAtRandomMomentsLeaveEveryPhotoOnceInTheGallery) {
    constexpr int kRounds = 30;
    constexpr int kPhotos = 20;
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // Each upload takes a moment, so that kills land in the middle of them.
    standin_->fault({{"match", "upload"}, {"delay", 0.1}, {"times", "always"}});

    auto check = [&](const std::string& project) {
        SCOPED_TRACE(project);
        std::map<std::string, int> copies;  // MD5 => images on the service
        std::map<std::string, uint64_t> idOf;
        for (const auto& image : serviceImages()) {
            ++copies[image["MD5Sum"].get<std::string>()];
            idOf[image["MD5Sum"].get<std::string>()] = image["id"].get<uint64_t>();
        }
        std::optional<KError> error;
        auto library = LibraryDatabase::open(libraryPath(), false, &error);
        ASSERT_TRUE(library) << (error ? error->description() : "");
        int seen = 0;
        for (const auto& image : library->images()) {
            if (image.metadata.path.parent_path().filename() != project) continue;
            ++seen;
            auto meta = image.customMetadata;
            const std::string md5 = meta["SmugMug MD5 Sum"];
            EXPECT_EQ(copies[md5], 1) << image.metadata.path;
            EXPECT_EQ(meta["SmugMug ID"], std::to_string(idOf[md5])) << image.metadata.path;
        }
        EXPECT_EQ(seen, kPhotos);
    };

    int killedMidExport = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Even rounds bring new photos; odd ones change those of the round before, so that
        // their uploads replace the earlier ones.
        const std::string project = "Round" + std::to_string(round - round % 2);
        const auto folder = env_.root / "photos" / project;
        std::filesystem::create_directories(folder);
        for (int i = 0; i < kPhotos; ++i) {
            test::TestPhoto photo;
            photo.caption = "round " + std::to_string(round) + " photo " + std::to_string(i);
            photo.iptcKeywords = {"round-" + std::to_string(round)};
            photo.width = 64 + i;
            test::writeTestPhoto(folder / ("photo" + std::to_string(i) + ".jpg"), photo);
        }
        ASSERT_EQ(run({"import", folder.string()}), 0) << output();

        const uint64_t mark = standin_->lastSequence();
        const int point = std::uniform_int_distribution<int>(0, kPhotos - 1)(random);
        const auto pause = std::chrono::milliseconds(
            std::uniform_int_distribution<int>(0, point == 0 ? 1500 : 150)(random));
        pid_t pid = spawnHost({"export", "--project", project});
        PluginTestEnvironment::runUntil([&] { return uploadsSince(mark) >= point; }, 60s);
        PluginTestEnvironment::runFor(pause);
        kill(pid);
        const int sent = uploadsSince(mark);
        killedMidExport += sent > 0 && sent < kPhotos;
        // The service finishes what it was sent before the next export asks about it.
        PluginTestEnvironment::runFor(400ms);
        intact("after the kill");

        int attempts = 0;
        while (run({"export", "--project", project}) != 0) {
            ASSERT_LT(++attempts, 4) << output();
        }
        check(project);
        if (::testing::Test::HasFailure()) return;
    }
    EXPECT_EQ(serviceImages().size(), static_cast<size_t>(kRounds / 2 * kPhotos));
    std::printf("kills between the first and the last upload of an export: %d of %d\n",
                killedMidExport, kRounds);
    // The moments were spread over the exports, not all before or after the uploads.
    EXPECT_GE(killedMidExport, kRounds / 3);
}

// A library made anew from photos uploaded before (their identifiers lost with the old library):
// the export finds every photo in the gallery, sends none, and writes every identifier back.
TEST_F(ExportFlowTest, AFreshLibraryOfPhotosUploadedBeforeSendsNothing) {
    ASSERT_TRUE(exportHeadless()) << output_.str();
    std::map<std::string, std::string> first[3];
    for (int i = 0; i < 3; ++i) first[i] = metadata(i);
    session_.reset();
    library_.reset();
    std::filesystem::remove(env_.root / "library.sqlite");
    std::optional<KError> error;
    library_ = LibraryDatabase::open(env_.root / "library.sqlite", true, &error);
    ASSERT_TRUE(library_) << (error ? error->description() : "");
    importPhotos();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(metadata(i)["SmugMug ID"], "") << i;

    const uint64_t mark = standin_->lastSequence();
    ASSERT_TRUE(exportHeadless()) << output_.str();
    EXPECT_EQ(uploadsSince(mark), 0) << output_.str();
    EXPECT_EQ(serviceImages().size(), 3u);
    EXPECT_NE(output_.str().find("Uploaded 0 of 3 images; 3 already in the gallery; 0 failed"),
              std::string::npos)
        << output_.str();
    int listings = 0;
    for (const auto& request : standin_->requests(mark))
        listings += request.value("target", "").find("smugmug.images.get") != std::string::npos;
    EXPECT_EQ(listings, 1);
    for (int i = 0; i < 3; ++i) {
        for (const char* key : {"SmugMug ID", "SmugMug Gallery ID", "SmugMug MD5 Sum"})
            EXPECT_EQ(metadata(i)[key], first[i][key]) << i << " " << key;
    }
    // Recorded now: the next export sees them unchanged.
    const uint64_t again = standin_->lastSequence();
    ASSERT_TRUE(exportHeadless()) << output_.str();
    EXPECT_EQ(uploadsSince(again), 0);
    EXPECT_NE(output_.str().find("3 unchanged"), std::string::npos) << output_.str();
}

}  // namespace
}  // namespace kestrin
