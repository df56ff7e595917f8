/*
 * Tests the XML property-list reader and writer and the file helpers behind it. Values are
 * JSON-like Value trees, with dates and binary data carried as the special forms built by makeDate
 * and makeData. serialize and parse must round-trip every sample, refuse strings XML cannot hold
 * with an Unrepresentable error naming the path, and reject malformed documents as Malformed.
 * Interoperability is checked against Python's plistlib through a subprocess, crash safety by
 * killing a forked writer at random moments, and FileIo's rename-aside and atomic replace by
 * direct checks on the file system.
 */
#include "platform/FileIo.h"
#include "platform/PropertyList.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <random>

using kestrin::KError;
using kestrin::PropertyList;
using kestrin::Value;
namespace fs = std::filesystem;

namespace {

// Creates a unique directory under the system temporary folder and removes it with all its
// contents on destruction; errors during removal are swallowed through the error_code overload.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "plist-test-XXXXXX").string();
        path = ::mkdtemp(tmpl.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

std::string readText(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeText(const fs::path& p, const std::string& s) {
    std::ofstream(p, std::ios::binary) << s;
}

// Everything the format carries, with the texts most likely to break a writer.
Value sampleValue() {
    std::vector<std::uint8_t> bytes(100);
    // i * 37 wraps to a byte, and since 37 is odd it shares no factor with 256, so all 100 bytes
    // differ.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37);
    // Covers the int64 extremes and uint64 max, reals down to the smallest subnormal, data of
    // lengths 0 to 3 so every base64 padding case appears, and empty containers nested at several
    // depths.
    return Value{
        {"specials", "<tag attr=\"x\">&amp; ]]> 'q'</tag>"},
        {"lines", "a\r\nb\rc\nd\te"},
        {"spaces", "  "},
        {"empty", ""},
        {"unicode", "é 中文 😀 \xef\xbf\xbd \xf4\x8f\xbf\xbf \x7f \xc2\x85"},
        {"key <&> with \xe2\x80\xa8 specials", true},
        {"no", false},
        {"ints",
         {0, -1, 42, std::numeric_limits<std::int64_t>::min(),
          std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max()}},
        {"reals", {0.5, 0.1, -2.25, 1e300, 5e-324, 1e-7, 123456789.0}},
        {"date", PropertyList::makeDate(
                     std::chrono::sys_days(std::chrono::year(2011) / std::chrono::March / 4) +
                     std::chrono::hours(5) + std::chrono::minutes(6) + std::chrono::seconds(7))},
        {"data", PropertyList::makeData(bytes)},
        {"data sizes",
         {PropertyList::makeData({}), PropertyList::makeData({1}), PropertyList::makeData({1, 2}),
          PropertyList::makeData({1, 2, 3})}},
        {"nested", {{"a", Value::array()}, {"d", Value::object()}, {"deep", {{{"x", {1}}}}}}},
    };
}

// Binary values as {"$data": base64} so that values compare with what Python reports.
Value canonical(const Value& v) {
    // Turns binary leaves into standard base64 under a $data key and recurses through objects and
    // arrays, leaving every other value as it is, so the result matches the JSON the Python script
    // prints.
    if (v.is_binary()) {
        static const char* digits =
            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const auto& b = v.get_binary();
        std::string out;
        // Each round packs up to three bytes into the low 24 bits of n and emits four 6-bit
        // digits, padding with = where bytes ran out; for the single byte 1, n = 65536 gives
        // digits 0 and 16, then two pads: AQ==.
        for (size_t i = 0; i < b.size(); i += 3) {
            unsigned n = b[i] << 16 | (i + 1 < b.size() ? b[i + 1] << 8 : 0) |
                         (i + 2 < b.size() ? b[i + 2] : 0);
            out += digits[n >> 18 & 63];
            out += digits[n >> 12 & 63];
            out += i + 1 < b.size() ? digits[n >> 6 & 63] : '=';
            out += i + 2 < b.size() ? digits[n & 63] : '=';
        }
        return Value{{"$data", out}};
    }
    if (v.is_object()) {
        Value out = Value::object();
        for (const auto& [k, x] : v.items()) out[k] = canonical(x);
        return out;
    }
    if (v.is_array()) {
        Value out = Value::array();
        for (const auto& x : v) out.push_back(canonical(x));
        return out;
    }
    return v;
}

std::string runPython(const std::string& script, const std::vector<std::string>& args) {
    // The script and each argument are wrapped in single quotes for the shell; a non-zero exit
    // turns the output into a message that the JSON parse below treats as discarded, and so does
    // the empty result when popen fails.
    std::string cmd = "/usr/bin/python3 -c '" + script + "'";
    for (const auto& a : args) cmd += " '" + a + "'";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        if (::pclose(p) != 0) return "python failed: " + out;
    }
    return out;
}

}  // namespace

TEST(PropertyList, RoundTripKeepsEveryValue) {
    Value v = sampleValue();
    std::optional<KError> error;
    auto xml = PropertyList::serialize(v, &error);
    ASSERT_TRUE(xml) << error->description();
    // On failure the XML is printed as well, to show what the writer produced.
    auto back = PropertyList::parse(*xml, &error);
    ASSERT_TRUE(back) << error->description() << "\n" << *xml;
    EXPECT_EQ(*back, v);
    EXPECT_EQ(back->at("lines").get<std::string>(), "a\r\nb\rc\nd\te");
    // uint64 max must come back as an unsigned number, not wrapped to a negative int64.
    EXPECT_TRUE(back->at("ints")[5].is_number_unsigned());
    EXPECT_TRUE(PropertyList::isDate(back->at("date")));
    // A date reads back as an object whose $date member is an ISO 8601 UTC string with seconds
    // precision.
    EXPECT_EQ(back->at("date").at("$date"), "2011-03-04T05:06:07Z");

    // Infinities and NaN have no JSON equality worth trusting; check them apart.
    auto special = PropertyList::parse(
        *PropertyList::serialize(Value{std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(), std::nan("")}));
    ASSERT_TRUE(special);
    EXPECT_EQ((*special)[0].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ((*special)[1].get<double>(), -std::numeric_limits<double>::infinity());
    EXPECT_TRUE(std::isnan((*special)[2].get<double>()));
}

TEST(PropertyList, RefusesWhatXmlCannotCarry) {
    struct Case {
        const char* name;
        Value value;
        const char* where;
    };
    // Each case pairs a value with the path the error must name: a bare key for a dictionary
    // member, k[1] for an array element inside one, and [0] for an element of a top-level array.
    const Case cases[] = {
        {"control character", Value{{"k", "a\x01z"}}, "k"},
        {"vertical tab", Value{{"k", Value{"ok", "\x0b"}}}, "k[1]"},
        {"NUL", Value{std::string("a\0b", 3)}, "[0]"},
        {"invalid UTF-8", Value{{"k", "caf\xe9"}}, "k"},
        {"overlong UTF-8", Value{{"k", "\xc0\xaf"}}, "k"},
        {"surrogate", Value{{"k", "\xed\xa0\x80"}}, "k"},
        {"non-character", Value{{"k", "\xef\xbf\xbe"}}, "k"},
        {"truncated UTF-8", Value{{"k", "\xe4\xb8"}}, "k"},
        {"control in key", Value{{"bad\x02key", 1}}, "bad\x02key"},
        {"null", Value{{"k", nullptr}}, "k"},
    };
    for (const auto& c : cases) {
        std::optional<KError> error;
        EXPECT_FALSE(PropertyList::serialize(c.value, &error)) << c.name;
        ASSERT_TRUE(error) << c.name;
        EXPECT_EQ(error->code, PropertyList::Unrepresentable) << c.name;
        EXPECT_NE(error->localizedDescription().find(std::string("Cannot write ") + c.where),
                  std::string::npos)
            << c.name << ": " << error->localizedDescription();
    }

    // A refused value leaves the file as it was.
    TempDir dir;
    fs::path file = dir.path / "x.plist";
    ASSERT_TRUE(PropertyList::writeFile(file, Value{"old"}));
    // The refused write fails before the file is touched, so the earlier content still reads back.
    EXPECT_FALSE(PropertyList::writeFile(file, Value{"new\x01"}));
    EXPECT_EQ(*PropertyList::readFile(file), Value{"old"});
}

TEST(PropertyList, RejectsMalformedDocuments) {
    // Empty and non-XML input, keys without values and values without keys, numbers with trailing
    // text or one past the uint64 and int64 limits, impossible dates and a date without Z, bad
    // base64 and misplaced padding, unknown or misplaced elements, two roots or none, text inside
    // containers, a nested plist, a cut-off document, and one entity built from another.
    const char* cases[] = {
        "",
        "garbage",
        "<plist version=\"1.0\"><dict><key>a</key></dict></plist>",
        "<plist><dict><string>x</string></dict></plist>",
        "<plist><dict><key>a</key><key>b</key><true/></dict></plist>",
        "<plist><array><key>a</key></array></plist>",
        "<plist><integer>12x</integer></plist>",
        "<plist><integer>18446744073709551616</integer></plist>",
        "<plist><integer>-9223372036854775809</integer></plist>",
        "<plist><real>abc</real></plist>",
        "<plist><real>--1</real></plist>",
        "<plist><date>2020-13-01T00:00:00Z</date></plist>",
        "<plist><date>2020-02-30T00:00:00Z</date></plist>",
        "<plist><date>2020-01-01T00:00:00</date></plist>",
        "<plist><data>!!!!</data></plist>",
        "<plist><data>QUJD=A</data></plist>",
        "<plist><foo/></plist>",
        "<plist><array/><array/></plist>",
        "<plist/>",
        "<plist><string>a<b/></string></plist>",
        "<plist><true>yes</true></plist>",
        "<plist><array>text</array></plist>",
        "<plist><plist><true/></plist></plist>",
        "<plist><array><string>cut",
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaa\"><!ENTITY b "
        "\"&a;&a;&a;&a;&a;&a;\">]><plist><string>&b;</string></plist>",
    };
    for (const char* doc : cases) {
        std::optional<KError> error;
        EXPECT_FALSE(PropertyList::parse(doc, &error)) << doc;
        ASSERT_TRUE(error) << doc;
        EXPECT_EQ(error->code, PropertyList::Malformed) << doc;
    }
    // 2000 nested arrays with no closing tags must be refused; here only failure is required, not
    // the Malformed code.
    std::string deep;
    for (int i = 0; i < 2000; ++i) deep += "<array>";
    EXPECT_FALSE(PropertyList::parse(deep));
}

TEST(PropertyList, ReadsTheFormsOtherWritersUse) {
    // Forms other writers produce: hex and plus-signed integers with surrounding spaces, the word
    // infinity, exponent and whole-number reals, a date with only year and month, base64 broken
    // across lines or without padding, and a repeated key.
    auto v = PropertyList::parse(
        "<array>\n"
        "  <integer> 0x1F </integer><integer>+5</integer>\n"
        "  <real>+infinity</real><real>1E3</real><real>7</real>\n"
        "  <date>2011-03Z</date>\n"
        "  <data>\n    QUJ\n    D\n  </data><data>QQ</data>\n"
        "  <dict><key>k</key><string>1</string><key>k</key><string>2</string></dict>\n"
        "</array>");
    ASSERT_TRUE(v);
    EXPECT_EQ((*v)[0], 31);
    EXPECT_EQ((*v)[1], 5);
    EXPECT_EQ((*v)[2].get<double>(), std::numeric_limits<double>::infinity());
    EXPECT_EQ((*v)[3].get<double>(), 1000.0);
    // 7 written as a real stays a floating-point number even though it has no fraction.
    EXPECT_TRUE((*v)[4].is_number_float());
    // The missing day and time default to the first of the month at midnight UTC.
    EXPECT_EQ((*v)[5].at("$date"), "2011-03-01T00:00:00Z");
    EXPECT_EQ((*v)[6].get_binary(), (std::vector<std::uint8_t>{'A', 'B', 'C'}));
    EXPECT_EQ((*v)[7].get_binary(), (std::vector<std::uint8_t>{'A'}));
    EXPECT_EQ((*v)[8].at("k"), "2");  // the last of duplicate keys wins

    std::optional<KError> error;
    EXPECT_FALSE(PropertyList::readFile("/nonexistent/file.plist", &error));
    EXPECT_EQ(error->code, PropertyList::FileNotFound);
}

TEST(PropertyList, PlistlibReadsOurFilesAndWeReadItsFiles) {
    // The script reads our file with plistlib, writes its own copy to theirs, and prints ours as
    // sorted JSON with data as base64 and dates as $date strings, the same form canonical
    // produces.
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    TempDir dir;
    fs::path ours = dir.path / "ours.plist", theirs = dir.path / "theirs.plist";
    Value v = sampleValue();
    ASSERT_TRUE(PropertyList::writeFile(ours, v));

    const std::string script = R"PY(
import base64, datetime, json, plistlib, sys
def canon(x):
    if isinstance(x, bytes): return {"$data": base64.b64encode(x).decode()}
    if isinstance(x, datetime.datetime): return {"$date": x.strftime("%Y-%m-%dT%H:%M:%SZ")}
    if isinstance(x, dict): return {k: canon(v) for k, v in x.items()}
    if isinstance(x, list): return [canon(v) for v in x]
    return x
def strip_cr(x):
    if isinstance(x, str): return x.replace("\r", "")
    if isinstance(x, dict): return {strip_cr(k): strip_cr(v) for k, v in x.items()}
    if isinstance(x, list): return [strip_cr(v) for v in x]
    return x
with open(sys.argv[1], "rb") as f: value = plistlib.load(f)
with open(sys.argv[2], "wb") as f: plistlib.dump(strip_cr(value), f)
print(json.dumps(canon(value), sort_keys=True))
)PY";
    std::string out = runPython(script, {ours.string(), theirs.string()});
    Value reported = Value::parse(out, nullptr, false);
    ASSERT_FALSE(reported.is_discarded()) << out;
    EXPECT_EQ(reported, canonical(v));

    // plistlib cannot write a carriage return, so its copy had them taken out.
    std::optional<KError> error;
    auto back = PropertyList::readFile(theirs, &error);
    ASSERT_TRUE(back) << error->description();
    Value expected = v;
    // The script removes every carriage return, so a\r\nb\rc\nd\te becomes a\nbc\nd\te.
    expected["lines"] = "a\nbc\nd\te";
    EXPECT_EQ(*back, expected);
}

// A writer killed at any moment leaves the old or the new file, never a broken one.
TEST(PropertyList, KilledWriterLeavesAWholeFile) {
    TempDir dir;
    fs::path file = dir.path / "victim.plist";
    Value a = Value::array(), b = Value::array();
    // 20000 strings per array make each write long enough for a kill to fall inside it, and a and
    // b differ in every element, so a half-written mix would equal neither.
    for (int i = 0; i < 20000; ++i) {
        a.push_back("keyword number " + std::to_string(i));
        b.push_back("другое слово " + std::to_string(i));
    }
    // The kills land within the child's writes, however fast this build writes.
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(PropertyList::writeFile(file, a));
    const auto oneWrite = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);

    std::random_device rd;
    unsigned seed = rd();
    std::mt19937 rng(seed);
    // Delays run from zero to twice one measured write, or to 1000 microseconds if that is longer,
    // so kills spread over a whole write whatever the build's speed.
    std::uniform_int_distribution<long> delayUs(0, std::max<long>(2 * oneWrite.count(), 1000));
    // Temporary files left by killed writers show that kills landed in the middle of writes.
    // Where serialising dominates a write (ThreadSanitizer builds), few kills land in the file's
    // own write, so the rounds go on until one has.
    int leftovers = 0, round = 0;
    // At least 60 rounds always run; if none of them left a temporary file, rounds continue up to
    // 1000 until one does.
    for (; round < 60 || (leftovers == 0 && round < 1000); ++round) {
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child alternates b and a forever and signals through the pipe once its first write
        // has returned, so the file exists before any kill.
        if (child == 0) {
            ::close(ready[0]);
            for (unsigned n = 0;; ++n) {
                PropertyList::writeFile(file, n % 2 ? a : b);
                if (n == 0) {
                    char one = 1;
                    (void)!::write(ready[1], &one, 1);
                }
            }
        }
        ::close(ready[1]);
        char one = 0;
        // Blocking on the pipe means the kill comes after a whole file is on disk, so readFile
        // below can never find the file missing.
        ASSERT_EQ(::read(ready[0], &one, 1), 1) << "the writer died before its first write";
        ::close(ready[0]);
        ::usleep(static_cast<useconds_t>(delayUs(rng)));
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        std::optional<KError> error;
        // Whenever the kill hit, the file must parse and equal one of the two full arrays.
        auto value = PropertyList::readFile(file, &error);
        ASSERT_TRUE(value) << "seed " << seed << ", round " << round << ": "
                           << error->description();
        ASSERT_TRUE(*value == a || *value == b) << "seed " << seed << ", round " << round;
        // Any other entry is a temporary file left by a killed writer; counting them shows that
        // kills landed mid-write, and removing them keeps the folder clean for the next round.
        for (const auto& entry : fs::directory_iterator(dir.path)) {
            if (entry.path() != file) {
                ++leftovers;
                fs::remove(entry.path());
            }
        }
    }
    EXPECT_GT(leftovers, 0) << "seed " << seed << ", " << round << " rounds";
}

TEST(FileIo, MoveAsideNeverReplaces) {
    TempDir dir;
    fs::path file = dir.path / "p.plist";
    writeText(file, "one");
    // moveAside returns the new path; a second move with the same suffix must pick a different
    // name rather than overwrite the first copy.
    auto first = kestrin::FileIo::moveAside(file, ".corrupt-x");
    ASSERT_TRUE(first);
    writeText(file, "two");
    auto second = kestrin::FileIo::moveAside(file, ".corrupt-x");
    ASSERT_TRUE(second);
    EXPECT_NE(*first, *second);
    EXPECT_EQ(readText(*first), "one");
    EXPECT_EQ(readText(*second), "two");
    EXPECT_FALSE(fs::exists(file));
}

TEST(FileIo, ReplacingKeepsPermissionsAndFollowsLinks) {
    TempDir dir;
    fs::path real = dir.path / "real.plist", link = dir.path / "link.plist";
    writeText(real, "old");
    // Mode 0640 on the target and a relative symlink check that replacing through the link writes
    // the target, keeps the link and keeps the mode, while a newly created file gets 0600.
    fs::permissions(real, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_symlink("real.plist", link);
    ASSERT_TRUE(kestrin::FileIo::replaceAtomically(link, "new"));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(readText(real), "new");
    EXPECT_EQ(fs::status(real).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    ASSERT_TRUE(kestrin::FileIo::replaceAtomically(dir.path / "fresh", "x"));
    EXPECT_EQ(fs::status(dir.path / "fresh").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);

    std::optional<KError> error;
    // A missing parent folder fails with ENOENT as the error code.
    EXPECT_FALSE(kestrin::FileIo::replaceAtomically(dir.path / "missing" / "f", "x", &error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, ENOENT);
}
