/*
 * Implements the 'preferences' and 'set' commands over one table, kSettings, which gives each key
 * its kind and, for booleans, the value an absent key reads as. preferences prints every entry
 * through valueText. set finds the entry, checks the text by kind, writes through
 * VXKestrinPreferences, asks PreferenceWriteCheck whether the write failed, and then prints the
 * stored value through valueText, in the same form 'preferences' shows.
 */
#include "plugin/account/PreferenceCommands.h"

#include "platform/TerminalText.h"
#include "plugin/account/AccountTool.h"
#include "settings/CaptionItemList.h"
#include "settings/PreferenceKeys.h"
#include "settings/PreferenceWriteCheck.h"
#include "settings/VXKestrinPreferences.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <ostream>
#include <sstream>

namespace kestrin {

namespace {

enum class Kind {
    Boolean,
    ReplaceMethod,
    ItemList,
    KeywordList,
    CompressionFactor,
    FileName,
    SpeedLimit
};

struct Setting {
    const char* key;
    Kind kind;
    // Only kAdoptCopiesOnline and kCheckForUpdates read as true when never set; every other
    // boolean reads as false.
    bool absentValue;  // booleans: what an absent key reads as
};

// In the order of the sheet.
constexpr Setting kSettings[] = {
    {prefs::kAddSmugMugID, Kind::Boolean, false},
    {prefs::kAddSmugMugURL, Kind::Boolean, false},
    {prefs::kAddSmugMugAlbum, Kind::Boolean, false},
    {prefs::kAutoLogin, Kind::Boolean, false},
    {prefs::kShowGalleriesAsList, Kind::Boolean, false},
    {prefs::kOpenSmugMugAfterExport, Kind::Boolean, false},
    {prefs::kSetLatLongOnExport, Kind::Boolean, false},
    {prefs::kResizeLargeImages, Kind::Boolean, false},
    {prefs::kErrorsOnly, Kind::Boolean, false},
    {prefs::kReplaceExisting, Kind::Boolean, false},
    {prefs::kReplaceMethod, Kind::ReplaceMethod, false},
    {prefs::kAdoptCopiesOnline, Kind::Boolean, true},
    {prefs::kUploadSpeedLimit, Kind::SpeedLimit, false},
    {prefs::kCaptionItems, Kind::ItemList, false},
    {prefs::kTitleItems, Kind::ItemList, false},
    {prefs::kExcludedKeywords, Kind::KeywordList, false},
    {prefs::kIncludedKeywords, Kind::KeywordList, false},
    {prefs::kCheckForUpdates, Kind::Boolean, true},
    {prefs::kWantBetas, Kind::Boolean, false},
    {prefs::kMaxCompressionFactor, Kind::CompressionFactor, false},
    {prefs::kFilenameFormat, Kind::FileName, false},
};

// Exact, case-sensitive match on the key; nullptr for anything not in kSettings.
const Setting* settingForKey(const std::string& key) {
    for (const Setting& setting : kSettings)
        if (key == setting.key) return &setting;
    return nullptr;
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Trims only spaces and tabs, unlike the trimming in GalleryPath.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// "a, b,,c " => {"a", "b", "c"}
std::vector<std::string> commaSeparated(const std::string& text) {
    std::vector<std::string> entries;
    std::istringstream in(text);
    std::string entry;
    // Empty and all-blank pieces are skipped, so ",," or "" gives an empty list; writing that list
    // clears a list setting.
    while (std::getline(in, entry, ','))
        if (auto t = trimmed(entry); !t.empty()) entries.push_back(t);
    return entries;
}

std::string joined(const std::vector<std::string>& entries) {
    std::string text;
    for (const auto& entry : entries) text += (text.empty() ? "" : ",") + entry;
    return text;
}

std::optional<bool> booleanValue(const std::string& text) {
    const std::string t = lower(text);
    // Compared after lowering, so "YES", "On" and "TRUE" are accepted.
    if (t == "true" || t == "yes" || t == "on" || t == "1") return true;
    if (t == "false" || t == "no" || t == "off" || t == "0") return false;
    return std::nullopt;
}

// The whole text as a number: "0.5" => 0.5; "0.5x", "", "nan" => nothing.
std::optional<float> floatValue(const std::string& text) {
    float value = 0;
    const char* end = text.data() + text.size();
    // The whole text must be consumed, so " 0.5", "+0.5" and "0.5x" fail. "inf" parses but is
    // refused by isfinite.
    auto [at, error] = std::from_chars(text.data(), end, value);
    if (error != std::errc() || at != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::string valueText(VXKestrinPreferences& preferences, const Setting& setting) {
    switch (setting.kind) {
        case Kind::Boolean:
            // An absent key reads as the table's absentValue.
            return preferences.boolForKey(setting.key, setting.absentValue) ? "true" : "false";
        case Kind::ReplaceMethod:
            return std::to_string(preferences.replaceMethod());
        case Kind::ItemList:
            return preferences.stringForKey(setting.key).value_or(std::string());
        case Kind::KeywordList:
            // Joined with bare commas, which commaSeparated reads back as the same list.
            return joined(setting.key == std::string(prefs::kExcludedKeywords)
                              ? preferences.excludedKeywords()
                              : preferences.includedKeywords());
        case Kind::CompressionFactor: {
            std::ostringstream text;
            // Default stream formatting, so 0.7 prints as "0.7" rather than with fixed decimals.
            text << preferences.maxCompressionFactor();
            return text.str();
        }
        case Kind::FileName:
            return std::to_string(preferences.filenameFormat());
        case Kind::SpeedLimit:
            return std::to_string(preferences.uploadSpeedLimit());
    }
    return {};
}

}  // namespace

PreferenceCommands::PreferenceCommands(std::ostream& out, std::ostream& err)
    : out_(out), err_(err) {}

std::string PreferenceCommands::usage() {
    return "  preferences           every preference of the preferences sheet with its value,\n"
           "                        one \"KEY<TAB>VALUE\" line each\n"
           "  set KEY VALUE         change one preference; VALUE as 'preferences' shows it:\n"
           "                        true/false, a number, or comma-separated items\n";
}

int PreferenceCommands::usageError(const std::string& message) {
    err_ << "kestrin-account: " << TerminalText::escaped(message, TerminalText::Lines::Kept)
         << std::endl;
    return AccountTool::kUsage;
}

int PreferenceCommands::preferences(const std::vector<std::string>& arguments) {
    if (!arguments.empty()) return usageError("preferences takes no arguments");
    auto preferences = VXKestrinPreferences::sharedDefaults();
    for (const Setting& setting : kSettings)
        out_ << setting.key << '\t' << TerminalText::escaped(valueText(*preferences, setting))
             << '\n';
    out_ << std::flush;
    return AccountTool::kSuccess;
}

int PreferenceCommands::set(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2 || arguments[0].empty())
        return usageError("set needs a preference and its value: set KEY VALUE");
    const std::string& key = arguments[0];
    const std::string& text = arguments[1];
    const Setting* setting = settingForKey(key);
    if (!setting)
        return usageError("unknown preference '" + key +
                          "'; 'kestrin-account preferences' lists them");
    auto preferences = VXKestrinPreferences::sharedDefaults();
    // Created before the switch writes and asked afterwards, so failure() speaks for the write
    // made in between.
    PreferenceWriteCheck check;
    switch (setting->kind) {
        case Kind::Boolean: {
            auto value = booleanValue(text);
            if (!value) return usageError(key + " is true or false, not '" + text + "'");
            preferences->setBool(*value, key);
            break;
        }
        case Kind::ReplaceMethod: {
            if (text != "0" && text != "1" && text != "2")
                return usageError(key +
                                  " is 0 (upload again), 1 (upload again and update the text) "
                                  "or 2 (update the text only), not '" +
                                  text + "'");
            // text is exactly one of "0", "1" or "2", so text[0] - '0' is 0 to 2.
            preferences->setReplaceMethod(static_cast<std::uint32_t>(text[0] - '0'));
            break;
        }
        case Kind::ItemList: {
            // Every entry is checked before anything is written, so one bad item leaves the stored
            // list untouched.
            for (const auto& entry : commaSeparated(text))
                if (!CaptionItemList::isItem(entry))
                    return usageError(key + " takes " + CaptionItemList::kHeadline + ", " +
                                      CaptionItemList::kCaption + " and " +
                                      CaptionItemList::kVersionName + ", comma-separated; '" +
                                      entry + "' is none of them");
            // The sheet's order, so the sheet shows what is stored.
            preferences->setObject(
                Value(CaptionItemList::fromString(joined(commaSeparated(text))).toString()), key);
            break;
        }
        case Kind::KeywordList:
            // Keywords are not checked: any text is accepted, and blank text stores an empty list.
            if (key == prefs::kExcludedKeywords)
                preferences->setExcludedKeywords(commaSeparated(text));
            else
                preferences->setIncludedKeywords(commaSeparated(text));
            break;
        case Kind::CompressionFactor: {
            auto value = floatValue(text);
            // Outside this range the plug-in would quietly use 0.5 instead.
            if (!value || *value < 0.2f || *value > 1.0f)
                return usageError(key + " is a number from 0.2 to 1.0, not '" + text + "'");
            preferences->setMaxCompressionFactor(*value);
            break;
        }
        case Kind::FileName:
            if (text != "0" && text != "1")
                return usageError(key +
                                  " is 0 (name uploads after the version name) or 1 (after the "
                                  "exported file), not '" +
                                  text + "'");
            preferences->setFilenameFormat(text[0] - '0');
            break;
        case Kind::SpeedLimit: {
            std::int64_t value = -1;
            const char* end = text.data() + text.size();
            // from_chars reads a leading '-', so "-1" parses and is then refused by value < 0;
            // fractions, blanks and trailing text fail because the whole text must be consumed.
            auto [at, error] = std::from_chars(text.data(), end, value);
            if (error != std::errc() || at != end || value < 0 ||
                value > VXKestrinPreferences::kMaximumUploadSpeedLimit)
                return usageError(key + " is kilobytes per second (0 for no limit), not '" + text +
                                  "'");
            preferences->setUploadSpeedLimit(value);
            break;
        }
    }
    // Reached only after a write, since every refused value has already returned a usage error.
    if (const auto& failure = check.failure()) {
        err_ << "kestrin-account: " << key
             << " was not changed: " << TerminalText::escaped(failure->localizedDescription())
             << "\nMake sure that " << TerminalText::escaped(preferences->filePath().string())
             << " and its folder can be written (permissions, free space), then set it again."
             << std::endl;
        return AccountTool::kFailure;
    }
    // Echoes the value as stored rather than as typed: a boolean set with "YES" prints "true".
    out_ << key << '\t' << TerminalText::escaped(valueText(*preferences, *setting)) << std::endl;
    return AccountTool::kSuccess;
}

}  // namespace kestrin
