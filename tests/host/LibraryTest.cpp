// The library database, the importer and the metadata it reads from generated photos.

#include "TestPhotos.h"
#include "exportapi/ApertureExportInterface.h"
#include "host/ImageProperties.h"
#include "host/Importer.h"
#include "host/LibraryDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace kestrin {
namespace {

using test::TestPhoto;

// Reads the whole file as bytes, so a refused open can be checked to leave the file unchanged.
std::string readAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Opens the library, creating it if needed. On failure it records a non-fatal test failure with
// the error's description and returns null, so callers must still check the result.
std::unique_ptr<LibraryDatabase> openLibrary(const std::filesystem::path& path) {
    std::optional<KError> error;
    auto library = LibraryDatabase::open(path, true, &error);
    EXPECT_TRUE(library) << (error ? error->localizedDescription() : "");
    return library;
}

// Collects importer reports keyed only by file name, so a second report for the same name replaces
// the first.
struct Problems {
    std::map<std::string, std::string> byName;
    Importer::ProblemHandler handler() {
        return [this](const std::filesystem::path& p, const std::string& why) {
            byName[p.filename().string()] = why;
        };
    }
};

// The trip folder holds three photos and a movie, plus four entries that must not be imported: a
// text file, a JPEG with only a JPEG-like start, a symlink to a missing file, and a hidden file.
TEST(LibraryTest, ImportsGeneratedPhotosWithTheirMetadata) {
    test::ScratchFolder scratch("import");
    const auto& folder = scratch.path;
    auto trip = folder / "Iceland 2023";
    std::filesystem::create_directories(trip / "day two");
    TestPhoto beach;
    beach.width = 120;
    beach.height = 80;
    beach.iptcKeywords = {"Anna", "beach"};
    beach.xmpSubjects = {"beach", "sunset"};
    beach.headline = "Black sand";
    beach.caption = "Reynisfjara at dusk, Ünïcode ✓";
    // The pair is latitude, then longitude.
    beach.gps = std::make_pair(63.4044, -19.0449);
    test::writeTestPhoto(trip / "IMG_0001.jpg", beach);

    TestPhoto south;  // southern and eastern hemisphere, turned a quarter
    south.width = 40;
    south.height = 30;
    south.gps = std::make_pair(-33.8568, 151.2153);
    // With orientation 6, a 40x30 photo is expected to be stored as 30 wide and 40 high.
    south.orientation = 6;
    south.iptcKeywords = {"opera"};
    test::writeTestPhoto(trip / "day two" / "IMG_0002.png", south);

    TestPhoto plain;
    test::writeTestPhoto(trip / "IMG_0003.tif", plain);
    test::writeTestMovie(trip / "MVI_0004.MOV");
    std::ofstream(trip / "notes.txt") << "not a photo";
    std::ofstream(trip / "broken.jpg") << "\xff\xd8\xff not really";
    std::filesystem::create_symlink(trip / "gone.jpg", trip / "dangling.jpg");
    std::ofstream(trip / ".hidden.jpg") << "hidden files are left out";

    auto library = openLibrary(folder / "library.sqlite");
    Problems problems;
    Importer importer(*library, problems.handler());
    auto summary = importer.importPaths({trip});
    // The movie counts among the 4 added. Only three entries are skipped: the hidden file is left
    // out without being counted or reported.
    EXPECT_EQ(summary.added, 4u);
    EXPECT_EQ(summary.skipped, 3u);
    EXPECT_EQ(problems.byName.size(), 3u);
    EXPECT_NE(problems.byName["notes.txt"].find("not a JPEG, PNG or TIFF image"), std::string::npos)
        << problems.byName["notes.txt"];
    EXPECT_TRUE(problems.byName.count("broken.jpg"));
    EXPECT_TRUE(problems.byName.count("dangling.jpg"));

    std::map<std::string, Value> byName;
    for (const auto& image : library->images()) {
        Value d = ImageProperties::dictionary(image);
        byName[d[kExportKeyVersionName].get<std::string>()] = d;
        // Every image has a 36-character unique ID, and no custom properties key until some are
        // added.
        EXPECT_EQ(d[kExportKeyUniqueID].get<std::string>().size(), 36u);
        EXPECT_FALSE(d.contains(kExportKeyCustomProperties));
    }
    ASSERT_EQ(byName.size(), 4u);

    const Value& first = byName["IMG_0001"];
    EXPECT_EQ(first[kExportKeyProjectName], "Iceland 2023");
    // IPTC keywords and XMP subjects are merged with duplicates dropped. Here beach appears once,
    // after Anna and before sunset.
    EXPECT_EQ(first[kExportKeyKeywords], (Value{"Anna", "beach", "sunset"}));
    EXPECT_EQ(first[kExportKeyIPTCProperties][kExportIPTCHeadline], "Black sand");
    EXPECT_EQ(first[kExportKeyIPTCProperties][kExportIPTCCaption],
              "Reynisfjara at dusk, Ünïcode ✓");
    EXPECT_NEAR(first[kExportKeyEXIFProperties][kExportEXIFLatitude].get<double>(), 63.4044, 1e-4);
    EXPECT_NEAR(first[kExportKeyEXIFProperties][kExportEXIFLongitude].get<double>(), -19.0449,
                1e-4);
    EXPECT_EQ(first[kExportKeyImageSize], (Value{{"width", 120}, {"height", 80}}));

    const Value& second = byName["IMG_0002"];
    // The project is the photo's immediate folder, day two, not the top folder that was imported.
    EXPECT_EQ(second[kExportKeyProjectName], "day two");
    EXPECT_EQ(second[kExportKeyKeywords], (Value{"opera"}));
    EXPECT_NEAR(second[kExportKeyEXIFProperties][kExportEXIFLatitude].get<double>(), -33.8568,
                1e-4);
    EXPECT_NEAR(second[kExportKeyEXIFProperties][kExportEXIFLongitude].get<double>(), 151.2153,
                1e-4);
    EXPECT_EQ(second[kExportKeyImageSize], (Value{{"width", 30}, {"height", 40}}));
    // IPTC properties stay empty even though this photo has an IPTC keyword; keywords are reported
    // only under their own key.
    EXPECT_TRUE(second[kExportKeyIPTCProperties].empty());

    const Value& third = byName["IMG_0003"];
    EXPECT_EQ(third[kExportKeyKeywords], Value::array());
    EXPECT_TRUE(third[kExportKeyEXIFProperties].empty());
    // A photo written with defaults gives an empty keyword array, no EXIF and a 64x48 size.
    EXPECT_EQ(third[kExportKeyImageSize], (Value{{"width", 64}, {"height", 48}}));

    // The movie is found by version name and flagged isMovie.
    auto movie = library->imagesByVersionName("MVI_0004");
    ASSERT_EQ(movie.size(), 1u);
    EXPECT_TRUE(movie[0].metadata.isMovie);
}

TEST(LibraryTest, ReimportKeepsIdentityAndCustomMetadataAndUpdatesChangedFiles) {
    test::ScratchFolder scratch("reimport");
    const auto& folder = scratch.path;
    auto photo = folder / "Garden" / "rose.jpg";
    std::filesystem::create_directories(photo.parent_path());
    TestPhoto before;
    before.iptcKeywords = {"rose"};
    test::writeTestPhoto(photo, before);

    auto library = openLibrary(folder / "library.sqlite");
    Problems problems;
    Importer importer(*library, problems.handler());
    EXPECT_EQ(importer.importPaths({photo}).added, 1u);
    // The image is looked up by the photo's canonical path.
    auto original = library->imageByPath(std::filesystem::canonical(photo));
    ASSERT_TRUE(original);
    // A long digit string is stored; it must come back as exactly the same text after the update.
    library->addCustomMetadata(original->id, {{"SmugMug ID", "18446744073709551615"}});

    // Importing the same unchanged file again counts it as unchanged, not as added.
    EXPECT_EQ(importer.importPaths({photo}).unchanged, 1u);

    TestPhoto after;
    after.iptcKeywords = {"rose", "red"};
    after.headline = "In bloom";
    after.width = 100;
    // The pause gives the rewritten file a chance to get a different timestamp from the first
    // write.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    test::writeTestPhoto(photo, after);
    // Importing the enclosing folder finds the changed file and counts it as updated.
    EXPECT_EQ(importer.importPaths({folder / "Garden"}).updated, 1u);

    auto changed = library->imageByPath(std::filesystem::canonical(photo));
    ASSERT_TRUE(changed);
    // The update keeps both id and uniqueId and the custom metadata, while keywords, headline and
    // width take the new values.
    EXPECT_EQ(changed->uniqueId, original->uniqueId);
    EXPECT_EQ(changed->id, original->id);
    EXPECT_EQ(changed->metadata.keywords, (std::vector<std::string>{"rose", "red"}));
    EXPECT_EQ(changed->metadata.headline, "In bloom");
    EXPECT_EQ(changed->metadata.width, 100);
    EXPECT_EQ(changed->customMetadata.at("SmugMug ID"), "18446744073709551615");
    EXPECT_TRUE(problems.byName.empty());
}

// Files that are not a library of ours are refused with a reason and left byte for byte.
TEST(LibraryTest, RefusesFilesThatAreNotItsLibraryAndLeavesThemAlone) {
    test::ScratchFolder scratch("refuse");
    const auto& folder = scratch.path;

    // Three files that must be refused: plain text, an SQLite database with an unrelated table,
    // and a real library altered afterwards.
    auto text = folder / "notes.sqlite";
    std::ofstream(text) << "shopping list: eggs, milk\n";

    auto foreign = folder / "other.sqlite";
    {
        sqlite3* db = nullptr;
        sqlite3_open(foreign.c_str(), &db);
        sqlite3_exec(db, "CREATE TABLE t(x); INSERT INTO t VALUES(1);", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    auto newer = folder / "newer.sqlite";
    // A real library is created and closed through reset before its raw user_version is changed.
    openLibrary(newer).reset();
    {
        sqlite3* db = nullptr;
        sqlite3_open(newer.c_str(), &db);
        sqlite3_exec(db, "PRAGMA user_version = 7", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }

    struct Case {
        std::filesystem::path path;
        int code;
        const char* wording;
    };
    // Each open must fail with the expected code and wording, and leave the file's bytes exactly
    // as they were.
    for (const Case& c : {Case{text, LibraryDatabase::kNotALibrary, "not an SQLite database"},
                          Case{foreign, LibraryDatabase::kNotALibrary, "not a kestrin-host"},
                          Case{newer, LibraryDatabase::kNewerSchema, "newer kestrin-host"}}) {
        const std::string before = readAll(c.path);
        std::optional<KError> error;
        EXPECT_FALSE(LibraryDatabase::open(c.path, true, &error)) << c.path;
        ASSERT_TRUE(error) << c.path;
        EXPECT_EQ(error->code, c.code) << c.path;
        EXPECT_NE(error->localizedDescription().find(c.wording), std::string::npos)
            << error->localizedDescription();
        EXPECT_EQ(readAll(c.path), before) << c.path;
    }

    std::optional<KError> error;
    // With create set to false, a missing file fails with kMissing and is not created.
    EXPECT_FALSE(LibraryDatabase::open(folder / "missing.sqlite", false, &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, LibraryDatabase::kMissing);
    EXPECT_FALSE(std::filesystem::exists(folder / "missing.sqlite"));
}

TEST(LibraryTest, CustomMetadataIsWrittenAllOrNothing) {
    test::ScratchFolder scratch("custom");
    const auto& folder = scratch.path;
    auto library = openLibrary(folder / "library.sqlite");
    ImageMetadata m;
    m.path = folder / "a.jpg";
    m.versionName = "a";
    m.project = "p";
    // An image record is stored straight from metadata, with no file on disk. Its id is then taken
    // from fileState.
    library->storeImage(m);
    std::int64_t id = library->fileState(m.path)->id;
    library->addCustomMetadata(id, {{"SmugMug ID", "1"}, {"SmugMug URL", "http://x/1"}});
    // Adding again merges by key: SmugMug ID is replaced and the URL from the first call stays.
    library->addCustomMetadata(id, {{"SmugMug ID", "2"}});
    auto image = library->imageById(id);
    ASSERT_TRUE(image);
    // Duplicate keys end with the later value. Keys absent from a later call keep their earlier
    // values.
    EXPECT_EQ(image->customMetadata, (std::map<std::string, std::string>{
                                         {"SmugMug ID", "2"}, {"SmugMug URL", "http://x/1"}}));
    // An image that does not exist: nothing is stored at all.
    EXPECT_THROW(library->addCustomMetadata(id + 100, {{"k", "v"}}), SqliteError);
}

}  // namespace
}  // namespace kestrin
