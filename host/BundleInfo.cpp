/*
 * Reads a plug-in bundle's Info.plist with expat, keeps the string values of its top-level
 * dictionary and fills the five BundleInfo fields from them. PlistScanner's three callbacks share
 * its state: start tracks depth and decides whether text is collected, characters gathers it, and
 * end pairs a key with the string after it. read then requires an executable and a principal
 * class, and refuses an executable that leads out of the bundle.
 */
#include "host/BundleInfo.h"

#include <expat.h>

#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace kestrin {

namespace {

// Collects the string values of the top-level dictionary:
//   <plist><dict><key>K</key><string>V</string>...</dict></plist>  =>  {K: V}
// Values of other types and nested dictionaries are passed over.
struct PlistScanner {
    std::map<std::string, std::string> strings;
    int depth = 0;  // element depth
    // Depth at which the top dictionary opened; 0 until a dict appears directly under the root
    // element.
    int topDictDepth = 0;
    std::string text;
    // Last key seen at the dictionary's child level, waiting for its value; cleared when any
    // non-key element closes there.
    std::string pendingKey;
    bool collecting = false;

    static void XMLCALL start(void* data, const XML_Char* name, const XML_Char**) {
        auto* self = static_cast<PlistScanner*>(data);
        ++self->depth;
        std::string element(name);
        // Only a dict at depth 2, a child of the root element, counts, and only the first such
        // one.
        if (element == "dict" && self->topDictDepth == 0 && self->depth == 2)
            self->topDictDepth = self->depth;
        // Only direct key and string children of the top dictionary collect text; every other
        // start, and every end, switches collection off.
        self->collecting = self->topDictDepth != 0 && self->depth == self->topDictDepth + 1 &&
                           (element == "key" || element == "string");
        self->text.clear();
    }

    static void XMLCALL end(void* data, const XML_Char* name) {
        auto* self = static_cast<PlistScanner*>(data);
        std::string element(name);
        if (self->topDictDepth != 0 && self->depth == self->topDictDepth + 1) {
            if (element == "key") {
                self->pendingKey = self->text;
            } else {
                // A key followed by another type, such as a true element, is dropped without a
                // value; an empty key never gets one.
                if (element == "string" && !self->pendingKey.empty())
                    self->strings[self->pendingKey] = self->text;
                self->pendingKey.clear();
            }
        }
        self->collecting = false;
        --self->depth;
    }

    static void XMLCALL characters(void* data, const XML_Char* s, int len) {
        auto* self = static_cast<PlistScanner*>(data);
        if (self->collecting) self->text.append(s, static_cast<size_t>(len));
    }
};

struct ParserDeleter {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};

}  // namespace

std::optional<BundleInfo> BundleInfo::read(const std::filesystem::path& bundle,
                                           std::string* problem) {
    auto fail = [&](std::string why) -> std::optional<BundleInfo> {
        if (problem) *problem = std::move(why);
        return std::nullopt;
    };
    std::ifstream in(bundle / "Info.plist", std::ios::binary);
    if (!in) return fail("it has no readable Info.plist");
    std::stringstream content;
    content << in.rdbuf();
    const std::string xml = content.str();

    std::unique_ptr<std::remove_pointer_t<XML_Parser>, ParserDeleter> parser(
        XML_ParserCreate("UTF-8"));
    if (!parser) return fail("out of memory reading Info.plist");
    PlistScanner scanner;
    XML_SetUserData(parser.get(), &scanner);
    XML_SetElementHandler(parser.get(), &PlistScanner::start, &PlistScanner::end);
    XML_SetCharacterDataHandler(parser.get(), &PlistScanner::characters);
    // The whole file goes in one call marked final, so an unclosed document is reported as an
    // error too.
    if (XML_Parse(parser.get(), xml.data(), static_cast<int>(xml.size()), 1) == XML_STATUS_ERROR)
        return fail(std::string("its Info.plist is not a property list: ") +
                    XML_ErrorString(XML_GetErrorCode(parser.get())) + " at line " +
                    std::to_string(XML_GetCurrentLineNumber(parser.get())));

    auto value = [&](const char* key) {
        auto it = scanner.strings.find(key);
        return it == scanner.strings.end() ? std::string() : it->second;
    };
    BundleInfo info;
    info.name = value("CFBundleName");
    info.identifier = value("CFBundleIdentifier");
    info.version = value("CFBundleShortVersionString");
    info.executable = value("CFBundleExecutable");
    info.principalClass = value("NSPrincipalClass");
    // A missing name falls back to the bundle folder's name without its extension: "Export.plugin"
    // gives "Export".
    if (info.name.empty()) info.name = bundle.stem().string();
    if (info.executable.empty()) return fail("its Info.plist names no CFBundleExecutable");
    if (info.principalClass.empty()) return fail("its Info.plist names no NSPrincipalClass");
    // Runs after the empty check, so front() has a character; any ".." or a leading slash is
    // refused.
    if (info.executable.find("..") != std::string::npos || info.executable.front() == '/')
        return fail("its CFBundleExecutable points outside the bundle");
    return info;
}

}  // namespace kestrin
