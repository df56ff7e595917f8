// kestrin-account's create commands, run as a program against kestrin-standin: what arrives on
// the service, what is printed, and every refusal with its exit code.
#include "settings/VXKestrinPreferences.h"
#include "support/ServiceStandin.h"
#include "support/StandinRecords.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <sstream>

using namespace kestrin;
namespace fs = std::filesystem;

namespace {

// Result of one run of the binary: its exit status, or -1 when it did not exit normally, plus
// everything it wrote to stdout and stderr.
struct Outcome {
    int code = -1;
    std::string out, err;
};

// Shares one standin service and one login across the whole suite, so records made by one test
// stay visible to the later ones; each command runs as a separate child process.
class AccountCreate : public ::testing::Test {
  protected:
    // Points XDG_DATA_HOME and XDG_CONFIG_HOME into the temporary root and selects the file
    // keychain, so the child's preferences and credentials stay inside the root; the login here
    // gives later runs a stored connection.
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "kestrin-create-XXXXXX").string();
        root_ = new fs::path(::mkdtemp(pattern.data()));
        ::setenv("XDG_DATA_HOME", (*root_ / "data-home").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (*root_ / "config").c_str(), 1);
        ::setenv("KESTRIN_KEYCHAIN", "file", 1);
        standin_ = new test::ServiceStandin(*root_);
        Outcome login = run({"login", "--no-browser"});
        ASSERT_EQ(login.code, 0) << login.err;
    }
    static void TearDownTestSuite() {
        // The standin is deleted before its directory is removed, since it was built on root_.
        delete standin_;
        fs::remove_all(*root_);
        delete root_;
    }
    // Faults injected by an earlier test are cleared, so each test starts with a service that
    // answers normally.
    void SetUp() override { standin_->clearFaults(); }

    static Outcome run(const std::vector<std::string>& arguments) {
        // The binary's path comes from the KESTRIN_ACCOUNT_BINARY macro and is wrapped in single
        // quotes by string-literal concatenation.
        std::string command = "'" KESTRIN_ACCOUNT_BINARY "'";
        for (const auto& argument : arguments) {
            std::string quoted;
            // Each quote becomes '\'' (close the quote, an escaped quote, reopen), so any argument
            // reaches the binary unchanged; for example it's is sent as 'it'\''s'.
            for (char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            command += " '" + quoted + "'";
        }
        const fs::path out = *root_ / "out", err = *root_ / "err";
        // Stdin comes from /dev/null, so a command that reads input gets end of file instead of
        // waiting; both output files are overwritten on every run.
        command += " </dev/null >'" + out.string() + "' 2>'" + err.string() + "'";
        int status = std::system(command.c_str());
        // Called after each child exits and before the tests read
        // VXKestrinPreferences::sharedDefaults() for values the child stored, such as
        // lastGalleryID and connectionKey.
        VXKestrinPreferences::cleanup();
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(out), read(err)};
    }
    static std::string read(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::string shown(const Outcome& o) {
        return "exit " + std::to_string(o.code) + "\nstdout: " + o.out + "\nstderr: " + o.err;
    }
    // The ID at the start of "ID\tname".
    static uint64_t printedId(const Outcome& o) {
        // For "1234\tExpeditions\n", find gives 4 and the ID is 1234. Empty output gives 0. Output
        // without a tab is parsed whole, and output that does not start with a digit makes stoull
        // throw.
        return o.out.empty() ? 0 : std::stoull(o.out.substr(0, o.out.find('\t')));
    }
    // A snapshot of the standin's account records, taken again on each call.
    static Value account() { return test::standinAccount(*standin_); }
    // Searches the named list for the first record whose key matches and returns its id, or 0 when
    // there is none; templates are matched on AlbumTemplateName rather than Name.
    static uint64_t idNamed(const char* list, const std::string& name, const char* key = "Name") {
        const Value records = account()[list];
        for (const auto& item : records)
            if (item.value(key, "") == name) return item["id"].get<uint64_t>();
        return 0;
    }

    static fs::path* root_;
    static test::ServiceStandin* standin_;
};

fs::path* AccountCreate::root_ = nullptr;
test::ServiceStandin* AccountCreate::standin_ = nullptr;

}  // namespace

// One chain of steps: each later command names what an earlier one created, so the first failing
// ASSERT stops the rest.
TEST_F(AccountCreate, CategorySubcategoryShareGroupAndAGalleryInThem) {
    Outcome o = run({"create-category", "Expeditions", "--nice-name", "Expeditions-2024"});
    ASSERT_EQ(o.code, 0) << shown(o);
    const uint64_t categoryId = printedId(o);
    EXPECT_EQ(o.out, std::to_string(categoryId) + "\tExpeditions\n");
    EXPECT_EQ(test::recordWithId(account()["Categories"], categoryId)["NiceName"],
              "Expeditions-2024");

    o = run({"create-subcategory", "Expeditions", "Greenland"});
    ASSERT_EQ(o.code, 0) << shown(o);
    const uint64_t subId = printedId(o);
    EXPECT_EQ(o.out, std::to_string(subId) + "\tExpeditions > Greenland\n");
    EXPECT_EQ(test::recordWithId(account()["SubCategories"], subId)["CategoryID"], categoryId);

    o = run({"create-share-group", "Crew", "--description", "For the crew", "--password", "ice",
             "--hint", "cold"});
    ASSERT_EQ(o.code, 0) << shown(o);
    const uint64_t groupId = printedId(o);
    Value group = test::recordWithId(account()["ShareGroups"], groupId);
    EXPECT_EQ(group["Name"], "Crew");
    EXPECT_EQ(group["Description"], "For the crew");
    EXPECT_EQ(group["AccessPassworded"], true);
    EXPECT_EQ(group["Password"], "ice");
    EXPECT_EQ(group["PasswordHint"], "cold");

    // Every setting by name, the category by its ID.
    const uint64_t before = standin_->lastSequence();
    // The category is given by its ID, while the subcategory, theme and share group are given by
    // name, which exercises both ways of naming things.
    o = run({"create-gallery", "Ice Cap", "--category", std::to_string(categoryId), "--subcategory",
             "Greenland", "--nice-name", "Ice-Cap", "--theme", "Black", "--share-group", "Crew",
             "--private", "--password", "s3cret", "--square-thumbs"});
    ASSERT_EQ(o.code, 0) << shown(o);
    const uint64_t albumId = printedId(o);
    // The printed line joins the category, the subcategory and the title with " > " after the ID
    // and a tab.
    EXPECT_EQ(o.out, std::to_string(albumId) + "\tExpeditions > Greenland > Ice Cap\n");
    Value album = test::recordWithId(account()["Albums"], albumId);
    EXPECT_EQ(album["Title"], "Ice Cap");
    EXPECT_EQ(album["NiceName"], "Ice-Cap");
    EXPECT_EQ(album["CategoryID"], categoryId);
    EXPECT_EQ(album["SubCategoryID"], subId);
    // The theme name is resolved to the ID of the matching record in the account's Themes list.
    EXPECT_EQ(album["ThemeID"], idNamed("Themes", "Black"));
    EXPECT_EQ(album["Public"], false);
    EXPECT_EQ(album["SquareThumbs"], true);
    EXPECT_EQ(album["Password"], "s3cret");
    // Without --template, the album record carries no AlbumTemplateID at all.
    EXPECT_FALSE(album.contains("AlbumTemplateID"));
    EXPECT_EQ(test::recordWithId(account()["ShareGroups"], groupId)["AlbumIDs"],
              Value::array({albumId}));
    // The map is compared whole, so the call to add the album to the share group must carry
    // exactly these three parameters.
    EXPECT_EQ(test::lastCall(*standin_, before, "smugmug.sharegroups.albums.add"),
              (std::map<std::string, std::string>{{"method", "smugmug.sharegroups.albums.add"},
                                                  {"ShareGroupID", std::to_string(groupId)},
                                                  {"AlbumID", std::to_string(albumId)}}));

    // The new gallery can be remembered for the next export.
    o = run({"gallery", std::to_string(albumId)});
    ASSERT_EQ(o.code, 0) << shown(o);
    // The gallery command stores the ID in preferences, which are read back here in the test
    // process.
    EXPECT_EQ(VXKestrinPreferences::sharedDefaults()->lastGalleryID(), albumId);
}

TEST_F(AccountCreate, ATemplateSuppliesPrivacyPasswordAndThumbnails) {
    const uint64_t before = standin_->lastSequence();
    Outcome o = run({"create-gallery", "Portfolio 2024", "--template", "Private Family"});
    ASSERT_EQ(o.code, 0) << shown(o);
    Value album = test::recordWithId(account()["Albums"], printedId(o));
    EXPECT_EQ(album["AlbumTemplateID"],
              idNamed("AlbumTemplates", "Private Family", "AlbumTemplateName"));
    EXPECT_EQ(album["Public"], false);
    EXPECT_EQ(album["Password"], "family");
    // Without a category, the printed line is only the ID, a tab and the title.
    EXPECT_EQ(o.out, std::to_string(printedId(o)) + "\tPortfolio 2024\n");
    auto sent = test::lastCall(*standin_, before, "smugmug.albums.create");
    EXPECT_EQ(sent["ThemeID"], "0");
    // Privacy, password, thumbnails, category and nice name are left out of the create request, so
    // the values on the record come from the template alone; only ThemeID is sent, as "0".
    for (const char* key : {"SquareThumbs", "Public", "Password", "CategoryID", "NiceName"})
        EXPECT_EQ(sent.count(key), 0u) << key;
}

TEST_F(AccountCreate, BadInputIsRefusedBeforeAnythingIsSent) {
    // Each case pairs a command line with a piece of text that stderr must contain.
    const struct {
        std::vector<std::string> arguments;
        const char* message;
    } cases[] = {
        {{"create-gallery", ""}, "the title must not be empty"},
        {{"create-gallery", "iceland"}, "must not start with a lower-case letter"},
        {{"create-gallery"}, "create-gallery needs one title"},
        {{"create-gallery", "A", "B"}, "create-gallery needs one title"},
        {{"create-gallery", "Iceland", "--nice-name", std::string(31, 'A')}, "longer than 30"},
        {{"create-gallery", "Iceland", "--nice-name", "Ice land"}, "only letters, digits"},
        {{"create-gallery", "Iceland", "--nice-name", "iceland"}, "lower-case"},
        {{"create-gallery", "Iceland", "--subcategory", "Europe"}, "needs the --category"},
        {{"create-gallery", "Iceland", "--template", "x", "--private"}, "--template supplies"},
        {{"create-gallery", "Iceland", "--password", ""}, "--password must not be empty"},
        {{"create-gallery", "Iceland", "--theme"}, "--theme needs a value"},
        {{"create-gallery", "Iceland", "--colour", "red"}, "unknown option '--colour'"},
        {{"create-gallery", "Iceland", "--private", "--private"}, "given twice"},
        {{"create-category", ""}, "create-category needs one name"},
        {{"create-category", "Trips", "--nice-name", "Trips_2024"}, "only letters, digits"},
        {{"create-subcategory", "Travel"}, "needs a category and a name"},
        {{"create-share-group", "Crew", "--hint", "h"}, "--hint goes with --password"},
    };
    const uint64_t before = standin_->lastSequence();
    for (const auto& c : cases) {
        Outcome o = run(c.arguments);
        // Usage errors exit with 2; failures reported by the service or by a name lookup exit with
        // 1, as the next test checks.
        EXPECT_EQ(o.code, 2) << shown(o);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << shown(o);
        EXPECT_EQ(o.out, "");
    }
    // A single check after all cases: none of the refused commands sent any request after the
    // starting sequence number.
    EXPECT_TRUE(standin_->requests(before).empty());
}

TEST_F(AccountCreate, RefusalsOfTheServiceAndUnknownNamesFail) {
    // Count used as a baseline, so that every failed create can be shown to have added no gallery.
    const size_t albums = account()["Albums"].size();
    // A category name the service already has.
    Outcome o = run({"create-category", "Travel"});
    // Travel already exists in the standin's account, so the service refuses a second category
    // with that name.
    EXPECT_EQ(o.code, 1) << shown(o);
    EXPECT_NE(o.err.find("request to create category failed."), std::string::npos) << shown(o);
    EXPECT_NE(o.err.find("a category named Travel exists"), std::string::npos) << shown(o);

    // Unknown names list what there is.
    o = run({"create-gallery", "Fjords", "--category", "Nowhere"});
    EXPECT_EQ(o.code, 1) << shown(o);
    EXPECT_NE(o.err.find("there is no category 'Nowhere'"), std::string::npos) << shown(o);
    // The error for an unknown category lists the existing ones, one "ID\tname" line each.
    EXPECT_NE(o.err.find("\tTravel\n"), std::string::npos) << shown(o);
    o = run({"create-gallery", "Fjords", "--category", "Travel", "--subcategory", "Birthdays"});
    EXPECT_EQ(o.code, 1) << shown(o);
    EXPECT_NE(o.err.find("no subcategory of Travel 'Birthdays'"), std::string::npos) << shown(o);
    o = run({"create-gallery", "Fjords", "--theme", "Plaid"});
    EXPECT_EQ(o.code, 1) << shown(o);
    // None of the lookup failures above created a gallery.
    EXPECT_EQ(account()["Albums"].size(), albums);

    // The service refuses the gallery itself.
    standin_->fault({{"match", "smugmug.albums.create"},
                     {"stat", {{"code", 5}, {"message", "Out of galleries"}}}});
    // The injected fault makes the standin answer smugmug.albums.create with an error stat whose
    // message must reach stderr.
    o = run({"create-gallery", "Fjords"});
    EXPECT_EQ(o.code, 1) << shown(o);
    EXPECT_NE(o.err.find("Out of galleries"), std::string::npos) << shown(o);
    EXPECT_EQ(account()["Albums"].size(), albums);
}

TEST_F(AccountCreate, AGalleryThatCannotJoinItsShareGroupStaysAndTheUserIsTold) {
    standin_->fault({{"match", "smugmug.sharegroups.albums.add"},
                     {"stat", {{"code", 5}, {"message", "Share groups are resting"}}}});
    Outcome o = run({"create-gallery", "Harbour", "--share-group", "Friends"});
    // The share group step fails, so the exit code is 1, yet the new gallery's ID is still printed
    // and the album stays on the service.
    EXPECT_EQ(o.code, 1) << shown(o);
    const uint64_t albumId = printedId(o);
    ASSERT_NE(albumId, 0u) << shown(o);
    EXPECT_EQ(test::recordWithId(account()["Albums"], albumId)["Title"], "Harbour");
    EXPECT_NE(o.err.find("the gallery was created, but adding it to the share group Friends "
                         "failed"),
              std::string::npos)
        << shown(o);
    EXPECT_NE(o.err.find("Share groups are resting"), std::string::npos) << shown(o);
}

// A login the service refuses: each create command still names the account it tried, and
// names it reads from the service reach the terminal escaped.
TEST_F(AccountCreate, ARefusedLoginNamesTheAccountAndNamesAreEscaped) {
    // The service answers with a category named to retitle the terminal.
    standin_->fault(
        {{"match", "smugmug.categories.get"},
         {"status", 200},
         {"contentType", "application/json"},
         {"body", Value{{"stat", "ok"},
                        {"method", "smugmug.categories.get"},
                        {"Categories", {{{"id", 5}, {"Name", "Evil\x1b]0;retitled\x07"}}}}}
                      .dump()}});
    // Nowhere is unknown, so the error lists the categories the faulted reply supplied, including
    // the one with control characters.
    Outcome o = run({"create-gallery", "Fjords", "--category", "Nowhere"});
    EXPECT_EQ(o.code, 1) << shown(o);
    // ESC and BEL are printed as the text \x1b and \x07, and no raw ESC byte reaches stderr.
    EXPECT_NE(o.err.find("\tEvil\\x1b]0;retitled\\x07\n"), std::string::npos) << shown(o);
    EXPECT_EQ(o.err.find('\x1b'), std::string::npos) << shown(o);

    const std::vector<std::vector<std::string>> commands = {
        {"create-gallery", "Fjords"},
        {"create-category", "Lakes"},
        {"create-subcategory", "Travel", "Lakes"},
        {"create-share-group", "Team"},
    };
    for (const auto& command : commands) {
        SCOPED_TRACE(command[0]);
        // A refused login logs the account out: each command gets a login of its own to refuse.
        ASSERT_EQ(run({"login", "--no-browser"}).code, 0);
        // The stored connection key is revoked on the standin, so the next command's login is
        // refused.
        const auto key = VXKestrinPreferences::sharedDefaults()->connectionKey();
        ASSERT_TRUE(key);
        standin_->revokeToken(*key);
        o = run(command);
        EXPECT_EQ(o.code, 1) << shown(o);
        EXPECT_NE(o.err.find("cannot log in as Kestrin Tester: "), std::string::npos) << shown(o);
    }
    // Logs in again so later tests in the suite still have a working connection.
    ASSERT_EQ(run({"login", "--no-browser"}).code, 0);
}
