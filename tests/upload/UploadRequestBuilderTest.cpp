/*
 * Unit tests for the upload request builder, run against a throwaway configuration directory and a
 * local upload host. The first two tests check the pure naming functions: how file and version
 * names are percent-encoded and when ".jpeg" is appended. The fixture tests then write a real file
 * with preset export details and build full requests through the static builder. They check the
 * URL, method, timeout, header order and values, and the refusal paths where the builder returns
 * null and fills the error out-parameter.
 */
#include "api/UploadRequestBuilder.h"
#include "oauth/OAMutableURLRequest.h"
#include "platform/URLError.h"
#include "settings/VXKestrinPreferences.h"
#include "upload/VXSmugMugImageObject.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>

using kestrin::UploadRequestBuilder;
using kestrin::Value;
using kestrin::VXKestrinPreferences;
using kestrin::VXSmugMugImageObject;
using Variant = UploadRequestBuilder::Variant;
namespace fs = std::filesystem;

namespace {

// Each row gives a path, the keep-name flag and the expected name. The directory is dropped and
// reserved characters and spaces are percent-encoded once, so "%" becomes "%25" rather than being
// left as an escape. Without the flag, only ".jpg" and ".JPEG" survive here, while ".Jpg", ".tif"
// and ".png" gain ".jpeg". An empty path yields just the suffix.
TEST(UploadRequestBuilder, UploadNameIsEncodedOnceWithTheJpegSuffixRule) {
    struct Case {
        const char* file;
        bool keep;
        const char* name;
    } cases[] = {
        {"/tmp/export/IMG_1.jpg", false, "IMG_1.jpg"},
        {"/tmp/export/IMG_1.tif", false, "IMG_1.tif.jpeg"},
        {"IMG_1.Jpg", false, "IMG_1.Jpg.jpeg"},
        {"IMG_1.JPEG", false, "IMG_1.JPEG"},
        {"/tmp/My Trip 1.jpg", false, "My%20Trip%201.jpg"},
        {"/tmp/My Trip 1.png", false, "My%20Trip%201.png.jpeg"},
        {"/tmp/a&b=c?d+e%.jpg", false, "a%26b%3Dc%3Fd%2Be%25.jpg"},
        {"/tmp/clip one.mov", true, "clip%20one.mov"},
        {"", false, ".jpeg"},
    };
    // The streamed file name labels whichever row fails.
    for (const auto& c : cases)
        EXPECT_EQ(UploadRequestBuilder::uploadName(c.file, c.keep), c.name) << c.file;
}

// Under the asynchronous variant, ".PNG", ".gif" and ".jpg" names pass unchanged, while ".JPG" and
// a bare name gain ".jpeg". The blocking variant still appends to ".png".
TEST(UploadRequestBuilder, VersionFileNameSuffixes) {
    struct Case {
        const char* version;
        Variant variant;
        const char* header;
    } cases[] = {
        {"Sunset", Variant::Asynchronous, "Sunset.jpeg"},
        {"Sunset.PNG", Variant::Asynchronous, "Sunset.PNG"},
        {"Sunset.gif", Variant::Asynchronous, "Sunset.gif"},
        {"Sunset.JPG", Variant::Asynchronous, "Sunset.JPG.jpeg"},
        {"Sunset.jpg", Variant::Asynchronous, "Sunset.jpg"},
        {"Sunset.png", Variant::Blocking, "Sunset.png.jpeg"},
        {"Sunset.jpeg", Variant::Blocking, "Sunset.jpeg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UploadRequestBuilder::versionFileName(c.version, c.variant), c.header)
            << c.version;
}

class UploadRequest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing X's in place, so the buffer must be writable and end in
        // exactly that pattern.
        std::string tmpl = (fs::temp_directory_path() / "upload-request-test-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("KESTRIN_UPLOAD_HOST", "127.0.0.1:9", 1);
        // Dropping the shared preferences makes the next sharedDefaults call read from the fresh
        // XDG_CONFIG_HOME, so settings from one test do not reach the next.
        VXKestrinPreferences::cleanup();
    }
    void TearDown() override {
        // XDG_CONFIG_HOME is left set here, because SetUp overwrites it before every test.
        VXKestrinPreferences::cleanup();
        ::unsetenv("KESTRIN_UPLOAD_HOST");
        std::error_code ec;
        fs::remove_all(root_, ec);
    }
    // Writes a small file and builds an image from fixed export details: a headline with CR/LF, a
    // caption with "&", two keywords and coordinates. Keys in extra replace those defaults.
    std::shared_ptr<VXSmugMugImageObject> record(const std::string& fileName, Value extra = {}) {
        std::string path = (root_ / fileName).string();
        // The body is four escaped bytes plus eleven characters, which gives the 15-byte length
        // checked later.
        std::ofstream(path, std::ios::binary) << "\xff\xd8\xff\xe0 jpeg bytes";
        Value details = {
            {"kExportKeyVersionName", "Sunset"},
            {"kExportKeyIPTCProperties",
             {{"Headline", "Line one\r\nX-Injected: yes"}, {"Caption/Abstract", "a & b"}}},
            {"kExportKeyKeywords", {"red", "blue sky"}},
            {"kExportKeyEXIFProperties", {{"Latitude", 64.1}, {"Longitude", -21.0}}}};
        if (!extra.is_null()) details.update(extra);
        auto image = VXSmugMugImageObject::initWithDetails(details);
        // The builder reads the file through this path, so the file must exist before build is
        // called.
        image->smugMugImage()->setFileName(path);
        image->smugMugImage()->setAlbumId(77);
        return image;
    }
    // Passes fixed consumer and token credentials so that an Authorization header is produced. The
    // error defaults to null for callers that do not inspect failures.
    static std::shared_ptr<kestrin::OAMutableURLRequest> build(
        const VXSmugMugImageObject& image, bool replace, Variant variant = Variant::Asynchronous,
        kestrin::ErrorOut error = nullptr) {
        return UploadRequestBuilder::build(
            image, replace, std::make_shared<kestrin::OAConsumer>("key", "secret"),
            std::make_shared<kestrin::OAToken>("tk", "ts"), variant, error);
    }
    // Collects header names in the order the request stores them, which lets the test check
    // ordering as well as presence.
    static std::vector<std::string> names(const kestrin::HttpRequest& request) {
        std::vector<std::string> out;
        for (const auto& [name, value] : request.allHTTPHeaderFields().fields())
            out.push_back(name);
        return out;
    }
    fs::path root_;
};

TEST_F(UploadRequest, HeadersInOrderWithEncodedTexts) {
    auto prefs = VXKestrinPreferences::sharedDefaults();
    prefs->setSetLatLongOnUpload(true);
    // Maps the caption header to the IPTC Caption/Abstract field, so "a & b" becomes
    // X-Smug-Caption.
    prefs->setObject(Value("kExportKeyIPTCProperties.Caption/Abstract"), "KestrinCaptionItems");
    auto image = record("IMG 1.tif");
    // The value is 2^32 + 5, which checks that the ID is not cut to 32 bits on its way into the
    // header.
    image->smugMugImage()->setImageId(4294967301ull);
    auto request = build(*image, true);
    ASSERT_NE(request, nullptr);
    // The URL path uses the encoded upload name ("IMG 1.tif" becomes "IMG%201.tif.jpeg"), while
    // the file-name header uses the version name.
    EXPECT_EQ(request->url(), "http://127.0.0.1:9/IMG%201.tif.jpeg");
    EXPECT_EQ(request->HTTPMethod(), "PUT");
    EXPECT_EQ(request->timeoutInterval(), 120.0);
    EXPECT_EQ(names(*request),
              (std::vector<std::string>{"Authorization", "User-Agent", "X-Smug-Version",
                                        "X-Smug-ResponseType", "X-Smug-FileName", "X-Smug-Keywords",
                                        "X-Smug-Caption", "X-Smug-Title", "X-Smug-Latitude",
                                        "X-Smug-Longitude", "X-Smug-ImageID", "Content-MD5",
                                        "X-Smug-AlbumID", "Content-Type", "Content-Length"}));
    auto header = [&](const char* name) { return request->valueForHTTPHeaderField(name).value(); };
    EXPECT_EQ(header("Authorization").rfind("OAuth ", 0), 0u);
    EXPECT_EQ(header("User-Agent"), "KestrinPro/1.7");
    EXPECT_EQ(header("X-Smug-FileName"), "Sunset.jpeg");
    EXPECT_EQ(header("X-Smug-Keywords"), "red,%20blue%20sky");
    EXPECT_EQ(header("X-Smug-Caption"), "a%20%26%20b");
    // A title with a line break reaches the header encoded.
    EXPECT_EQ(header("X-Smug-Title"), "Line%20one%0D%0AX-Injected:%20yes");
    EXPECT_EQ(header("X-Smug-Latitude"), "64.1");
    // -21.0 is printed without a trailing ".0".
    EXPECT_EQ(header("X-Smug-Longitude"), "-21");
    EXPECT_EQ(header("X-Smug-ImageID"), "4294967301");
    // Only the length is checked: 32 characters, as a hex MD5 digest of the body has.
    EXPECT_EQ(header("Content-MD5").size(), 32u);
    EXPECT_EQ(header("X-Smug-AlbumID"), "77");
    EXPECT_EQ(header("Content-Type"), "image/jpeg");
    EXPECT_EQ(header("Content-Length"), "15");
    EXPECT_EQ(request->HTTPBody().size(), 15u);
    EXPECT_EQ(request->validationProblem(), std::nullopt);
}

// Disables coordinates and keywords so that optional headers can be seen to drop out, then toggles
// movie, variant, name format and ID.
TEST_F(UploadRequest, OptionalHeadersAndVariants) {
    auto prefs = VXKestrinPreferences::sharedDefaults();
    prefs->setSetLatLongOnUpload(false);
    prefs->setIncludedKeywords({});
    // The empty keyword array in extra replaces the default keywords.
    auto image = record("clip.mov", {{"kExportKeyKeywords", Value::array()}});
    image->smugMugImage()->setImageId(12);

    // Not replacing: no image ID; no coordinates; no keywords.
    auto plain = build(*image, false);
    ASSERT_NE(plain, nullptr);
    for (const char* absent :
         {"X-Smug-ImageID", "X-Smug-Latitude", "X-Smug-Longitude", "X-Smug-Keywords"})
        EXPECT_FALSE(plain->valueForHTTPHeaderField(absent)) << absent;
    EXPECT_EQ(plain->url(), "http://127.0.0.1:9/clip.mov.jpeg");

    // A movie keeps its name in path and file name header and is sent as "none".
    image->setIsMovie(true);
    auto movie = build(*image, false);
    EXPECT_EQ(movie->url(), "http://127.0.0.1:9/clip.mov");
    EXPECT_EQ(movie->valueForHTTPHeaderField("X-Smug-FileName"), "clip.mov");
    EXPECT_EQ(movie->valueForHTTPHeaderField("Content-Type"), "none");
    // The blocking variant knows no movies.
    auto blocking = build(*image, false, Variant::Blocking);
    EXPECT_EQ(blocking->url(), "http://127.0.0.1:9/clip.mov.jpeg");
    EXPECT_EQ(blocking->valueForHTTPHeaderField("X-Smug-FileName"), "Sunset.jpeg");
    EXPECT_EQ(blocking->valueForHTTPHeaderField("Content-Type"), "none");

    // Another file name format: the encoded upload name.
    prefs->setFilenameFormat(1);
    image->setIsMovie(false);
    auto named = build(*image, false);
    EXPECT_EQ(named->valueForHTTPHeaderField("X-Smug-FileName"), "clip.mov.jpeg");

    // Replace flag without an image ID: no header.
    image->smugMugImage()->setImageId(0);
    EXPECT_FALSE(build(*image, true)->valueForHTTPHeaderField("X-Smug-ImageID"));
}

// Each bad input yields a null request with the error filled. An empty file still builds.
TEST_F(UploadRequest, RefusedWhenTheVersionNameHasAControlCharacterOrTheFileIsGone) {
    auto image = record("a.jpg", {{"kExportKeyVersionName", "Sun\r\nset"}});
    std::optional<kestrin::KError> error;
    // CR/LF in the version name fails as an invalid request in the URL error domain.
    EXPECT_EQ(build(*image, false, Variant::Asynchronous, &error), nullptr);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, kestrin::URLError::kDomain);
    EXPECT_EQ(error->code, kestrin::URLError::kInvalidRequest);

    auto gone = record("b.jpg");
    // Deleting the file after record makes the read fail. The error text must name the missing
    // file.
    fs::remove(*gone->smugMugImage()->fileName());
    error.reset();
    EXPECT_EQ(build(*gone, false, Variant::Asynchronous, &error), nullptr);
    ASSERT_TRUE(error);
    EXPECT_NE(error->localizedDescription().find("b.jpg"), std::string::npos)
        << error->localizedDescription();

    // An empty file is sent as it is: the service decides.
    auto empty = record("c.jpg");
    // Truncating leaves the file present but empty.
    std::ofstream(*empty->smugMugImage()->fileName(), std::ios::trunc);
    auto request = build(*empty, false);
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-Length"), "0");
    // The digest is the fixed value for an empty body.
    EXPECT_EQ(request->valueForHTTPHeaderField("Content-MD5"), "d41d8cd98f00b204e9800998ecf8427e");
}

}  // namespace
