// kestrin-account preferences and set, run as a program: what is printed, what is stored (read
// back by Python's plistlib, with its types) and how bad input is refused.
#include "platform/BundleIdentifier.h"
#include "platform/Value.h"
#include "settings/PreferenceKeys.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace kestrin;
namespace fs = std::filesystem;

namespace {

// code stays -1 when the child did not exit normally, for example when it was killed by a signal.
struct Outcome {
    int code = -1;
    std::string out, err;
};

class PreferenceCommands : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "kestrin-set-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer in place, so each test gets its own empty
        // folder.
        root_ = ::mkdtemp(pattern.data());
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(root_); }

    Outcome run(const std::vector<std::string>& arguments) {
        std::string command = "'" KESTRIN_ACCOUNT_BINARY "'";
        for (const auto& argument : arguments) {
            std::string quoted;
            // Each argument is wrapped in single quotes for the shell. An embedded quote becomes
            // '\'' (close the quote, add an escaped quote, reopen), so it's is passed as
            // 'it'\''s'.
            for (char c : argument) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
            command += " '" + quoted + "'";
        }
        // stdin comes from /dev/null, so a command that waits for input ends at once instead of
        // hanging. stdout and stderr go to files that are read back afterwards.
        command +=
            " </dev/null >'" + (root_ / "out").string() + "' 2>'" + (root_ / "err").string() + "'";
        // std::system returns a wait status, not an exit code. WEXITSTATUS gives the exit code
        // only when WIFEXITED is true; otherwise the result is -1.
        const int status = std::system(command.c_str());
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read(root_ / "out"),
                read(root_ / "err")};
    }
    static std::string read(const fs::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The preferences file through plistlib: {key: [python type, value]}.
    Value stored() {
        // The preferences file is named after the bundle identifier with a .plist suffix, inside
        // the config folder set in SetUp.
        const fs::path file = root_ / "config" / (std::string(kBundleIdentifier) + ".plist");
        const std::string command =
            "/usr/bin/python3 -c 'import json, plistlib, sys; "
            "d = plistlib.load(open(sys.argv[1], \"rb\")); "
            "print(json.dumps({k: [type(v).__name__, v] for k, v in d.items()}))' " +
            file.string();
        std::string output;
        // If popen fails, output stays empty and the parse works on an empty string.
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
            EXPECT_EQ(::pclose(pipe), 0) << output;
        }
        return Value::parse(output, nullptr, false);
    }
    static std::string shown(const Outcome& o) {
        return "exit " + std::to_string(o.code) + "\nstdout: " + o.out + "\nstderr: " + o.err;
    }

    fs::path root_;
};

TEST_F(PreferenceCommands, ListsEveryPreferenceWithItsValue) {
    Outcome o = run({"preferences"});
    ASSERT_EQ(o.code, 0) << shown(o);
    // First-run values, one tab-separated line each, in the sheet's order.
    for (const char* line :
         {"KestrinAddSmugMugID\ttrue\n", "KestrinAutoLogin\ttrue\n",
          "KestrinShowGalleriesAsList\tfalse\n", "KestrinReplaceExisting\ttrue\n",
          "KestrinReplaceMethod\t0\n", "KestrinCaptionItems\tkExportKeyVersionName\n",
          "KestrinTitleItemsKey\tkExportKeyIPTCProperties.Headline\n",
          "KestrinExcludedKeywords\t\n", "KestrinCheckForUpdates\ttrue\n",
          "KestrinMaxCompressionFactor\t0.5\n", "KestrinFilenameFormat\t0\n",
          "KestrinAdoptCopiesOnline\ttrue\n", "KestrinUploadSpeedLimit\t0\n"})
        EXPECT_NE(o.out.find(line), std::string::npos) << line << shown(o);
    // Besides the listed lines, the total of 21 newlines pins the number of preferences printed. A
    // single extra argument must be refused with usage status 2.
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 21) << o.out;
    EXPECT_EQ(run({"preferences", "extra"}).code, 2);
}

TEST_F(PreferenceCommands, SetStoresEachKindWithItsOwnType) {
    struct Case {
        std::string key, value;
        Value expected;  // [python type, value]
    };
    // Each case pairs the command-line text with the Python type and value read back from the
    // file. For example, "no" becomes a bool false, and " private, draft ,," becomes a list with
    // spaces trimmed and empty entries dropped.
    const Case cases[] = {
        {"KestrinAutoLogin", "no", {"bool", false}},
        {"KestrinShowGalleriesAsList", "ON", {"bool", true}},
        {"KestrinReplaceMethod", "2", {"int", 2}},
        // Stored in the order the sheet composes them.
        {"KestrinCaptionItems",
         "kExportKeyVersionName, kExportKeyIPTCProperties.Headline",
         {"str", "kExportKeyIPTCProperties.Headline,kExportKeyVersionName"}},
        {"KestrinTitleItemsKey", "", {"str", ""}},
        {"KestrinExcludedKeywords", " private, draft ,,", {"list", {"private", "draft"}}},
        {"KestrinIncludedKeywords", "", {"list", Value::array()}},
        {"KestrinMaxCompressionFactor", "0.2", {"float", 0.2}},
        {"KestrinFilenameFormat", "1", {"int", 1}},
        {"KestrinAdoptCopiesOnline", "false", {"bool", false}},
        {"KestrinUploadSpeedLimit", "750", {"int", 750}},
    };
    for (const Case& c : cases) {
        Outcome o = run({"set", c.key, c.value});
        ASSERT_EQ(o.code, 0) << c.key << shown(o);
        EXPECT_EQ(o.err, "");
    }
    const Value file = stored();
    for (const Case& c : cases) {
        ASSERT_TRUE(file.contains(c.key)) << c.key << file.dump();
        // Only the compression factor is a float. It is compared within a tolerance because the
        // stored binary value of 0.2 need not equal the literal exactly.
        if (c.expected[0] == "float") {
            EXPECT_EQ(file[c.key][0], "float");
            EXPECT_NEAR(file[c.key][1].get<double>(), 0.2, 1e-6);
        } else {
            EXPECT_EQ(file[c.key], c.expected) << c.key;
        }
    }
    // What preferences prints, set takes back.
    Outcome o = run({"preferences"});
    EXPECT_NE(o.out.find("KestrinExcludedKeywords\tprivate,draft\n"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("KestrinCaptionItems\tkExportKeyIPTCProperties.Headline,"
                         "kExportKeyVersionName\n"),
              std::string::npos)
        << o.out;
}

TEST_F(PreferenceCommands, RefusesUnknownKeysAndValuesOfTheWrongType) {
    // This first set makes sure the file exists, so before holds real content. Every refused
    // command below must then leave the file equal to it.
    ASSERT_EQ(run({"set", "KestrinAutoLogin", "true"}).code, 0);
    const Value before = stored();
    struct Case {
        std::vector<std::string> arguments;
        std::string says;
    };
    // Each case needs only a piece of the error text. The match is case-sensitive, so a lower-case
    // key is unknown.
    const Case cases[] = {
        {{"set", "KestrinNoSuchKey", "true"}, "unknown preference 'KestrinNoSuchKey'"},
        {{"set", "kestrinautologin", "true"}, "unknown preference"},
        // Kept by other commands, not by set.
        {{"set", "KestrinSmugMugUserName", "Eve"}, "unknown preference"},
        {{"set", "KestrinAutoLogin", "maybe"}, "KestrinAutoLogin is true or false, not 'maybe'"},
        {{"set", "KestrinReplaceMethod", "3"}, "KestrinReplaceMethod is 0"},
        {{"set", "KestrinReplaceMethod", "one"}, "KestrinReplaceMethod is 0"},
        {{"set", "KestrinCaptionItems", "kExportKeyVersionName,Title"}, "'Title' is none of them"},
        {{"set", "KestrinMaxCompressionFactor", "0.1"}, "from 0.2 to 1.0, not '0.1'"},
        {{"set", "KestrinMaxCompressionFactor", "nan"}, "from 0.2 to 1.0"},
        {{"set", "KestrinMaxCompressionFactor", "0.5x"}, "from 0.2 to 1.0"},
        {{"set", "KestrinFilenameFormat", "-1"}, "KestrinFilenameFormat is 0"},
        {{"set", "KestrinUploadSpeedLimit", "-5"}, "kilobytes per second (0 for no limit)"},
        {{"set", "KestrinUploadSpeedLimit", "fast"}, "kilobytes per second"},
        {{"set", "KestrinAutoLogin"}, "set needs a preference and its value"},
        {{"set", "KestrinAutoLogin", "true", "false"}, "set needs a preference and its value"},
    };
    for (const Case& c : cases) {
        Outcome o = run(c.arguments);
        // Exit status 2 marks refused input. In each case stdout must be empty and the file must
        // be unchanged.
        EXPECT_EQ(o.code, 2) << shown(o);
        EXPECT_NE(o.err.find(c.says), std::string::npos) << shown(o);
        EXPECT_EQ(o.out, "");
    }
    EXPECT_EQ(stored(), before);
}

}  // namespace

// A change that cannot be written is a failure that names the file, never a printed new value.
TEST_F(PreferenceCommands, SetOnPreferencesThatCannotBeWrittenFails) {
    // Running preferences first creates the file, so there is something to rename.
    ASSERT_EQ(run({"preferences"}).code, 0);
    // Root writes anywhere, so the file becomes a link to a name so long that no temporary file
    // fits beside it; reading still works.
    const fs::path config = root_ / "config";
    const fs::path file = config / (std::string(kBundleIdentifier) + ".plist");
    // 250 characters stays within the usual 255-byte file name limit, so the rename itself
    // succeeds.
    const fs::path target = config / std::string(250, 'p');
    fs::rename(file, target);
    fs::create_symlink(target, file);
    const std::string before = read(target);

    Outcome o = run({"set", prefs::kAutoLogin, "false"});
    // Status 1 marks a write failure, apart from the status 2 used for refused input.
    EXPECT_EQ(o.code, 1) << shown(o);
    EXPECT_EQ(o.out, "") << shown(o);
    EXPECT_NE(o.err.find(std::string(prefs::kAutoLogin) + " was not changed: "), std::string::npos)
        << shown(o);
    EXPECT_NE(o.err.find("Make sure that " + file.string()), std::string::npos) << shown(o);
    EXPECT_EQ(read(target), before);
    // Reading back through the link still shows the value from before the failed set.
    EXPECT_NE(run({"preferences"}).out.find(std::string(prefs::kAutoLogin) + "\ttrue\n"),
              std::string::npos);
}
