/*
 * Keeps the whole service state as one JSON document in a data folder. open takes an exclusive
 * lock on a lock file, then either loads state.json and replays journal records belonging to its
 * snapshot number, or builds the state from a seed. save rewrites state.json through a temporary
 * file, fsync and rename, raising the snapshot number and restarting the journal. saveImage
 * appends single image records to the journal and folds them into a full save once the journal
 * grows too large. Identifiers come per kind from the NextIDs counters, through allocateId and
 * setNextId.
 */
#include "standin/ServiceState.h"

#include <limits>

#include "standin/Crypto.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <unordered_map>

namespace kestrin {

namespace fs = std::filesystem;

// Kinds that have an identifier counter in NextIDs; the nullptr at the end lets isKind and the
// NextIDs loop walk the array without a count.
const char* const ServiceState::kKinds[] = {"User",          "Album",      "Category",
                                            "SubCategory",   "Image",      "Theme",
                                            "AlbumTemplate", "ShareGroup", nullptr};

namespace {

bool isKind(const std::string& kind) {
    for (auto k = ServiceState::kKinds; *k; ++k) {
        if (kind == *k) return true;
    }
    return false;
}

// write may take fewer bytes than asked, so it is repeated from where it stopped; an interrupted
// call is retried, while an error or zero bytes fails.
bool writeAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Makes a rename or a new file in the folder survive a crash.
void syncDirectory(const fs::path& folder) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // If the folder cannot be opened nothing is synced and no error is reported.
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Given to an account whose seed has no Themes key at all.
Value standardThemes() {
    return Value::array({{{"Name", "default"}, {"Type", "SmugMug"}},
                         {{"Name", "Black"}, {"Type", "SmugMug"}},
                         {{"Name", "White"}, {"Type", "SmugMug"}}});
}

// Given to an account whose seed has no AlbumTemplates key at all.
Value standardTemplates() {
    return Value::array({{{"AlbumTemplateName", "SmugMug Default"}}});
}

// Reads a seed list, failing on anything that is not a list of objects.
bool objectList(const Value& owner, const char* key, const std::string& where, Value& out,
                std::string& error) {
    // A missing key is an empty list and a success. A value that is not a list, or an item that is
    // not an object, fails with a path such as "Accounts[0].Albums must be a list".
    out = Value::array();
    if (!owner.contains(key)) return true;
    const Value& list = owner.at(key);
    if (!list.is_array()) {
        error = where + "." + key + " must be a list";
        return false;
    }
    for (const auto& item : list) {
        if (!item.is_object()) {
            error = where + "." + key + " must hold objects";
            return false;
        }
        out.push_back(item);
    }
    return true;
}

// Used in two passes: claim records each identifier the seed gives, and assign later fills in the
// rest. One allocator serves every account, so identifiers of a kind are unique across the whole
// state, not just within one account.
struct IdAllocator {
    std::map<std::string, std::set<uint64_t>> used;
    std::map<std::string, uint64_t> next;

    bool claim(const std::string& kind, const Value& item, const std::string& where,
               std::string& error) {
        if (!item.contains("id")) return true;
        // Negative numbers, fractions, text and 0 are refused; only a positive unsigned integer
        // counts as an identifier.
        if (!item["id"].is_number_unsigned() || item["id"].get<uint64_t>() == 0) {
            error = where + ": id must be a positive integer";
            return false;
        }
        if (!used[kind].insert(item["id"].get<uint64_t>()).second) {
            error = where + ": " + kind + " id " + item["id"].dump() + " used twice";
            return false;
        }
        return true;
    }
    // Items with an id keep it, since it was claimed in the first pass. Others get the lowest
    // unused number from the per-kind cursor upwards. For example, with {1,3} used, the first call
    // gives 2 and the next skips 3 and gives 4.
    uint64_t assign(const std::string& kind, Value& item) {
        if (item.contains("id")) return item["id"].get<uint64_t>();
        uint64_t& candidate = next[kind];
        if (candidate == 0) candidate = 1;
        while (used[kind].count(candidate)) ++candidate;
        used[kind].insert(candidate);
        item["id"] = candidate;
        // The post-increment returns the assigned number and moves the cursor past it for the next
        // search.
        return candidate++;
    }
};

// The shape every handler relies on; a state file edited by hand must still have it.
bool wellFormed(const Value& root) {
    // A loaded file must have Version 1, NextIDs as an object, Tokens as a list and at least one
    // account.
    if (!root.is_object() || root.value("Version", 0) != 1 || !root.contains("NextIDs") ||
        !root["NextIDs"].is_object() || !root.contains("Tokens") || !root["Tokens"].is_array() ||
        !root.contains("Accounts") || !root["Accounts"].is_array() || root["Accounts"].empty()) {
        return false;
    }
    for (const auto& account : root["Accounts"]) {
        if (!account.is_object() || !account.contains("id") ||
            !account["id"].is_number_unsigned()) {
            return false;
        }
        // Every account needs each of these lists, and each of their items needs an unsigned id.
        for (const char* list : {"Categories", "SubCategories", "Albums", "Themes",
                                 "AlbumTemplates", "ShareGroups", "Images"}) {
            if (!account.contains(list) || !account[list].is_array()) return false;
            for (const auto& item : account[list]) {
                if (!item.is_object() || !item.contains("id") || !item["id"].is_number_unsigned()) {
                    return false;
                }
            }
        }
        for (const char* text : {"Name", "NickName", "AccountType", "AccountStatus"}) {
            if (!account.contains(text) || !account[text].is_string()) return false;
        }
        if (!account.contains("FileSizeLimit") || !account["FileSizeLimit"].is_number_unsigned()) {
            return false;
        }
    }
    for (const auto& token : root["Tokens"]) {
        // Each token needs all five text fields; other token fields are not checked here.
        for (const char* text : {"Key", "Secret", "Type", "Consumer", "State"}) {
            if (!token.is_object() || !token.contains(text) || !token[text].is_string()) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

ServiceState::ServiceState(fs::path dataDirectory)
    : directory_(std::move(dataDirectory)), journal_(directory_ / "state.journal") {}

// Closing the descriptor releases the flock taken in open, letting another instance use the
// folder.
ServiceState::~ServiceState() {
    if (lockFd_ >= 0) ::close(lockFd_);
}

// Used when no state file exists and no seed is given; its albums refer to categories and
// subcategories by name, which stateFromSeed resolves.
Value ServiceState::builtInSeed() {
    return Value::parse(R"({
  "Accounts": [{
    "Name": "Kestrin Tester",
    "NickName": "kestrintester",
    "AccountType": "Pro",
    "AccountStatus": "Active",
    "FileSizeLimit": 52428800,
    "SmugVault": false,
    "Categories": [
      {"Name": "Travel", "SubCategories": [{"Name": "Europe"}, {"Name": "Asia"}]},
      {"Name": "Family", "SubCategories": [{"Name": "Birthdays"}]},
      {"Name": "Other"}
    ],
    "Albums": [
      {"Title": "Paris 2024", "Category": "Travel", "SubCategory": "Europe"},
      {"Title": "Tokyo Nights", "Category": "Travel", "SubCategory": "Asia"},
      {"Title": "Summer at the Lake", "Category": "Family"},
      {"Title": "Unfiled"}
    ],
    "Themes": [
      {"Name": "default", "Type": "SmugMug"},
      {"Name": "Black", "Type": "SmugMug"},
      {"Name": "White", "Type": "SmugMug"},
      {"Name": "Wedding", "Type": "Custom"}
    ],
    "AlbumTemplates": [
      {"AlbumTemplateName": "SmugMug Default"},
      {"AlbumTemplateName": "Public Portfolio", "Public": true, "SquareThumbs": true},
      {"AlbumTemplateName": "Private Family", "Public": false, "Password": "family"}
    ],
    "ShareGroups": [
      {"Name": "Friends", "Description": "Galleries for friends"},
      {"Name": "Clients", "AccessPassworded": true, "Password": "client", "PasswordHint": "the usual"}
    ]
  }]
})");
}

// The first pass validates the lists and claims every identifier the seed gives, so that ids
// allocated in the second pass cannot collide with one given later in the seed. The second pass
// builds the state, filling defaults and allocating ids. Any failure returns false with an error
// naming the path; state may then be partly built.
bool ServiceState::stateFromSeed(const Value& seed, const std::string& consumerKey, Value& state,
                                 std::string& error) {
    if (!seed.is_object()) {
        error = "the seed must be a JSON object";
        return false;
    }
    Value accounts;
    if (!objectList(seed, "Accounts", "seed", accounts, error)) return false;
    if (accounts.empty()) {
        error = "the seed needs at least one account";
        return false;
    }

    // First pass: every identifier the seed gives is taken as it is.
    IdAllocator ids;
    // One Lists per account, indexed like accounts, carries the validated lists from the first
    // pass into the second.
    struct Lists {
        Value categories, albums, themes, templates, groups, tokens;
    };
    std::vector<Lists> lists(accounts.size());
    for (size_t a = 0; a < accounts.size(); ++a) {
        std::string where = "Accounts[" + std::to_string(a) + "]";
        Value& account = accounts[a];
        if (!ids.claim("User", account, where, error)) return false;
        Lists& l = lists[a];
        if (!objectList(account, "Categories", where, l.categories, error) ||
            !objectList(account, "Albums", where, l.albums, error) ||
            !objectList(account, "Themes", where, l.themes, error) ||
            !objectList(account, "AlbumTemplates", where, l.templates, error) ||
            !objectList(account, "ShareGroups", where, l.groups, error) ||
            !objectList(account, "AccessTokens", where, l.tokens, error)) {
            return false;
        }
        // Every account of the service has its standard themes and its default template; a
        // seed that names none gets them (an empty list in the seed means none).
        if (!account.contains("Themes")) l.themes = standardThemes();
        if (!account.contains("AlbumTemplates")) l.templates = standardTemplates();
        for (auto& category : l.categories) {
            if (!ids.claim("Category", category, where + " category", error)) return false;
            Value subs;
            if (!objectList(category, "SubCategories", where + " category", subs, error)) {
                return false;
            }
            for (auto& sub : subs) {
                if (!ids.claim("SubCategory", sub, where + " subcategory", error)) return false;
            }
        }
        for (auto& album : l.albums) {
            if (!ids.claim("Album", album, where + " album", error)) return false;
        }
        for (auto& theme : l.themes) {
            if (!ids.claim("Theme", theme, where + " theme", error)) return false;
        }
        for (auto& item : l.templates) {
            if (!ids.claim("AlbumTemplate", item, where + " template", error)) return false;
        }
        for (auto& group : l.groups) {
            if (!ids.claim("ShareGroup", group, where + " share group", error)) return false;
        }
    }

    // Second pass: build the state, allocating what is missing.
    auto text = [&](const Value& item, const char* key, const std::string& fallback,
                    const std::string& where, std::string& out) {
        if (!item.contains(key)) {
            out = fallback;
            return true;
        }
        if (!item[key].is_string()) {
            error = where + "." + key + " must be text";
            return false;
        }
        out = item[key].get<std::string>();
        return true;
    };
    auto flag = [&](const Value& item, const char* key, bool fallback, const std::string& where,
                    bool& out) {
        if (!item.contains(key)) {
            out = fallback;
            return true;
        }
        if (!item[key].is_boolean()) {
            error = where + "." + key + " must be true or false";
            return false;
        }
        out = item[key].get<bool>();
        return true;
    };

    state = Value::object();
    state["Version"] = 1;
    state["Accounts"] = Value::array();
    state["Tokens"] = Value::array();
    // One clock reading stamps every album and token created from this seed.
    int64_t now = static_cast<int64_t>(std::time(nullptr));
    for (size_t a = 0; a < accounts.size(); ++a) {
        std::string where = "Accounts[" + std::to_string(a) + "]";
        Value& seedAccount = accounts[a];
        Lists& l = lists[a];
        Value account = Value::object();
        account["id"] = ids.assign("User", seedAccount);
        std::string name, nick, type, status, hash;
        // Name falls back to "Account " plus the id, e.g. "Account 1".
        if (!text(seedAccount, "Name", "Account " + account["id"].dump(), where, name) ||
            !text(seedAccount, "NickName", "", where, nick) ||
            !text(seedAccount, "AccountType", "Pro", where, type) ||
            !text(seedAccount, "AccountStatus", "Active", where, status) ||
            !text(seedAccount, "PasswordHash", "", where, hash)) {
            return false;
        }
        account["Name"] = name;
        // An empty or absent NickName is derived from the name, e.g. "Kestrin Tester" becomes
        // "Kestrin-Tester".
        account["NickName"] = nick.empty() ? ServiceState::niceNameFrom(name) : nick;
        account["AccountType"] = type;
        account["AccountStatus"] = status;
        if (!hash.empty()) account["PasswordHash"] = hash;
        // Used when the seed gives no FileSizeLimit; a given one must be an unsigned integer.
        uint64_t limit = 52428800;
        if (seedAccount.contains("FileSizeLimit")) {
            if (!seedAccount["FileSizeLimit"].is_number_unsigned()) {
                error = where + ".FileSizeLimit must be a byte count";
                return false;
            }
            limit = seedAccount["FileSizeLimit"].get<uint64_t>();
        }
        account["FileSizeLimit"] = limit;
        bool vault = false;
        if (!flag(seedAccount, "SmugVault", false, where, vault)) return false;
        account["SmugVault"] = vault;

        // Subcategories are flattened into one list per account, each pointing back through
        // CategoryID to its category.
        Value categories = Value::array(), subCategories = Value::array();
        for (auto& seedCategory : l.categories) {
            Value category = Value::object();
            uint64_t categoryId = ids.assign("Category", seedCategory);
            category["id"] = categoryId;
            std::string categoryName, categoryNice;
            if (!text(seedCategory, "Name", "Category " + std::to_string(categoryId), where,
                      categoryName) ||
                !text(seedCategory, "NiceName", "", where, categoryNice)) {
                return false;
            }
            category["Name"] = categoryName;
            category["NiceName"] =
                categoryNice.empty() ? ServiceState::niceNameFrom(categoryName) : categoryNice;
            categories.push_back(category);
            Value subs;
            // The first pass already ran objectList on this same category, so the list is known to
            // be valid here.
            objectList(seedCategory, "SubCategories", where, subs, error);
            for (auto& seedSub : subs) {
                Value sub = Value::object();
                uint64_t subId = ids.assign("SubCategory", seedSub);
                sub["id"] = subId;
                std::string subName, subNice;
                if (!text(seedSub, "Name", "SubCategory " + std::to_string(subId), where,
                          subName) ||
                    !text(seedSub, "NiceName", "", where, subNice)) {
                    return false;
                }
                sub["Name"] = subName;
                sub["NiceName"] = subNice.empty() ? ServiceState::niceNameFrom(subName) : subNice;
                sub["CategoryID"] = categoryId;
                subCategories.push_back(sub);
            }
        }
        account["Categories"] = categories;
        account["SubCategories"] = subCategories;

        Value themes = Value::array();
        for (auto& seedTheme : l.themes) {
            Value theme = Value::object();
            theme["id"] = ids.assign("Theme", seedTheme);
            std::string themeName, themeType;
            if (!text(seedTheme, "Name", "Theme " + theme["id"].dump(), where, themeName) ||
                !text(seedTheme, "Type", "SmugMug", where, themeType)) {
                return false;
            }
            theme["Name"] = themeName;
            theme["Type"] = themeType;
            themes.push_back(theme);
        }
        account["Themes"] = themes;

        Value templates = Value::array();
        for (auto& seedTemplate : l.templates) {
            Value item = Value::object();
            item["id"] = ids.assign("AlbumTemplate", seedTemplate);
            std::string templateName, password;
            if (!text(seedTemplate, "AlbumTemplateName", "", where, templateName) ||
                !text(seedTemplate, "Password", "", where, password)) {
                return false;
            }
            // The template name comes from AlbumTemplateName, else from Name, else "Template "
            // plus the id.
            if (templateName.empty() &&
                !text(seedTemplate, "Name", "Template " + item["id"].dump(), where, templateName)) {
                return false;
            }
            item["AlbumTemplateName"] = templateName;
            // Public and SquareThumbs are stored only when the seed gives them, and then must be
            // booleans.
            for (const char* key : {"Public", "SquareThumbs"}) {
                if (!seedTemplate.contains(key)) continue;
                bool value = false;
                if (!flag(seedTemplate, key, false, where, value)) return false;
                item[key] = value;
            }
            if (!password.empty()) item["Password"] = password;
            templates.push_back(item);
        }
        account["AlbumTemplates"] = templates;

        // Returns the first item with that Name, or nullptr.
        auto findByName = [](const Value& list, const std::string& name) -> const Value* {
            for (const auto& item : list) {
                if (item["Name"] == name) return &item;
            }
            return nullptr;
        };
        Value albums = Value::array();
        for (auto& seedAlbum : l.albums) {
            Value album = Value::object();
            album["id"] = ids.assign("Album", seedAlbum);
            std::string title, key, nice, password, description;
            if (!text(seedAlbum, "Title", "Gallery " + album["id"].dump(), where, title) ||
                !text(seedAlbum, "Key", "", where, key) ||
                !text(seedAlbum, "NiceName", "", where, nice) ||
                !text(seedAlbum, "Password", "", where, password) ||
                !text(seedAlbum, "Description", "", where, description)) {
                return false;
            }
            album["Title"] = title;
            // Without a seed Key the album gets a random five-character one.
            album["Key"] = key.empty() ? Crypto::randomKey(5) : key;
            album["NiceName"] = nice.empty() ? ServiceState::niceNameFrom(title) : nice;
            uint64_t categoryId = 0, subCategoryId = 0;
            // CategoryID wins over a Category name; either way the category must be one of this
            // account's categories.
            if (seedAlbum.contains("CategoryID")) {
                categoryId = seedAlbum.value("CategoryID", uint64_t(0));
                if (!byId(categories, categoryId)) {
                    error =
                        where + " album " + title + ": no category " + std::to_string(categoryId);
                    return false;
                }
            } else if (seedAlbum.contains("Category")) {
                const Value* category = findByName(categories, seedAlbum.value("Category", ""));
                if (!category) {
                    error =
                        where + " album " + title + ": no category " + seedAlbum["Category"].dump();
                    return false;
                }
                categoryId = (*category)["id"].get<uint64_t>();
            }
            // The subcategory must belong to the album's category. An album without a category has
            // categoryId 0, which no subcategory carries, so it fails. With the built-in seed,
            // "Europe" resolves under "Travel" but would fail under "Family". If several match,
            // the last one wins.
            if (seedAlbum.contains("SubCategoryID") || seedAlbum.contains("SubCategory")) {
                for (const auto& sub : subCategories) {
                    bool matches = seedAlbum.contains("SubCategoryID")
                                       ? sub["id"] == seedAlbum["SubCategoryID"]
                                       : sub["Name"] == seedAlbum["SubCategory"];
                    if (matches && sub["CategoryID"] == categoryId) {
                        subCategoryId = sub["id"].get<uint64_t>();
                    }
                }
                if (subCategoryId == 0) {
                    error = where + " album " + title + ": no such subcategory in its category";
                    return false;
                }
            }
            if (categoryId) album["CategoryID"] = categoryId;
            if (subCategoryId) album["SubCategoryID"] = subCategoryId;
            bool isPublic = true, square = false;
            if (!flag(seedAlbum, "Public", true, where, isPublic) ||
                !flag(seedAlbum, "SquareThumbs", false, where, square)) {
                return false;
            }
            album["Public"] = isPublic;
            album["SquareThumbs"] = square;
            if (!password.empty()) album["Password"] = password;
            if (!description.empty()) album["Description"] = description;
            // ThemeID defaults to 0 when the seed gives none.
            album["ThemeID"] = seedAlbum.value("ThemeID", uint64_t(0));
            album["Created"] = now;
            albums.push_back(album);
        }
        account["Albums"] = albums;

        Value groups = Value::array();
        for (auto& seedGroup : l.groups) {
            Value group = Value::object();
            group["id"] = ids.assign("ShareGroup", seedGroup);
            std::string groupName, description, password, hint;
            if (!text(seedGroup, "Name", "Share group " + group["id"].dump(), where, groupName) ||
                !text(seedGroup, "Description", "", where, description) ||
                !text(seedGroup, "Password", "", where, password) ||
                !text(seedGroup, "PasswordHint", "", where, hint)) {
                return false;
            }
            bool passworded = false;
            if (!flag(seedGroup, "AccessPassworded", false, where, passworded)) return false;
            group["Name"] = groupName;
            // Share group keys are always random; a Key in the seed is not read.
            group["Key"] = Crypto::randomKey(5);
            if (!description.empty()) group["Description"] = description;
            group["AccessPassworded"] = passworded;
            if (!password.empty()) group["Password"] = password;
            if (!hint.empty()) group["PasswordHint"] = hint;
            group["AlbumIDs"] = Value::array();
            // Albums in a group are matched by title against this account's albums. Every album
            // with that title is added, and titles with no match add nothing.
            if (seedGroup.contains("Albums")) {
                for (const auto& title : seedGroup["Albums"]) {
                    for (const auto& album : albums) {
                        if (album["Title"] == title) group["AlbumIDs"].push_back(album["id"]);
                    }
                }
            }
            groups.push_back(group);
        }
        account["ShareGroups"] = groups;
        account["Images"] = Value::array();

        // Seeded tokens go into the state-wide Tokens list as active access tokens, bound to this
        // account and to the consumer key passed in.
        for (auto& seedToken : l.tokens) {
            std::string key, secret, access, permissions;
            if (!text(seedToken, "oauth_token", "", where, key) ||
                !text(seedToken, "oauth_token_secret", "", where, secret) ||
                !text(seedToken, "Access", "Full", where, access) ||
                !text(seedToken, "Permissions", "Modify", where, permissions)) {
                return false;
            }
            if (key.empty() || secret.empty()) {
                error = where + ".AccessTokens entries need oauth_token and oauth_token_secret";
                return false;
            }
            // Unlike accounts, tokens record the consumer key, so they are accepted only for that
            // consumer.
            state["Tokens"].push_back({{"Key", key},
                                       {"Secret", secret},
                                       {"Type", "access"},
                                       {"Consumer", consumerKey},
                                       {"AccountID", account["id"]},
                                       {"Access", access},
                                       {"Permissions", permissions},
                                       {"State", "active"},
                                       {"Created", now}});
        }
        state["Accounts"].push_back(account);
    }

    // Each counter starts one above the highest identifier used, or at the allocator's cursor if
    // that is higher. Albums 1 to 4 give 5, which is then raised to 1001 when the seed has no
    // NextIDs.
    Value next = Value::object();
    for (auto kind = kKinds; *kind; ++kind) {
        uint64_t highest = ids.used[*kind].empty() ? 0 : *ids.used[*kind].rbegin();
        // After the very last identifier there is none left (allocateId refuses), not 0.
        next[*kind] = highest == std::numeric_limits<uint64_t>::max()
                          ? highest
                          : std::max<uint64_t>(highest + 1, ids.next[*kind]);
    }
    // Seed NextIDs can only raise a counter; a value below the highest used identifier plus one is
    // ignored.
    if (seed.contains("NextIDs")) {
        if (!seed["NextIDs"].is_object()) {
            error = "seed.NextIDs must be an object";
            return false;
        }
        for (const auto& [kind, value] : seed["NextIDs"].items()) {
            if (!isKind(kind) || !value.is_number_unsigned() || value.get<uint64_t>() == 0) {
                error = "seed.NextIDs." + kind + " is not a kind with a positive integer";
                return false;
            }
            // Keeping the larger value means a seeded counter can never hand out an identifier the
            // seed already uses.
            next[kind] = std::max(next[kind].get<uint64_t>(), value.get<uint64_t>());
        }
    } else {
        // Recognisable ranges make mixed-up identifiers stand out in test output.
        next["Album"] = std::max<uint64_t>(next["Album"].get<uint64_t>(), 1001);
        next["Image"] = std::max<uint64_t>(next["Image"].get<uint64_t>(), 100001);
    }
    state["NextIDs"] = next;
    return true;
}

// Order matters. The folders must exist before the lock file can be opened, and the lock must be
// held before state.json is read, so that two instances never load and save the same folder.
// LOCK_NB makes a second instance fail at once instead of waiting.
bool ServiceState::open(const Value* seed, const std::string& consumerKey,
                        std::optional<uint64_t> firstImageId, std::string& error) {
    std::error_code ec;
    fs::create_directories(directory_ / "images", ec);
    fs::create_directories(directory_ / "tmp", ec);
    fs::create_directories(directory_ / "trash", ec);
    if (ec) {
        error = "cannot create " + directory_.string() + ": " + ec.message();
        return false;
    }
    lockFd_ = ::open((directory_ / "lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lockFd_ < 0 || ::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        error = "the data folder " + directory_.string() + " is in use by another instance";
        return false;
    }
    // mutex_ is held for the rest of open, including the final save.
    std::lock_guard guard(mutex_);
    fs::path file = directory_ / "state.json";
    if (fs::exists(file)) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        // Parsing without exceptions turns bad JSON into a discarded value, which wellFormed
        // refuses like any wrong shape.
        root_ = Value::parse(text.str(), nullptr, false);
        if (!wellFormed(root_) ||
            (root_.contains("Snapshot") && !root_["Snapshot"].is_number_unsigned())) {
            error = file.string() + " is not a state file of this program";
            return false;
        }
        // The snapshot number lives only in the file; it is taken out of root_ here and added back
        // by save.
        snapshot_ = root_.value("Snapshot", uint64_t(0));
        root_.erase("Snapshot");
        std::vector<Value> records;
        // The journal is asked for the records written against this snapshot, which replay then
        // applies on top of the loaded state.
        if (!journal_.read(snapshot_, records, error) || !replay(records, error)) return false;
    } else {
        Value builtIn = builtInSeed();
        // The built-in seed is used only when no seed was passed; a given seed is ignored once a
        // state file exists.
        if (!stateFromSeed(seed ? *seed : builtIn, consumerKey, root_, error)) return false;
    }
    // firstImageId can only raise the image counter, never lower it.
    if (firstImageId) {
        auto& next = root_["NextIDs"]["Image"];
        next = std::max(next.get<uint64_t>(), *firstImageId);
    }
    removeStrayFiles();
    // Saving right after loading writes a new snapshot with every replayed change and restarts the
    // journal under the new number.
    return save(error);
}

// Empties the tmp and trash folders and deletes files in images that no image's File entry names.
// File entries are compared as "images/<name>". Errors are collected in ec and otherwise ignored.
void ServiceState::removeStrayFiles() {
    std::error_code ec;
    for (const auto& folder : {temporaryDirectory(), trashDirectory()}) {
        for (const auto& entry : fs::directory_iterator(folder, ec))
            fs::remove_all(entry.path(), ec);
    }
    std::set<std::string> referenced;
    for (auto& account : root_["Accounts"]) {
        for (const auto& image : account["Images"]) referenced.insert(image.value("File", ""));
    }
    for (const auto& entry : fs::directory_iterator(imageDirectory(), ec)) {
        if (!referenced.count("images/" + entry.path().filename().string())) {
            fs::remove(entry.path(), ec);
        }
    }
}

// Each record carries a whole image object. Records apply in order: a record for an existing id
// replaces that image, while a new id is appended. The position index is built once per account on
// its first record, then kept up to date.
bool ServiceState::replay(const std::vector<Value>& records, std::string& error) {
    // Where each image sits in its account's list, built once per account.
    std::map<uint64_t, std::unordered_map<uint64_t, size_t>> positions;
    for (size_t i = 0; i < records.size(); ++i) {
        const Value& record = records[i];
        const std::string where = "state.journal record " + std::to_string(i + 1);
        const Value* image = record.contains("Image") ? &record["Image"] : nullptr;
        // Every record must name an unsigned account, an image object with a positive unsigned id,
        // and an unsigned NextImageID, or loading stops.
        if (!record.contains("Account") || !record["Account"].is_number_unsigned() || !image ||
            !image->is_object() || !image->contains("id") || !(*image)["id"].is_number_unsigned() ||
            (*image)["id"].get<uint64_t>() == 0 || !record.contains("NextImageID") ||
            !record["NextImageID"].is_number_unsigned()) {
            error = where + " is not an image record of this program";
            return false;
        }
        const uint64_t accountId = record["Account"].get<uint64_t>();
        Value* owner = account(accountId);
        if (!owner) {
            error = where + " names account " + std::to_string(accountId) + ", which is unknown";
            return false;
        }
        Value& images = (*owner)["Images"];
        auto [index, fresh] = positions.try_emplace(accountId);
        if (fresh) {
            for (size_t at = 0; at < images.size(); ++at)
                index->second[images[at]["id"].get<uint64_t>()] = at;
        }
        const uint64_t id = (*image)["id"].get<uint64_t>();
        auto found = index->second.find(id);
        if (found != index->second.end()) {
            images[found->second] = *image;
        } else {
            index->second[id] = images.size();
            images.push_back(*image);
        }
        auto& next = root_["NextIDs"]["Image"];
        // The image counter is only raised, to at least the NextImageID the record was written
        // with.
        if (!next.is_number_unsigned() || next.get<uint64_t>() < record["NextImageID"])
            next = record["NextImageID"];
    }
    return true;
}

// The state is written to a temporary file, synced, closed and renamed over state.json, so a crash
// leaves either the old file or the new one. On failure the temporary file is removed and
// snapshot_ stays unchanged.
bool ServiceState::save(std::string& error) {
    fs::path file = directory_ / "state.json";
    fs::path temporary = directory_ / "state.json.tmp";
    // The snapshot's number ties the journal to it; it lives in the file only.
    const uint64_t snapshot = snapshot_ + 1;
    root_["Snapshot"] = snapshot;
    // The replace error handler keeps invalid UTF-8 in strings from throwing during the dump.
    std::string text = root_.dump(1, ' ', false, Value::error_handler_t::replace) + "\n";
    root_.erase("Snapshot");
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && writeAll(fd, text) && ::fsync(fd) == 0;
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (ok && ::rename(temporary.c_str(), file.c_str()) != 0) ok = false;
    if (!ok) {
        error = "cannot write " + file.string() + ": " + std::strerror(errno);
        ::unlink(temporary.c_str());
        return false;
    }
    snapshot_ = snapshot;
    snapshotBytes_ = text.size();
    // Should the journal fail to start afresh, it belongs to an older snapshot and is ignored
    // on loading; changes are then saved whole until it works again.
    std::string journalError;
    journal_.reset(snapshot_, journalError);
    // Syncing the folder makes the rename itself survive a crash.
    syncDirectory(directory_);
    return true;
}

// With the journal unusable, each image change falls back to a full save. Each record also carries
// the current image counter, so replay can restore it.
bool ServiceState::saveImage(uint64_t accountId, const Value& image, std::string& error) {
    if (!journal_.usable()) return save(error);
    const Value record = {
        {"Account", accountId}, {"Image", image}, {"NextImageID", root_["NextIDs"]["Image"]}};
    if (!journal_.append(record, error)) return false;
    // Folding the journal into a snapshot once it outgrows one keeps both the cost per change
    // and the time to load bounded.
    constexpr uint64_t kLeastJournal = 1 << 20;
    // The journal is folded once it exceeds both the snapshot size and 1 MiB. A 300 KB snapshot
    // folds after 1 MiB of journal, a 5 MB one after 5 MB.
    if (journal_.size() > std::max(snapshotBytes_, kLeastJournal)) {
        std::string ignored;  // the change is on disk in the journal either way
        save(ignored);
    }
    return true;
}

uint64_t ServiceState::allocateId(const std::string& kind) {
    // A missing or non-numeric counter starts at 1.
    auto& next = root_["NextIDs"][kind];
    if (!next.is_number_unsigned()) next = uint64_t(1);
    uint64_t id = next.get<uint64_t>();
    // The last value would need a next one beyond 64 bits: wrapping to 0 would hand out "none"
    // and then identifiers already in use.
    if (id == 0 || id == std::numeric_limits<uint64_t>::max())
        throw IdentifiersExhausted("the " + kind + " identifiers are used up");
    next = id + 1;
    return id;
}

// Refuses unknown kinds, zero, and any value at or below the highest identifier of that kind in
// any account. With albums up to 1004, 1004 is refused and 1005 accepted.
bool ServiceState::setNextId(const std::string& kind, uint64_t next, std::string& error) {
    if (!isKind(kind)) {
        error = "unknown kind " + kind;
        return false;
    }
    if (next == 0) {
        error = "identifiers start at 1";
        return false;
    }
    // Never hand out an identifier that is already in use.
    uint64_t highest = 0;
    auto consider = [&](const Value& list) {
        // Items without an id count as 0, so they never raise the floor.
        for (const auto& item : list) highest = std::max(highest, item.value("id", uint64_t(0)));
    };
    static const std::map<std::string, std::string> listOf = {{"Album", "Albums"},
                                                              {"Category", "Categories"},
                                                              {"SubCategory", "SubCategories"},
                                                              {"Image", "Images"},
                                                              {"Theme", "Themes"},
                                                              {"AlbumTemplate", "AlbumTemplates"},
                                                              {"ShareGroup", "ShareGroups"}};
    // User identifiers are the accounts' own ids; the other kinds are gathered from the matching
    // list in every account.
    if (kind == "User") {
        consider(root_["Accounts"]);
    } else {
        for (const auto& account : root_["Accounts"]) consider(account[listOf.at(kind)]);
    }
    if (next <= highest) {
        error = kind + " identifiers up to " + std::to_string(highest) + " are in use";
        return false;
    }
    root_["NextIDs"][kind] = next;
    return true;
}

// Alphanumeric bytes are kept, and each run of other bytes becomes one hyphen, dropped at the
// start and end. "  Paris 2024!" gives "Paris-2024", and a name with no alphanumerics gives
// "Untitled".
std::string ServiceState::niceNameFrom(const std::string& name) {
    std::string out;
    for (unsigned char c : name) {
        if (std::isalnum(c)) {
            out.push_back(static_cast<char>(c));
        } else if (!out.empty() && out.back() != '-') {
            out.push_back('-');
        }
    }
    while (!out.empty() && out.back() == '-') out.pop_back();
    return out.empty() ? "Untitled" : out;
}

// A linear search; a non-array list yields nullptr, and an item without an id is treated as id 0.
Value* ServiceState::byId(Value& list, uint64_t id) {
    if (!list.is_array()) return nullptr;
    for (auto& item : list) {
        if (item.value("id", uint64_t(0)) == id) return &item;
    }
    return nullptr;
}

Value* ServiceState::account(uint64_t id) {
    return byId(root_["Accounts"], id);
}

// A linear search over all tokens by Key, returning the first match or nullptr.
Value* ServiceState::token(const std::string& key) {
    for (auto& token : root_["Tokens"]) {
        if (token["Key"] == key) return &token;
    }
    return nullptr;
}

}  // namespace kestrin
