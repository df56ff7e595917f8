/*
 * Implements the service's API methods on the account records held in ServiceState. call() holds
 * the state lock for the whole call, finds the token's account and passes it to dispatch(), which
 * picks a branch by method name. Each branch reads its arguments through an ArgumentReader and
 * calls finish() to refuse leftovers, then checks permission and values before changing state. A
 * write changes the account in memory, then saves, and undoes the change if the save fails. Errors
 * are thrown as ApiError, which call() turns into failure answers; any other exception becomes
 * code 5.
 */
#include "standin/ApiMethods.h"

#include "standin/Crypto.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <set>

namespace kestrin {

namespace {

// Code 16 covers every malformed or inconsistent value; code 22, below, covers a required argument
// that is absent or empty.
ApiError invalid(const std::string& detail) {
    return {16, "invalid value: " + detail};
}
ApiError missing(const std::string& name) {
    return {22, "missing parameter: " + name};
}

// Reads the arguments of one call; every argument must be read once, so that a misspelt or
// unexpected one fails the call instead of being ignored.
class ArgumentReader {
  public:
    // Builds the name-to-value map up front, so a name given twice or a value that is not UTF-8
    // fails the whole call before any branch runs.
    explicit ArgumentReader(const UrlCoding::Pairs& pairs) {
        for (const auto& [name, value] : pairs) {
            if (!values_.emplace(name, value).second) throw invalid("duplicate argument " + name);
            if (!UrlCoding::isUtf8(value)) throw invalid(name + " is not UTF-8 text");
        }
    }

    // Every lookup marks the name as asked for, present or not; finish() then refuses only values
    // whose name no branch asked for.
    std::optional<std::string> text(const std::string& name) {
        used_.insert(name);
        auto found = values_.find(name);
        if (found == values_.end()) return std::nullopt;
        return found->second;
    }
    // An empty value counts as missing: Title= fails with code 22 just as an absent Title does.
    std::string requiredText(const std::string& name) {
        auto value = text(name);
        if (!value || value->empty()) throw missing(name);
        return *value;
    }
    // Accepts 1 to 20 ASCII digits only, so signs, spaces and hex are refused before strtoull
    // runs. Twenty digits can still exceed 64 bits: 18446744073709551616 passes the length test
    // and is caught by ERANGE. Leading zeros are fine, so 007 reads as 7.
    std::optional<uint64_t> identifier(const std::string& name) {
        auto value = text(name);
        if (!value) return std::nullopt;
        if (value->empty() || value->size() > 20 ||
            !std::all_of(value->begin(), value->end(),
                         [](unsigned char c) { return std::isdigit(c); })) {
            throw invalid(name + " must be a decimal identifier");
        }
        // errno is cleared first because strtoull only sets it on failure.
        errno = 0;
        unsigned long long parsed = std::strtoull(value->c_str(), nullptr, 10);
        if (errno == ERANGE) throw invalid(name + " is out of range");
        return parsed;
    }
    uint64_t requiredIdentifier(const std::string& name) {
        auto value = identifier(name);
        if (!value) throw missing(name);
        return *value;
    }
    // Only these exact spellings are accepted; TRUE or yes fail with code 16.
    std::optional<bool> flag(const std::string& name) {
        auto value = text(name);
        if (!value) return std::nullopt;
        if (*value == "true" || *value == "1") return true;
        if (*value == "false" || *value == "0") return false;
        throw invalid(name + " must be true or false");
    }
    // limit is the largest absolute value, 90 for latitude and 180 for longitude: Latitude=-90.5
    // fails while -90 passes.
    std::optional<double> coordinate(const std::string& name, double limit) {
        auto value = text(name);
        if (!value) return std::nullopt;
        char* end = nullptr;
        double number = std::strtod(value->c_str(), &end);
        // The empty test is needed because strtod on an empty string leaves end at the terminator,
        // which would pass the end check. isfinite refuses nan and inf.
        if (value->empty() || *end != '\0' || !std::isfinite(number) || std::fabs(number) > limit) {
            throw invalid(name + " must be a number between -" + std::to_string(int(limit)) +
                          " and " + std::to_string(int(limit)));
        }
        return number;
    }
    // Fails on the first argument nobody asked for.
    void finish() const {
        // Names are visited in the map's sorted order, so with two stray arguments the
        // alphabetically first is reported. Each branch calls this after its last read and before
        // any state change.
        for (const auto& [name, value] : values_) {
            if (!used_.count(name)) throw invalid("unexpected argument " + name);
        }
    }

  private:
    // Arguments by name, kept unique by the constructor.
    std::map<std::string, std::string> values_;
    // Names that some branch asked for, whether or not they were sent.
    std::set<std::string> used_;
};

// Letters, digits and hyphens, starting with a letter or digit: the web names in addresses.
void checkNiceName(const std::string& name) {
    // For example, my-trip-2 passes; -trip fails on its first character, my_trip on the
    // underscore, and any name longer than 64 characters on length.
    bool ok = !name.empty() && name.size() <= 64 && std::isalnum((unsigned char)name[0]) &&
              std::all_of(name.begin(), name.end(),
                          [](unsigned char c) { return std::isalnum(c) || c == '-'; });
    if (!ok) throw invalid("NiceName must be letters, digits and hyphens (at most 64)");
}

void checkName(const std::string& field, const std::string& value) {
    // The limit is in bytes, so 255 bytes of multi-byte UTF-8 holds fewer than 255 characters.
    if (value.size() > 255) throw invalid(field + " is longer than 255 bytes");
    if (UrlCoding::hasControlCharacters(value)) throw invalid(field + " holds control characters");
}

void requirePermission(const ApiCall& call, int level, const char* what) {
    // Read is 0, Add 1, Modify 2 and any other string -1, so an unknown permission fails every
    // check. Creating needs Add; changing share groups or images needs Modify.
    if (ApiMethods::permissionLevel(call.permissions) < level) {
        throw ApiError{1,
                       std::string("invalid login: the access token lacks permission to ") + what};
    }
}

// Code 4 when the token still exists but its account has been removed.
Value& account(ServiceState& state, uint64_t id) {
    Value* found = state.account(id);
    if (!found) throw ApiError{4, "invalid user: the token's account no longer exists"};
    return *found;
}

// The undo runs before the throw, so a failed save leaves the in-memory account as it was. Callers
// pass a lambda that drops the item they just appended.
void saveOrThrow(ServiceState& state, const std::function<void()>& undo) {
    std::string error;
    if (!state.save(error)) {
        undo();
        throw ApiError{5, "system error: " + error};
    }
}

// Linear search by id; null when the account has no such category. findSubCategory below works the
// same way.
const Value* findCategory(const Value& account, uint64_t id) {
    for (const auto& item : account["Categories"]) {
        if (item["id"] == id) return &item;
    }
    return nullptr;
}

const Value* findSubCategory(const Value& account, uint64_t id) {
    for (const auto& item : account["SubCategories"]) {
        if (item["id"] == id) return &item;
    }
    return nullptr;
}

// Every category is reported with Type User.
Value categoryRecord(const Value& category) {
    return {{"id", category["id"]},
            {"Name", category["Name"]},
            {"NiceName", category["NiceName"]},
            {"Type", "User"}};
}

// The parent category is given as a nested object holding only its id.
Value subCategoryRecord(const Value& sub) {
    return {{"id", sub["id"]},
            {"Name", sub["Name"]},
            {"NiceName", sub["NiceName"]},
            {"Category", {{"id", sub["CategoryID"]}}}};
}

// NickName is optional. When given, it must equal the owner's NickName, otherwise code 4; the
// answer is always about the token's own account.
void checkNickName(ArgumentReader& args, const Value& owner) {
    if (auto nick = args.text("NickName"); nick && *nick != owner["NickName"]) {
        throw ApiError{4, "invalid user: " + *nick};
    }
}

}  // namespace

ApiMethods::ApiMethods(ServiceState& state) : state_(state) {}

// A method must appear both here and as a branch in dispatch() to be served, because ApiEndpoint
// refuses any name missing from this set with code 17.
bool ApiMethods::isKnown(const std::string& method) {
    static const std::set<std::string> known = {"smugmug.auth.checkAccessToken",
                                                "smugmug.albums.get",
                                                "smugmug.albums.create",
                                                "smugmug.categories.get",
                                                "smugmug.categories.create",
                                                "smugmug.subcategories.get",
                                                "smugmug.subcategories.getAll",
                                                "smugmug.subcategories.create",
                                                "smugmug.themes.get",
                                                "smugmug.albumtemplates.get",
                                                "smugmug.sharegroups.get",
                                                "smugmug.sharegroups.create",
                                                "smugmug.sharegroups.albums.add",
                                                "smugmug.images.get",
                                                "smugmug.images.changeSettings"};
    return known.count(method) > 0;
}

int ApiMethods::permissionLevel(const std::string& permissions) {
    if (permissions == "Read") return 0;
    if (permissions == "Add") return 1;
    if (permissions == "Modify") return 2;
    return -1;
}

// Builds the fail body used by ApiEndpoint and call(); the method is left out when empty, as for
// calls whose method could not be determined.
Value ApiMethods::failure(const std::string& method, int code, const std::string& message) {
    Value answer = {{"stat", "fail"}, {"code", code}, {"message", message}};
    if (!method.empty()) answer["method"] = method;
    return answer;
}

// The id is written with dump(), giving its decimal digits: album 42 with Key K gives
// webBase/gallery/42_K.
std::string ApiMethods::albumUrl(const std::string& webBase, const Value& album) {
    return webBase + "/gallery/" + album["id"].dump() + "_" + album["Key"].get<std::string>();
}

// The image address extends the album's: image 7 with Key J in that album gives
// webBase/gallery/42_K/7_J.
std::string ApiMethods::imageUrl(const std::string& webBase, const Value& album,
                                 const Value& image) {
    return albumUrl(webBase, album) + "/" + image["id"].dump() + "_" +
           image["Key"].get<std::string>();
}

// Fields the stored image lacks get defaults: empty text, Size 0, Serial 1 and dates 0. Title,
// Latitude and Longitude appear only when stored.
Value ApiMethods::imageRecord(const std::string& webBase, const Value& album, const Value& image) {
    Value record = {{"id", image["id"]},
                    {"ImageID", image["id"]},
                    {"Key", image["Key"]},
                    {"AlbumID", album["id"]},
                    {"Album", {{"id", album["id"]}, {"Key", album["Key"]}}},
                    {"FileName", image.value("FileName", "")},
                    {"Caption", image.value("Caption", "")},
                    {"Keywords", image.value("Keywords", "")},
                    {"Format", image.value("Format", "")},
                    {"Size", image.value("Size", uint64_t(0))},
                    {"MD5Sum", image.value("MD5Sum", "")},
                    {"Serial", image.value("Serial", 1)},
                    {"Date", image.value("Date", int64_t(0))},
                    {"LastUpdated", image.value("LastUpdated", int64_t(0))},
                    {"URL", imageUrl(webBase, album, image)}};
    if (image.contains("Title")) record["Title"] = image["Title"];
    if (image.contains("Latitude")) record["Latitude"] = image["Latitude"];
    if (image.contains("Longitude")) record["Longitude"] = image["Longitude"];
    return record;
}

Value ApiMethods::call(const ApiCall& call) {
    try {
        // The state lock is held for the whole call, including the account lookup, dispatch and
        // any save.
        auto guard = state_.lock();
        Value& owner = account(state_, call.accountId);
        Value payload = dispatch(call, owner);
        Value answer = {{"stat", "ok"}, {"method", call.method}};
        // Payload keys are copied beside stat and method, so {Album: ...} becomes {stat: ok,
        // method: ..., Album: ...}.
        for (auto& [key, value] : payload.items()) answer[key] = value;
        return answer;
    } catch (const ApiError& e) {
        return failure(call.method, e.code, e.message);
    } catch (const std::exception& e) {
        return failure(call.method, 5, std::string("system error: ") + e.what());
    }
}

Value ApiMethods::dispatch(const ApiCall& call, Value& owner) {
    // Building the reader already checks for duplicates and UTF-8, so those errors come before any
    // method-specific one.
    ArgumentReader args(call.arguments);
    const std::string& m = call.method;
    // One timestamp per call, used for Created and LastUpdated.
    int64_t now = static_cast<int64_t>(std::time(nullptr));

    if (m == "smugmug.auth.checkAccessToken") {
        // Takes no arguments, so any argument fails here.
        args.finish();
        // When the service runs with TLS, this method is refused over plain HTTP even with a valid
        // signature.
        if (call.secureRequired && !call.secure) {
            throw invalid("smugmug.auth.checkAccessToken must be called over HTTPS");
        }
        Value user = {{"id", owner["id"]},
                      {"Name", owner["Name"]},
                      {"NickName", owner["NickName"]},
                      {"URL", call.webBase + "/"},
                      {"AccountStatus", owner["AccountStatus"]},
                      {"AccountType", owner["AccountType"]},
                      {"FileSizeLimit", owner["FileSizeLimit"]},
                      {"SmugVault", owner["SmugVault"]}};
        if (owner.contains("PasswordHash")) user["PasswordHash"] = owner["PasswordHash"];
        return {
            {"Auth",
             {{"Token",
               {{"id", call.tokenKey}, {"Access", call.access}, {"Permissions", call.permissions}}},
              {"User", user}}}};
    }

    if (m == "smugmug.albums.get") {
        checkNickName(args, owner);
        // Heavy adds the display settings below; without it, only identity, location and image
        // count are returned.
        bool heavy = args.flag("Heavy").value_or(false);
        args.finish();
        Value albums = Value::array();
        for (const auto& album : owner["Albums"]) {
            Value record = {{"id", album["id"]},
                            {"Key", album["Key"]},
                            {"Title", album["Title"]},
                            {"NiceName", album["NiceName"]},
                            {"URL", albumUrl(call.webBase, album)}};
            // A category or subcategory id that no longer resolves is left out of the record
            // rather than failing the listing.
            if (album.contains("CategoryID")) {
                if (const Value* category = findCategory(owner, album["CategoryID"])) {
                    record["Category"] = {{"id", (*category)["id"]},
                                          {"Name", (*category)["Name"]},
                                          {"NiceName", (*category)["NiceName"]}};
                }
            }
            if (album.contains("SubCategoryID")) {
                if (const Value* sub = findSubCategory(owner, album["SubCategoryID"])) {
                    record["SubCategory"] = {{"id", (*sub)["id"]},
                                             {"Name", (*sub)["Name"]},
                                             {"NiceName", (*sub)["NiceName"]}};
                }
            }
            uint64_t count = 0;
            // Scans every image of the account; each comparison adds 1 or 0.
            for (const auto& image : owner["Images"]) count += image["AlbumID"] == album["id"];
            record["ImageCount"] = count;
            if (heavy) {
                // These defaults match the ones albums.create starts from: public, non-square
                // thumbnails and theme 0.
                record["Public"] = album.value("Public", true);
                record["SquareThumbs"] = album.value("SquareThumbs", false);
                // Only whether a password exists is reported, never the password itself.
                record["Passworded"] = album.contains("Password");
                record["Theme"] = {{"id", album.value("ThemeID", uint64_t(0))}};
                if (album.contains("AlbumTemplateID")) {
                    record["AlbumTemplate"] = {{"id", album["AlbumTemplateID"]}};
                }
                if (album.contains("Description")) record["Description"] = album["Description"];
            }
            albums.push_back(record);
        }
        return {{"Albums", albums}};
    }

    if (m == "smugmug.albums.create") {
        // Every argument is read before finish(), so none is reported as unexpected; validation
        // starts only after that.
        std::string title = args.requiredText("Title");
        auto nice = args.text("NiceName");
        auto templateId = args.identifier("AlbumTemplateID");
        auto themeId = args.identifier("ThemeID");
        auto categoryId = args.identifier("CategoryID");
        auto subCategoryId = args.identifier("SubCategoryID");
        auto square = args.flag("SquareThumbs");
        auto isPublic = args.flag("Public");
        auto password = args.text("Password");
        auto description = args.text("Description");
        args.finish();
        // Permission is checked after finish(), so a Read token that sends a stray argument gets
        // code 16, not 1.
        requirePermission(call, 1, "create galleries");
        checkName("Title", title);
        if (nice) checkNiceName(*nice);
        if (description) checkName("Description", *description);
        if (password) checkName("Password", *password);
        const Value* chosenTemplate = nullptr;
        if (templateId) {
            chosenTemplate = ServiceState::byId(owner["AlbumTemplates"], *templateId);
            if (!chosenTemplate) {
                throw invalid("AlbumTemplateID " + std::to_string(*templateId) +
                              " is not a gallery template of this account");
            }
        }
        // ThemeID 0 means no theme and is accepted without a lookup.
        if (themeId && *themeId != 0 && !ServiceState::byId(owner["Themes"], *themeId)) {
            throw invalid("ThemeID " + std::to_string(*themeId) + " is not a theme");
        }
        if (categoryId && !findCategory(owner, *categoryId)) {
            throw invalid("CategoryID " + std::to_string(*categoryId) +
                          " is not a category of this account");
        }
        // A subcategory must come with its category and belong to it: SubCategoryID 9 with
        // CategoryID 3 fails if subcategory 9 records CategoryID 4.
        if (subCategoryId) {
            if (!categoryId) throw missing("CategoryID (SubCategoryID needs its category)");
            const Value* sub = findSubCategory(owner, *subCategoryId);
            if (!sub || (*sub)["CategoryID"] != *categoryId) {
                throw invalid("SubCategoryID " + std::to_string(*subCategoryId) +
                              " is not a subcategory of category " + std::to_string(*categoryId));
            }
        }
        std::string niceName = nice ? *nice : ServiceState::niceNameFrom(title);
        // Uniqueness is checked only for a NiceName the caller gave. A place is the pair of
        // category and subcategory, with absent ones counting as 0, so my-trip may exist once at
        // the top level and once in each category.
        if (nice) {
            // Web names must be unique where they share an address.
            for (const auto& album : owner["Albums"]) {
                if (album["NiceName"] == niceName &&
                    album.value("CategoryID", uint64_t(0)) == categoryId.value_or(0) &&
                    album.value("SubCategoryID", uint64_t(0)) == subCategoryId.value_or(0)) {
                    throw invalid("NiceName " + niceName + " is already used in that place");
                }
            }
        }
        // The id comes from the state's album counter; the Key is random.
        Value album = {{"id", state_.allocateId("Album")},
                       {"Key", Crypto::randomKey(5)},
                       {"Title", title},
                       {"NiceName", niceName},
                       {"ThemeID", themeId.value_or(0)},
                       {"Created", now}};
        if (categoryId) album["CategoryID"] = *categoryId;
        if (subCategoryId) album["SubCategoryID"] = *subCategoryId;
        // Settings resolve in three steps: built-in defaults, then the chosen template, then
        // explicit arguments. A template with Public false and no Public argument gives a private
        // album, while Public=1 makes it public again.
        bool publicValue = true, squareValue = false;
        std::string passwordValue;
        if (chosenTemplate) {
            album["AlbumTemplateID"] = *templateId;
            publicValue = chosenTemplate->value("Public", true);
            squareValue = chosenTemplate->value("SquareThumbs", false);
            passwordValue = chosenTemplate->value("Password", "");
        }
        if (isPublic) publicValue = *isPublic;
        if (square) squareValue = *square;
        if (password) passwordValue = *password;
        album["Public"] = publicValue;
        album["SquareThumbs"] = squareValue;
        // An empty password, from the template or from an explicit Password=, leaves the album
        // without one.
        if (!passwordValue.empty()) album["Password"] = passwordValue;
        if (description && !description->empty()) album["Description"] = *description;
        owner["Albums"].push_back(album);
        // The lock is still held, so the last album is the one just appended, and the undo removes
        // exactly that one.
        saveOrThrow(state_, [&] { owner["Albums"].erase(owner["Albums"].size() - 1); });
        return {
            {"Album",
             {{"id", album["id"]}, {"Key", album["Key"]}, {"URL", albumUrl(call.webBase, album)}}}};
    }

    if (m == "smugmug.categories.get") {
        checkNickName(args, owner);
        args.finish();
        Value list = Value::array();
        for (const auto& category : owner["Categories"]) list.push_back(categoryRecord(category));
        return {{"Categories", list}};
    }

    if (m == "smugmug.categories.create") {
        std::string name = args.requiredText("Name");
        auto nice = args.text("NiceName");
        args.finish();
        requirePermission(call, 1, "create categories");
        checkName("Name", name);
        if (nice) checkNiceName(*nice);
        std::string niceName = nice ? *nice : ServiceState::niceNameFrom(name);
        // Name and NiceName must each be unique among the account's categories, whether the
        // NiceName was given or derived.
        for (const auto& category : owner["Categories"]) {
            if (category["Name"] == name) throw invalid("a category named " + name + " exists");
            if (category["NiceName"] == niceName) {
                throw invalid("NiceName " + niceName + " is already used by a category");
            }
        }
        Value category = {
            {"id", state_.allocateId("Category")}, {"Name", name}, {"NiceName", niceName}};
        owner["Categories"].push_back(category);
        saveOrThrow(state_, [&] { owner["Categories"].erase(owner["Categories"].size() - 1); });
        return {{"Category", {{"id", category["id"]}}}};
    }

    if (m == "smugmug.subcategories.get") {
        checkNickName(args, owner);
        uint64_t categoryId = args.requiredIdentifier("CategoryID");
        args.finish();
        // An unknown category fails with code 16 rather than returning an empty list.
        if (!findCategory(owner, categoryId)) {
            throw invalid("CategoryID " + std::to_string(categoryId) +
                          " is not a category of this account");
        }
        Value list = Value::array();
        for (const auto& sub : owner["SubCategories"]) {
            if (sub["CategoryID"] == categoryId) list.push_back(subCategoryRecord(sub));
        }
        return {{"SubCategories", list}};
    }

    // Lists the subcategories of every category, in stored order.
    if (m == "smugmug.subcategories.getAll") {
        checkNickName(args, owner);
        args.finish();
        Value list = Value::array();
        for (const auto& sub : owner["SubCategories"]) list.push_back(subCategoryRecord(sub));
        return {{"SubCategories", list}};
    }

    if (m == "smugmug.subcategories.create") {
        std::string name = args.requiredText("Name");
        uint64_t categoryId = args.requiredIdentifier("CategoryID");
        auto nice = args.text("NiceName");
        args.finish();
        requirePermission(call, 1, "create subcategories");
        checkName("Name", name);
        if (nice) checkNiceName(*nice);
        if (!findCategory(owner, categoryId)) {
            throw invalid("CategoryID " + std::to_string(categoryId) +
                          " is not a category of this account");
        }
        std::string niceName = nice ? *nice : ServiceState::niceNameFrom(name);
        // Uniqueness is per category: two categories may each have a subcategory named Spring.
        for (const auto& sub : owner["SubCategories"]) {
            if (sub["CategoryID"] != categoryId) continue;
            if (sub["Name"] == name) throw invalid("a subcategory named " + name + " exists");
            if (sub["NiceName"] == niceName) {
                throw invalid("NiceName " + niceName + " is already used in that category");
            }
        }
        Value sub = {{"id", state_.allocateId("SubCategory")},
                     {"Name", name},
                     {"NiceName", niceName},
                     {"CategoryID", categoryId}};
        owner["SubCategories"].push_back(sub);
        saveOrThrow(state_,
                    [&] { owner["SubCategories"].erase(owner["SubCategories"].size() - 1); });
        return {{"SubCategory", {{"id", sub["id"]}}}};
    }

    // Themes and templates take no arguments and check no permission level.
    if (m == "smugmug.themes.get") {
        args.finish();
        Value list = Value::array();
        for (const auto& theme : owner["Themes"]) {
            list.push_back({{"id", theme["id"]}, {"Name", theme["Name"]}, {"Type", theme["Type"]}});
        }
        return {{"Themes", list}};
    }

    if (m == "smugmug.albumtemplates.get") {
        args.finish();
        Value list = Value::array();
        for (const auto& item : owner["AlbumTemplates"]) {
            list.push_back({{"id", item["id"]}, {"AlbumTemplateName", item["AlbumTemplateName"]}});
        }
        return {{"AlbumTemplates", list}};
    }

    if (m == "smugmug.sharegroups.get") {
        args.finish();
        Value list = Value::array();
        // AlbumCount is the length of the stored id list; passwords and hints are never listed.
        for (const auto& group : owner["ShareGroups"]) {
            Value record = {{"id", group["id"]},
                            {"Key", group["Key"]},
                            {"Name", group["Name"]},
                            {"AccessPassworded", group.value("AccessPassworded", false)},
                            {"AlbumCount", group["AlbumIDs"].size()}};
            if (group.contains("Description")) record["Description"] = group["Description"];
            list.push_back(record);
        }
        return {{"ShareGroups", list}};
    }

    if (m == "smugmug.sharegroups.create") {
        std::string name = args.requiredText("Name");
        auto description = args.text("Description");
        auto passworded = args.flag("AccessPassworded");
        auto password = args.text("Password");
        auto hint = args.text("PasswordHint");
        args.finish();
        requirePermission(call, 1, "create share groups");
        checkName("Name", name);
        if (description) checkName("Description", *description);
        if (hint) checkName("PasswordHint", *hint);
        // AccessPassworded=true needs a non-empty Password; a Password sent without it is still
        // stored.
        if (passworded.value_or(false) && (!password || password->empty())) {
            throw missing("Password (AccessPassworded is true)");
        }
        // A new group starts with no albums.
        Value group = {{"id", state_.allocateId("ShareGroup")},
                       {"Key", Crypto::randomKey(5)},
                       {"Name", name},
                       {"AccessPassworded", passworded.value_or(false)},
                       {"AlbumIDs", Value::array()}};
        if (description && !description->empty()) group["Description"] = *description;
        if (password && !password->empty()) group["Password"] = *password;
        if (hint && !hint->empty()) group["PasswordHint"] = *hint;
        owner["ShareGroups"].push_back(group);
        saveOrThrow(state_, [&] { owner["ShareGroups"].erase(owner["ShareGroups"].size() - 1); });
        return {{"ShareGroup", {{"id", group["id"]}, {"Key", group["Key"]}}}};
    }

    if (m == "smugmug.sharegroups.albums.add") {
        uint64_t groupId = args.requiredIdentifier("ShareGroupID");
        uint64_t albumId = args.requiredIdentifier("AlbumID");
        args.finish();
        // Adding to an existing group needs Modify, not just Add.
        requirePermission(call, 2, "change share groups");
        Value* group = ServiceState::byId(owner["ShareGroups"], groupId);
        if (!group) {
            throw invalid("ShareGroupID " + std::to_string(groupId) +
                          " is not a share group of this account");
        }
        if (!ServiceState::byId(owner["Albums"], albumId)) {
            throw invalid("AlbumID " + std::to_string(albumId) +
                          " is not a gallery of this account");
        }
        Value& members = (*group)["AlbumIDs"];
        // An album already in the group changes nothing and skips the save, yet the call still
        // answers ok.
        if (std::find(members.begin(), members.end(), Value(albumId)) == members.end()) {
            members.push_back(albumId);
            saveOrThrow(state_, [&] { members.erase(members.size() - 1); });
        }
        // An empty payload, so the answer holds only stat and method.
        return Value::object();
    }

    if (m == "smugmug.images.get") {
        uint64_t albumId = args.requiredIdentifier("AlbumID");
        auto albumKey = args.text("AlbumKey");
        // Heavy is read only so that it is not refused as unexpected; the answer is the same
        // either way.
        args.flag("Heavy");
        args.finish();
        const Value* album = ServiceState::byId(owner["Albums"], albumId);
        if (!album) {
            throw invalid("AlbumID " + std::to_string(albumId) +
                          " is not a gallery of this account");
        }
        // AlbumKey is optional; when given, it must equal the album's stored key.
        if (albumKey && *albumKey != (*album)["Key"]) throw invalid("AlbumKey does not match");
        Value list = Value::array();
        for (const auto& image : owner["Images"]) {
            if (image["AlbumID"] == albumId) {
                list.push_back(imageRecord(call.webBase, *album, image));
            }
        }
        return {{"Images", list}};
    }

    if (m == "smugmug.images.changeSettings") {
        uint64_t imageId = args.requiredIdentifier("ImageID");
        auto caption = args.text("Caption");
        auto keywords = args.text("Keywords");
        auto title = args.text("Title");
        auto latitude = args.coordinate("Latitude", 90);
        auto longitude = args.coordinate("Longitude", 180);
        args.finish();
        // Permission is checked before the image lookup, so a token without Modify gets code 1
        // whether or not the image exists.
        requirePermission(call, 2, "change images");
        Value* image = ServiceState::byId(owner["Images"], imageId);
        if (!image) {
            throw invalid("ImageID " + std::to_string(imageId) +
                          " is not an image of this account");
        }
        // Caption and Keywords are limited only to 65535 bytes, while Title gets the 255-byte and
        // control-character checks.
        if (caption && caption->size() > 65535) throw invalid("Caption is too long");
        if (keywords && keywords->size() > 65535) throw invalid("Keywords is too long");
        if (title) checkName("Title", *title);
        // A full copy of the image is kept so that a failed save can restore every field.
        Value before = *image;
        if (caption) (*image)["Caption"] = *caption;
        if (keywords) (*image)["Keywords"] = *keywords;
        if (title) (*image)["Title"] = *title;
        if (latitude) (*image)["Latitude"] = *latitude;
        if (longitude) (*image)["Longitude"] = *longitude;
        (*image)["LastUpdated"] = now;
        std::string error;
        // Only this image is stored, through saveImage. LastUpdated has already been set, so even
        // a call that changes no field updates the timestamp and saves.
        if (!state_.saveImage(call.accountId, *image, error)) {
            *image = before;
            throw ApiError{5, "system error: " + error};
        }
        return {{"Image", {{"id", (*image)["id"]}, {"Key", (*image)["Key"]}}}};
    }

    // Every name in isKnown has a branch above, so only a direct caller passing some other name
    // ends here.
    throw ApiError{17, "invalid method: " + m};
}

}  // namespace kestrin
