// The export's private folder: where it goes, who may reach it, and which folders of earlier
// exports a new one clears away.

#include "plugin/PrivateTemporaryFolder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrin {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh mkdtemp root with runtime and tmp subfolders, and XDG_RUNTIME_DIR and
// TMPDIR point at them. The variables' earlier values are saved in SetUp and put back in TearDown.
class PrivateTemporaryFolderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* variable : {"XDG_RUNTIME_DIR", "TMPDIR"}) {
            const char* value = std::getenv(variable);
            // nullopt marks a variable that was unset, so TearDown unsets it again rather than
            // setting it to an empty string.
            saved_.emplace_back(variable, value ? std::optional<std::string>(value) : std::nullopt);
        }
        std::string pattern = (fs::temp_directory_path() / "kestrin-folder-XXXXXX").string();
        // mkdtemp fills in the XXXXXX inside the buffer itself, which is why it gets the string's
        // writable data().
        root_ = ::mkdtemp(pattern.data());
        fs::create_directories(root_ / "runtime");
        fs::create_directories(root_ / "tmp");
        ::setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    }
    void TearDown() override {
        for (const auto& [variable, value] : saved_) {
            if (value)
                ::setenv(variable.c_str(), value->c_str(), 1);
            else
                ::unsetenv(variable.c_str());
        }
        // The root is removed only after the variables are restored.
        fs::remove_all(root_);
    }

    // lstat reads a symlink's own mode rather than its target's. Masking with 07777 drops the
    // file-type bits, so a private folder compares equal to 0700.
    static mode_t mode(const fs::path& path) {
        struct stat st {};
        EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
        return st.st_mode & 07777;
    }
    // As if last touched an hour ago.
    static void age(const fs::path& path) {
        struct timeval times[2] = {{::time(nullptr) - 3600, 0}, {::time(nullptr) - 3600, 0}};
        ASSERT_EQ(::lutimes(path.c_str(), times), 0);
    }

    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(PrivateTemporaryFolderTest, APrivateFolderOfItsOwnForEachExportUnderTheFirstUsableBase) {
    struct Case {
        const char* runtime;
        const char* tmp;
        std::string expected;
    };
    const std::string runtime = (root_ / "runtime").string();
    const std::string tmp = (root_ / "tmp").string();
    // The cases, in order: a usable runtime folder wins; an unset runtime falls back to TMPDIR; a
    // relative runtime path is passed over; a runtime folder that does not exist, with no TMPDIR,
    // falls back to /tmp.
    const Case cases[] = {
        {runtime.c_str(), tmp.c_str(), runtime},
        {nullptr, tmp.c_str(), tmp},
        {"relative/folder", tmp.c_str(), tmp},
        {(root_ / "missing").c_str(), nullptr, "/tmp"},
    };
    for (const auto& c : cases) {
        // Labels any failure inside the loop with the base the case expected.
        SCOPED_TRACE(c.expected);
        c.runtime ? ::setenv("XDG_RUNTIME_DIR", c.runtime, 1) : ::unsetenv("XDG_RUNTIME_DIR");
        c.tmp ? ::setenv("TMPDIR", c.tmp, 1) : ::unsetenv("TMPDIR");
        EXPECT_EQ(PrivateTemporaryFolder::baseDirectory(), c.expected);
    }

    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    // Another user's trap at the old, fixed name changes nothing.
    fs::create_directories(root_ / "victim");
    // The link sits at the bare prefix name. Because created folders carry a suffix after the
    // prefix, it is never followed, and the victim folder stays empty at the end.
    fs::create_directory_symlink(root_ / "victim", root_ / "runtime" / "KestrinForAperture");
    std::string problem;
    auto first = PrivateTemporaryFolder::create("KestrinForAperture", &problem);
    auto second = PrivateTemporaryFolder::create("KestrinForAperture", &problem);
    ASSERT_TRUE(first && second) << problem;
    // Two creates with the same prefix must give two different folders, so concurrent exports
    // never share files.
    EXPECT_NE(first->path(), second->path());
    for (const auto* folder : {first.get(), second.get()}) {
        const fs::path path = folder->path();
        EXPECT_EQ(path.parent_path(), root_ / "runtime");
        // rfind with position 0 is a prefix test: the name must start with the given prefix and a
        // hyphen.
        EXPECT_EQ(path.filename().string().rfind("KestrinForAperture-", 0), 0u) << path;
        EXPECT_EQ(mode(path), 0700u) << path;
    }
    // Finishing one export leaves the other's files alone.
    std::ofstream(fs::path(second->path()) / "IMG_1.jpg") << "rendered";
    const std::string gone = first->path();
    // Destroying the owning object deletes its folder, contents and all, while the other export's
    // file stays.
    first.reset();
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_TRUE(fs::exists(fs::path(second->path()) / "IMG_1.jpg"));
    EXPECT_TRUE(fs::is_empty(root_ / "victim"));
}

// Creating a folder sweeps the base for folders left by exports that died. A folder is removed
// only when it has this prefix, is an hour old, is a real directory and is not held by a live
// export.
TEST_F(PrivateTemporaryFolderTest, FoldersOfExportsThatDiedGoAtTheNextStart) {
    const fs::path base = root_ / "runtime";
    std::string problem;
    // A running export's folder, however old, stays.
    auto running = PrivateTemporaryFolder::create("KestrinForAperture", &problem);
    ASSERT_TRUE(running) << problem;
    // Aged, yet still held by a live object, so age alone must not get it removed.
    age(running->path());
    // A crashed export's folder: nobody holds it.
    const fs::path crashed = base / "KestrinForAperture-abc123";
    fs::create_directories(crashed);
    std::ofstream(crashed / "IMG_2.jpg") << "rendered";
    // A link inside the dead folder leads to a file outside it. Removing the folder must delete
    // the link, not the file, which the "keep me" check at the end confirms.
    fs::create_symlink(root_ / "victim-file", crashed / "link");
    std::ofstream(root_ / "victim-file") << "keep me";
    age(crashed);
    // One just made (not yet locked by its export), another plug-in's, a link of the same shape.
    const fs::path fresh = base / "KestrinForAperture-def456";
    fs::create_directories(fresh);
    // Aged but with a different prefix, so it is outside this plug-in's sweep.
    const fs::path other = base / "KestrinProForAperture-ghi789";
    fs::create_directories(other);
    age(other);
    const fs::path link = base / "KestrinForAperture-jkl012";
    // Has the right name shape and age but is a symlink. The sweep leaves the link in place and
    // does not remove the folder it points to.
    fs::create_directory_symlink(root_ / "tmp", link);
    age(link);

    // Creating the next folder is what runs the sweep.
    auto next = PrivateTemporaryFolder::create("KestrinForAperture", &problem);
    ASSERT_TRUE(next) << problem;
    EXPECT_FALSE(fs::exists(crashed));
    EXPECT_TRUE(fs::exists(running->path()));
    EXPECT_TRUE(fs::exists(fresh));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_TRUE(fs::exists(root_ / "tmp"));
    std::ifstream in(root_ / "victim-file");
    std::string text;
    std::getline(in, text);
    EXPECT_EQ(text, "keep me");
}

}  // namespace
}  // namespace kestrin
