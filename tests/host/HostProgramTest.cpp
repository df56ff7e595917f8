// kestrin-host as a user runs it: import, list, metadata and a headless export through the
// recording plug-in, each in a process of its own.

#include "TestPhotos.h"
#include "platform/Value.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kestrin {
namespace {

// Paths to the built program and to the recording plug-in bundle, both from build definitions.
const std::filesystem::path kHost = KESTRIN_HOST_PROGRAM;
const std::filesystem::path kRecorder = KESTRIN_RECORDER_BUNDLE;

// Wraps s in single quotes for the shell that std::system starts. Each embedded quote becomes '\''
// (close, escaped quote, reopen), so it's turns into 'it'\''s'. Spaces and control bytes then
// reach the program unchanged.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Reads the whole file in binary mode. A file that cannot be opened gives an empty string.
std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// status holds the exit code, or -1 when the process did not exit normally (for example, killed by
// a signal). out and err hold its captured output.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

class HostProgramTest : public ::testing::Test {
  protected:
    // data serves as XDG_DATA_HOME, so the default library is created inside the test's own
    // folder.
    void SetUp() override {
        folder_ = test::makeScratchFolder("program");
        std::filesystem::create_directories(folder_ / "data");
    }
    void TearDown() override { std::filesystem::remove_all(folder_); }

    // Builds one shell command. env sets XDG_DATA_HOME, TMPDIR and the recorder log under the test
    // folder, then applies the caller's extra assignments, which must already be quoted. The
    // program and each quoted argument follow. env applies assignments in order, so an extra
    // XDG_DATA_HOME overrides the one set here.
    ProgramRun run(const std::vector<std::string>& args, const std::string& env = "") {
        std::string command = "env XDG_DATA_HOME=" + quote((folder_ / "data").string()) +
                              " TMPDIR=" + quote(folder_.string()) +
                              " KESTRIN_RECORDER_LOG=" + quote((folder_ / "calls.log").string()) +
                              " " + env + " " + quote(kHost.string());
        for (const auto& a : args) command += " " + quote(a);
        // Output goes to files that the next run truncates and rewrites. Stdin is /dev/null, so
        // the program cannot block on terminal input.
        command += " >" + quote((folder_ / "out.txt").string()) + " 2>" +
                   quote((folder_ / "err.txt").string()) + " </dev/null";
        int raw = std::system(command.c_str());
        ProgramRun r;
        // WEXITSTATUS is meaningful only after a normal exit, which WIFEXITED checks.
        r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        r.out = readFile(folder_ / "out.txt");
        r.err = readFile(folder_ / "err.txt");
        return r;
    }

    // Unlike ExportWindowTest, this keeps every field of each entry, so headless and ui can be
    // checked.
    std::vector<Value> calls() const {
        std::vector<Value> out;
        std::ifstream in(folder_ / "calls.log");
        for (std::string line; std::getline(in, line);) out.push_back(Value::parse(line));
        return out;
    }

    std::filesystem::path folder_;
};

TEST_F(HostProgramTest, ImportListExportAndShowTheWrittenMetadata) {
    auto photos = folder_ / "Harbour";
    std::filesystem::create_directories(photos);
    test::TestPhoto boat;
    boat.iptcKeywords = {"boat"};
    boat.headline = "Morning";
    test::writeTestPhoto(photos / "boat.jpg", boat);
    test::writeTestPhoto(photos / "gull.png", {});
    std::ofstream(photos / "notes.txt") << "tide tables";

    // Both photos are added, but notes.txt is refused, and that alone makes the exit status 1.
    ProgramRun imported = run({"import", photos.string()});
    EXPECT_EQ(imported.status, 1) << "a skipped file makes the import report failure";
    EXPECT_NE(imported.out.find("Imported 2 new"), std::string::npos) << imported.out;
    EXPECT_NE(imported.err.find("notes.txt: is not a JPEG, PNG or TIFF image"), std::string::npos)
        << imported.err;
    // The library appears under XDG_DATA_HOME in a kestrin-host folder.
    EXPECT_TRUE(std::filesystem::exists(folder_ / "data/kestrin-host/library.sqlite"));

    ProgramRun listed = run({"list", "--project", "Harbour"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // A photo written without a size is listed as 64x48, the same default LibraryTest sees.
    EXPECT_NE(listed.out.find("Harbour/boat  64x48"), std::string::npos) << listed.out;

    // The plug-in is configured to hand back this custom pair. The metadata command later shows it
    // stored with the image.
    Value config = {{"customMetadata", {{"SmugMug ID", "99"}}},
                    {"destination", (folder_ / "out").string()}};
    // --plugin gets the bundle's parent folder here and the bundle itself in the next test; both
    // forms are expected to work.
    ProgramRun exported = run({"export", "--project", "Harbour", "--headless", "--quality", "60",
                               "--max-size", "32", "--plugin", kRecorder.parent_path().string()},
                              "KESTRIN_RECORDER_CONFIG=" + quote(config.dump()));
    EXPECT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.err.find("Export finished."), std::string::npos) << exported.err;
    auto log = calls();
    ASSERT_FALSE(log.empty());
    // The first logged call reports headless as "1", the last is destroyed, and every entry has ui
    // true.
    EXPECT_EQ(log.front()["headless"], "1");
    EXPECT_EQ(log.back()["call"], "destroyed");
    for (const auto& c : log) EXPECT_TRUE(c["ui"].get<bool>()) << c.dump();

    ProgramRun shown = run({"metadata", "boat"});
    EXPECT_EQ(shown.status, 0) << shown.err;
    Value properties = Value::parse(shown.out)["properties"];
    // Besides the configured pair, the custom properties gain Written with the exported file's
    // name. The photo's own IPTC headline is kept.
    EXPECT_EQ(properties["kExportKeyCustomProperties"],
              (Value{{"SmugMug ID", "99"}, {"Written", "boat.jpg"}}));
    EXPECT_EQ(properties["kExportKeyIPTCProperties"]["Headline"], "Morning");

    ProgramRun again = run({"list"});
    // list prints each custom pair indented four spaces under its image.
    EXPECT_NE(again.out.find("    SmugMug ID: 99"), std::string::npos) << again.out;
}

TEST_F(HostProgramTest, FailuresGiveAnErrorStatusAndAReason) {
    auto photos = folder_ / "Field";
    std::filesystem::create_directories(photos);
    test::writeTestPhoto(photos / "cow.jpg", {});
    // A folder holding only a photo imports with status 0, unlike the first test's folder with a
    // text file in it.
    ASSERT_EQ(run({"import", photos.string()}).status, 0);

    // A plug-in that throws: reported, the export closed, no crash.
    Value throwing = {{"throwIn", "exportManagerShouldWriteImageData"},
                      {"destination", (folder_ / "out").string()}};
    ProgramRun failed = run({"export", "--headless", "--plugin", kRecorder.string()},
                            "KESTRIN_RECORDER_CONFIG=" + quote(throwing.dump()));
    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("failed in exportManagerShouldWriteImageData"), std::string::npos)
        << failed.err;

    // A library file that is something else is refused and left alone.
    std::ofstream(folder_ / "notes.txt") << "not a database";
    // --library comes before the command. A text file is refused as not SQLite, and its contents
    // are compared afterwards.
    ProgramRun refused =
        run({"--library", (folder_ / "notes.txt").string(), "import", photos.string()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("not an SQLite database"), std::string::npos) << refused.err;
    EXPECT_EQ(readFile(folder_ / "notes.txt"), "not a database");

    // decline makes the plug-in refuse creation; the host reports this and exits 1.
    ProgramRun declined = run({"export", "--headless", "--plugin", kRecorder.string()},
                              "KESTRIN_RECORDER_CONFIG=" + quote("{\"decline\": true}"));
    EXPECT_EQ(declined.status, 1);
    EXPECT_NE(declined.err.find("declined to be created"), std::string::npos) << declined.err;

    // No --plugin is given, and XDG_DATA_HOME is moved to the test folder itself, overriding run's
    // setting. The export must fail with status 1.
    ProgramRun noPlugIn = run({"export", "--headless"}, "XDG_DATA_HOME=" + quote(folder_.string()));
    EXPECT_EQ(noPlugIn.status, 1);

    // Status 2 marks a command line that is refused outright, such as a quality out of range or an
    // unknown command. Status 1 marks an operation that failed.
    EXPECT_EQ(run({"export", "--quality", "101"}).status, 2);
    EXPECT_EQ(run({"frobnicate"}).status, 2);
}

// Commands that only read never change a file they do not recognise, and names from files reach
// the terminal escaped.
TEST_F(HostProgramTest, ReadingLeavesAnEmptyFileAloneAndNamesAreEscaped) {
    // A zero-byte file is used as the library.
    const auto empty = folder_ / "empty.library";
    std::ofstream(empty).close();
    // For list, metadata and export alike, the empty file is refused with status 1. Its size stays
    // 0 and no SQLite write-ahead file appears beside it.
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"list"}, {"metadata", "cow"}, {"export", "--headless"}}) {
        SCOPED_TRACE(command[0]);
        std::vector<std::string> args = {"--library", empty.string()};
        args.insert(args.end(), command.begin(), command.end());
        ProgramRun r = run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("is empty, not a kestrin-host library; it was left unchanged"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(std::filesystem::file_size(empty), 0u);
        EXPECT_FALSE(std::filesystem::exists(empty.string() + "-wal"));
    }

    auto photos = folder_ / "Field";
    std::filesystem::create_directories(photos);
    // The file name carries control bytes, which end up in the version name that list prints.
    test::writeTestPhoto(photos / "cow\x1b]0;retitled\x07.jpg", {});
    // The same empty file that the reading commands refused is accepted by import.
    ASSERT_EQ(run({"--library", empty.string(), "import", photos.string()}).status, 0);
    ProgramRun listed = run({"--library", empty.string(), "list"});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // Each control byte is printed as a backslash-x escape, and no raw ESC byte reaches stdout.
    EXPECT_NE(listed.out.find("cow\\x1b]0;retitled\\x07"), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos) << listed.out;
    // A lookup for an unknown name with control bytes fails with 1, and its error output holds no
    // raw ESC byte either.
    ProgramRun missing = run({"--library", empty.string(), "metadata", "no\x1b[2Jthing"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err.find('\x1b'), std::string::npos) << missing.err;
}

}  // namespace
}  // namespace kestrin
