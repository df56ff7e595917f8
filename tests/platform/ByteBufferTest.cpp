/*
 * Checks ByteBuffer in three forms: a memory-mapped file, bytes copied from an iterator range, and
 * bytes adopted together with an owner whose deleter runs when the buffer is destroyed. The
 * fixture makes one scratch directory per test, writes input files into it and removes it
 * afterwards. Mapping failures are checked for a null result, a POSIX-domain error with the
 * expected code, and a description that names the path.
 */
#include "platform/ByteBuffer.h"
#include "platform/FileIo.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

using kestrin::ByteBuffer;
namespace fs = std::filesystem;

namespace {

class ByteBufferFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "byte-buffer-test-XXXXXX").string();
        // mkdtemp replaces the trailing XXXXXX in place, so it is given the writable buffer of a
        // local copy and returns the directory it made.
        root_ = ::mkdtemp(tmpl.data());
    }
    void TearDown() override {
        std::error_code ec;
        // The error_code overload is used so that cleanup cannot throw out of TearDown.
        fs::remove_all(root_, ec);
    }
    std::string write(const std::string& name, const std::string& bytes) {
        std::string path = (root_ / name).string();
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    fs::path root_;
};

TEST_F(ByteBufferFiles, MapsWholeFilesAndKeepsThemReadableAfterRelease) {
    // Three 4096-byte pages plus 123 bytes, so the file ends partway through a page; the fill
    // changes from byte to byte (byte 0 is 1, byte 1 is 8), so a page that came back as zeros or
    // shifted would fail the compare.
    std::string content(3 * 4096 + 123, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + 1);
    auto mapped = ByteBuffer::mapFile(write("a.bin", content));
    ASSERT_NE(mapped, nullptr);
    EXPECT_TRUE(mapped->isMapped());
    ASSERT_EQ(mapped->size(), content.size());
    EXPECT_EQ(std::memcmp(mapped->data(), content.data(), content.size()), 0);
    // Released pages come back from the file when read again; odd ranges are harmless.
    mapped->releasePages(0, mapped->size());
    // One call covers a range inside a page and the next starts beyond the end; neither may fault
    // or change what is read.
    mapped->releasePages(5, 1);
    mapped->releasePages(mapped->size() + 10, 4);
    EXPECT_EQ(std::memcmp(mapped->data(), content.data(), content.size()), 0);

    // An empty file still gives a non-null buffer, one that reports itself empty.
    auto empty = ByteBuffer::mapFile(write("empty.bin", ""));
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->empty());
}

TEST_F(ByteBufferFiles, FilesThatCannotBeMappedSayWhy) {
    struct Case {
        std::string path;
        int code;
    } cases[] = {{(root_ / "missing.jpg").string(), ENOENT}, {root_.string(), EINVAL}};
    for (const auto& c : cases) {
        std::optional<kestrin::KError> error;
        EXPECT_EQ(ByteBuffer::mapFile(c.path, &error), nullptr) << c.path;
        ASSERT_TRUE(error) << c.path;
        EXPECT_EQ(error->domain, kestrin::kPOSIXErrorDomain);
        EXPECT_EQ(error->code, c.code);
        EXPECT_NE(error->localizedDescription().find(c.path), std::string::npos)
            << error->localizedDescription();
    }
}

TEST(ByteBuffer, HeldAndAdoptedBytes) {
    std::string text = "abc";
    ByteBuffer copied(text.begin(), text.end());
    EXPECT_FALSE(copied.isMapped());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(copied.data()), copied.size()), "abc");
    // For bytes held in memory, releasePages has nothing to give back and the contents stay
    // readable.
    copied.releasePages(0, 3);  // nothing to release
    EXPECT_EQ(copied.bytes()[2], 'c');

    bool freed = false;
    {
        // The storage is static, so the deleter only records that it ran and frees nothing.
        static const uint8_t storage[] = {1, 2};
        ByteBuffer adopted(std::shared_ptr<const void>(storage, [&](const void*) { freed = true; }),
                           std::span<const uint8_t>(storage, 2));
        EXPECT_EQ(adopted.size(), 2u);
    }
    // Leaving the scope destroyed the buffer, and with it the owner pointer, which ran the
    // deleter.
    EXPECT_TRUE(freed);
}

}  // namespace
