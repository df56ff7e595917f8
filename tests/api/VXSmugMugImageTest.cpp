/*
 * Checks the image record: loading a file's bytes with their MD5 digest, replacing bytes, the
 * error when there are no bytes, a lazy digest shared across threads, keyword splitting and the
 * rule for replacing an image in a session. TempDir gives each test a scratch directory under /tmp
 * and deletes it afterwards. bytes() wraps a string in the shared, immutable buffer type that the
 * image takes.
 */
#include "api/VXSmugMugImage.h"
#include "api/VXSmugmugSession.h"
#include "platform/InternalInconsistency.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

using namespace kestrin;

namespace {

// Owns a directory with a unique name made by mkdtemp from the pattern; the destructor removes it
// with everything inside.
class TempDir {
  public:
    TempDir() {
        char pattern[] = "/tmp/kestrin-image-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    // Writes the bytes in binary mode to name inside the directory, replacing any earlier content,
    // and returns the full path; the temporary stream flushes and closes at the end of the
    // statement.
    std::string write(const std::string& name, const std::string& bytes) const {
        std::string file = path_ + "/" + name;
        std::ofstream(file, std::ios::binary) << bytes;
        return file;
    }

  private:
    std::string path_;
};

// Copies the string's characters into a shared const byte buffer, the type taken by setImageData
// and calculateMD5.
VXSmugMugImage::BytesPtr bytes(const std::string& text) {
    return std::make_shared<const VXSmugMugImage::Bytes>(text.begin(), text.end());
}

}  // namespace

TEST(VXSmugMugImage, DigestOfTheFileBytes) {
    TempDir dir;
    // RFC 1321 test suite values.
    struct Case {
        std::string content, md5;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    // Every case reuses the file name, overwriting the previous content. Each checks that the
    // digest of the loaded file, the reported size, the loaded bytes and the static digest of the
    // same bytes all agree.
    for (const auto& c : cases) {
        auto image = VXSmugMugImage::initFromFile(dir.write("f.jpg", c.content));
        EXPECT_EQ(image->md5Sum(), c.md5) << c.content;
        EXPECT_EQ(image->size(), c.content.size());
        EXPECT_EQ(image->imageData()->size(), c.content.size());
        EXPECT_EQ(VXSmugMugImage::calculateMD5(bytes(c.content)), c.md5);
    }

    // A file of several read chunks, digested in the same pass that loads it.
    std::string big(5 * (1 << 20) + 17, '\0');
    // Fills 5 MiB plus 17 bytes with the varying pattern i * 31 + 7 truncated to a char, so a
    // dropped or reordered chunk would change both the bytes and the digest.
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31 + 7);
    auto image = VXSmugMugImage::initFromFile(dir.write("big.jpg", big));
    auto data = image->imageData();
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(data->size(), big.size());
    // memcmp confirms that the loaded buffer matches the written file byte for byte.
    EXPECT_EQ(std::memcmp(data->data(), big.data(), big.size()), 0);
    // md5sum of the same bytes, worked out apart from this code.
    EXPECT_EQ(image->md5Sum(), "0a523039caaa68cafa7767c6e1e5a786");
}

// Setting bytes recomputes the digest, even for an empty buffer; setting nullptr drops the bytes
// but keeps the last digest and size, here those of "abcd" (4 bytes).
TEST(VXSmugMugImage, NewBytesReplaceTheDigestAbsentBytesKeepIt) {
    VXSmugMugImage image;
    image.setImageData(bytes("abc"));
    EXPECT_EQ(image.md5Sum(), "900150983cd24fb0d6963f7d28e17f72");
    image.setImageData(bytes(""));
    EXPECT_EQ(image.md5Sum(), "d41d8cd98f00b204e9800998ecf8427e");
    image.setImageData(bytes("abcd"));
    image.setImageData(nullptr);
    EXPECT_EQ(image.imageData(), nullptr);
    EXPECT_EQ(image.md5Sum(), "e2fc714c4727ee9395f324cd2e7f331f");
    EXPECT_EQ(image.size(), 4u);
}

TEST(VXSmugMugImage, NoBytesToDigestIsAProgrammingError) {
    // Without bytes or a digest, md5Sum throws instead of returning an empty value.
    VXSmugMugImage noFile;
    EXPECT_THROW(noFile.md5Sum(), InternalInconsistency);
    // A missing file still yields an image object, but it has no data and size 0.
    auto missing = VXSmugMugImage::initFromFile("/nonexistent/kestrin/image.jpg");
    EXPECT_EQ(missing->imageData(), nullptr);
    EXPECT_EQ(missing->size(), 0u);
    try {
        missing->md5Sum();
        FAIL() << "no digest without bytes";
    } catch (const InternalInconsistency& e) {
        EXPECT_STREQ(e.what(), "Data must not be nil");
    }
}

// Four threads call md5Sum and imageData at the same time; all must get the same digest and the
// same buffer pointer, so the file is loaded once rather than once per caller.
TEST(VXSmugMugImage, ConcurrentDigestLoadsOnce) {
    TempDir dir;
    auto image = VXSmugMugImage::initFromFile(dir.write("a.jpg", std::string(1 << 20, 'x')));
    std::vector<std::optional<std::string>> results(4);
    std::vector<VXSmugMugImage::BytesPtr> datas(4);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&, i] {
            results[i] = image->md5Sum();
            datas[i] = image->imageData();
        });
    for (auto& t : threads) t.join();
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(results[i], results[0]);
        EXPECT_EQ(datas[i], datas[0]);  // the very same buffer: read once
    }
}

// Splits on commas only: the space after a comma stays, empty pieces between commas are kept, an
// empty string gives one empty keyword, and no string gives no list.
TEST(VXSmugMugImage, KeywordSplitting) {
    using K = VXSmugMugImage::Keywords;
    EXPECT_EQ(VXSmugMugImage::keywordStringToArray("red, green, blue"),
              (K{"red", " green", " blue"}));
    EXPECT_EQ(VXSmugMugImage::keywordStringToArray("a,,b"), (K{"a", "", "b"}));
    EXPECT_EQ(VXSmugMugImage::keywordStringToArray(""), K{""});
    EXPECT_EQ(VXSmugMugImage::keywordStringToArray(std::nullopt), std::nullopt);

    // The constructor splits the "Keywords" string, and reads AlbumID given as the string "7" as
    // the number 7.
    VXSmugMugImage image(Value{
        {"Keywords", "x,y"}, {"Caption", "c"}, {"ImageID", 42}, {"AlbumID", "7"}, {"Key", "ik"}});
    EXPECT_EQ(image.keywords(), (K{"x", "y"}));
    EXPECT_EQ(image.originalKeywords(), (K{"x", "y"}));
    EXPECT_EQ(image.imageId(), 42u);
    EXPECT_EQ(image.albumId(), 7u);
    EXPECT_EQ(image.key(), "ik");
    // No account name was set, so the description prints it as "(null)".
    EXPECT_EQ(image.description(), "Image: 42 c [x, y] 7 account '(null)'");
}

TEST(VXSmugMugImage, ReplaceRule) {
    struct Case {
        uint64_t imageId;
        std::optional<std::string> account;
        uint64_t accounts;
        bool replace;
    } cases[] = {
        {0, std::nullopt, 1, false}, {0, "Ann", 1, false},  {42, std::nullopt, 2, true},
        {42, "Ann", 2, true},        {42, "Bob", 1, true},  {42, "Bob", 2, false},
        {42, "ann", 2, false},       {42, "Bob", 0, false},
    };
    // By these cases, image id 0 never replaces. With a nonzero id, the image replaces when it has
    // no account name, when its name matches the session's exactly (a different letter case does
    // not match), or when the session has exactly one account; a different name with 2 or 0
    // accounts does not replace.
    for (const auto& c : cases) {
        VXSmugmugSession session("Ann", "k", c.accounts);
        VXSmugMugImage image;
        image.setImageId(c.imageId);
        image.setAccountName(c.account);
        EXPECT_EQ(image.shouldReplaceInSession(session), c.replace)
            << c.imageId << " " << c.account.value_or("(none)") << " " << c.accounts;
    }
}
