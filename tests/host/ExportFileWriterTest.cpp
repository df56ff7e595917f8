// Rendered files go only where the export's own folder says, never through what another user may
// have left in their place.

#include "TestPhotos.h"
#include "host/ExportFileWriter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace kestrin {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

mode_t mode(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode;
}

TEST(ExportFileWriterTest, FilesAreNewPrivateAndNeverWrittenThroughALink) {
    test::ScratchFolder scratch("writer");
    const fs::path folder = scratch.path / "export";
    std::string problem;
    ASSERT_TRUE(ExportFileWriter::prepareFolder(folder, &problem)) << problem;
    EXPECT_EQ(mode(folder) & 07777, 0700u);

    // A link waiting under the next file's name, aimed at one of the user's own files.
    std::ofstream(scratch.path / "victim.txt") << "precious";
    fs::create_symlink(scratch.path / "victim.txt", folder / "IMG_1.jpg");
    const ExportData data = ExportData::fromVector({0xFF, 0xD8, 0xFF, 0xD9});
    ASSERT_TRUE(ExportFileWriter::write(folder / "IMG_1.jpg", data, &problem)) << problem;
    EXPECT_EQ(readFile(scratch.path / "victim.txt"), "precious");
    EXPECT_TRUE(S_ISREG(mode(folder / "IMG_1.jpg")));
    EXPECT_EQ(mode(folder / "IMG_1.jpg") & 07777, 0600u);
    EXPECT_EQ(readFile(folder / "IMG_1.jpg").size(), 4u);

    // A folder that is a link, or a file, is not the export's own.
    fs::create_directory_symlink(scratch.path / "elsewhere", scratch.path / "linked");
    fs::create_directories(scratch.path / "elsewhere");
    EXPECT_FALSE(ExportFileWriter::prepareFolder(scratch.path / "linked", &problem));
    EXPECT_NE(problem.find("not a folder of this user's own"), std::string::npos) << problem;
    EXPECT_FALSE(ExportFileWriter::prepareFolder(scratch.path / "victim.txt", &problem));
}

}  // namespace
}  // namespace kestrin
