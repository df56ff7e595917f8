/*
 * Holds one user's connection to the SmugMug API: the OAuth consumer and tokens, the account
 * details, and cached lists of albums, categories, subcategories, share groups, themes and album
 * templates. A new login runs beginAuthentication, which fetches a request token and opens the
 * authorisation page, then requestAccessToken, which trades that token for an access token.
 * connect instead loads a stored token from the keychain and confirms it with checkAccess. The
 * accessors lock fieldsMutex_, and each list is an immutable shared snapshot that is replaced
 * whole. Writers that sort or group a list also hold listLock_, which is taken before
 * fieldsMutex_.
 */
#include "api/VXSmugmugSession.h"

#include "api/ServiceHosts.h"
#include "api/VXSmugMugRequestMethodHelper.h"
#include "api/ValueReading.h"
#include "errors/KestrinErrorDomain.h"
#include "oauth/OADataFetcher.h"
#include "oauth/OAMutableURLRequest.h"
#include "oauth/OAToken_KeychainExtensions.h"
#include "oauth/OAURLEncodingAdditions.h"
#include "platform/Keychain.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/SystemLog.h"
#include "platform/WebBrowser.h"
#include "settings/PreferenceKeys.h"
#include "settings/VXKestrinPreferences.h"

#include <algorithm>

namespace kestrin {

namespace {

// A token answer with its secret blanked out, for log lines:
//   "oauth_token=k&oauth_token_secret=s" => "oauth_token=k&oauth_token_secret=(hidden)"
std::string withoutSecrets(const std::optional<std::string>& text) {
    if (!text) return "(null)";
    std::string out = *text;
    const std::string marker = "oauth_token_secret=";
    // Each search resumes where the hidden value starts, so every secret in the text is replaced
    // and "(hidden)" is never taken for a marker. A value runs to the next '&' or to the end of
    // the text.
    for (size_t at = out.find(marker); at != std::string::npos; at = out.find(marker, at)) {
        at += marker.size();
        size_t end = out.find('&', at);
        out.replace(at, (end == std::string::npos ? out.size() : end) - at, "(hidden)");
    }
    return out;
}

std::string serviceAddress(const char* path) {
    return std::string("http://") + ServiceHosts::apiHost() + path;
}

// "Travel = { Europe (2) Galleries (1) }; Work = { Galleries (4) }"
std::string describeGroups(const VXSmugmugSession::AlbumGroups& groups) {
    std::string text;
    for (const auto& entry : groups) {
        if (!text.empty()) text += "; ";
        text += entry.first + " = {";
        for (const auto& list : entry.second)
            text += " " + list.first + " (" + std::to_string(list.second.size()) + ")";
        text += " }";
    }
    return text;
}

template <typename List>
std::shared_ptr<const List> sortedByCompare(List list) {
    // Null entries are dropped first so compare is never called on them. The stable sort keeps
    // entries whose compare gives 0 in their given order, and indexById then sees that order.
    std::erase(list, nullptr);
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a->compare(*b) < 0; });
    return std::make_shared<const List>(std::move(list));
}

// identifier -> first record with it, so look-ups answer as a linear search would.
template <typename T, typename List, typename Id>
std::shared_ptr<const std::unordered_map<uint64_t, std::shared_ptr<T>>> indexById(const List& list,
                                                                                  Id id) {
    auto index = std::make_shared<std::unordered_map<uint64_t, std::shared_ptr<T>>>();
    index->reserve(list.size());
    for (const auto& item : list) index->emplace(id(*item), item);
    return index;
}

template <typename T>
std::shared_ptr<T> findIn(
    const std::shared_ptr<const std::unordered_map<uint64_t, std::shared_ptr<T>>>& index,
    uint64_t id) {
    // The index must be non-null; every index the session stores is made with make_shared.
    auto it = index->find(id);
    return it == index->end() ? nullptr : it->second;
}

}  // namespace

// Every list and index starts as an empty snapshot, and each setter keeps them non-null, so
// readers can dereference them without a check.
VXSmugmugSession::VXSmugmugSession(std::optional<std::string> userName,
                                   std::optional<std::string> key, uint64_t numAccounts)
    : consumer_(std::make_shared<OAConsumer>(kConsumerKey, kConsumerSecret)),
      userName_(std::move(userName)),
      key_(std::move(key)),
      numAccounts_(numAccounts),
      albums_(std::make_shared<const AlbumList>()),
      albumGroups_(std::make_shared<const AlbumGroups>()),
      categories_(std::make_shared<const CategoryList>()),
      categoryIndex_(std::make_shared<const IdIndex<VXSmugMugCategory>>()),
      subCategories_(std::make_shared<const SubCategoryList>()),
      subCategoryIndex_(std::make_shared<const IdIndex<VXSmugMugSubCategory>>()),
      sharegroups_(std::make_shared<const ShareGroupList>()),
      themes_(std::make_shared<const ThemeList>()),
      albumTemplates_(std::make_shared<const AlbumTemplateList>()) {}

std::shared_ptr<VXSmugmugSession> VXSmugmugSession::create() {
    auto preferences = VXKestrinPreferences::sharedDefaults();
    std::optional<std::string> userName = preferences->stringForKey(prefs::kUserName);
    std::optional<std::string> key;
    // An empty stored user name counts as none and skips reading the connection key. With no
    // stored name at all, the key is still read.
    if (userName && userName->empty())
        userName.reset();
    else
        key = preferences->connectionKey();
    auto accounts = preferences->allAccountDetails();
    // The account count is the number of entries in the stored account details when they form a
    // dictionary, and 1 otherwise.
    uint64_t numAccounts = accounts && accounts->is_object() ? accounts->size() : 1;
    auto session = std::make_shared<VXSmugmugSession>(userName, key, numAccounts);
    L4_INFO_TO(l4Logger(), "User name is %@ key %@", userName, key);
    return session;
}

namespace {

// A connection whose login is in a locked keyring (keychain status kInteractionNotAllowed or
// kUserCanceled): what happened and how to go on.
KError keyringLockedError(int status) {
    // A cancelled unlock prompt only needs another login; any other locked status needs the
    // keyring unlocked by hand before the export is restarted.
    const std::string howTo =
        status == Keychain::kUserCanceled
            ? localized("Unlock the keyring when the desktop asks, then log in again.")
            : localized(
                  "Unlock the keyring (log in to the desktop session, or run "
                  "`gnome-keyring-daemon --unlock` in it and type the keyring's password), "
                  "then start the export again.");
    return KError(KestrinErrorDomain, KestrinErrorKeyringLocked,
                  {{kLocalizedDescriptionKey,
                    localized("The keyring that holds your SmugMug login is locked.")},
                   {KestrinSmugMugErrorMessage, howTo}});
}

}  // namespace

bool VXSmugmugSession::connect(ErrorOut error) {
    auto user = userName();
    std::shared_ptr<OAToken> token;
    int status = Keychain::kSuccess;
    // A token is looked up only when both a user name and a connection key exist. Otherwise status
    // stays kSuccess and no keyring error is reported.
    if (user && key_)
        token = loadTokenFromKeychain(kKeychainAppName, *user, *key_, nullptr, &status);
    // The result is stored even when it is null, which drops any earlier token.
    setAccessToken(token);
    if (!token) {
        L4_INFO("No access token found for username %@", user);
        // A login that is there but locked away: logging in anew would not help, unlocking does.
        if (error &&
            (status == Keychain::kInteractionNotAllowed || status == Keychain::kUserCanceled))
            *error = keyringLockedError(status);
        return false;
    }
    // checkAccess fills the error itself. LoginNotification is posted only after the service
    // accepts the token.
    if (!checkAccess(error)) return false;
    NotificationCenter::defaultCenter().post(LoginNotification);
    L4_INFO("Access token is okay");
    return true;
}

bool VXSmugmugSession::refusesLogin(int32_t code) {
    // These are the login refusals in errorMessageForCode's table: invalid login, expired session,
    // invalid user, invalid signature and invalid access token. Only these end the session in
    // checkAccess.
    return code == 1 || code == 3 || code == 4 || code == 35 || code == 36;
}

bool VXSmugmugSession::checkAccess(ErrorOut error) {
    bool result = false;
    bool outage = false;
    try {
        std::optional<VXSmugmugResponse> response;
        {
            // The helper holds a shared pointer to this session and is released as soon as the
            // call returns. shared_from_this needs the session to be owned by a shared_ptr, as
            // create() makes it; otherwise it throws, and the catch below turns that into false.
            VXSmugMugRequestMethodHelper request(shared_from_this());
            response = request.makeSecureSynchronousRequest(SM_CHECK_AUTH, std::nullopt, error);
        }
        // With no response the result is false, and the error is left as the request left it.
        if (!response) return false;
        if (response->isOk()) {
            lastErrorCode_ = 0;
            const Value& user = valueForKey(response->objectForKey("Auth"), "User");
            // An ok answer without an Auth/User object is still a failure: it falls through to the
            // error below with code 0, which gives the generic table text unless the answer has a
            // message.
            if (user.is_object()) {
                auto account = std::make_shared<VXSmugMugAccount>(user);
                // The account's display name replaces the stored user name.
                setAccountDetails(account);
                setUserName(account->displayName());
                L4_DEBUG("Account: %@", account);
                result = true;
            }
        } else {
            L4_WARN("CheckAccess failed %@ %d", *response, response->errorCode());
            const int32_t code = response->errorCode();
            // An error page, a "system error" or "unavailable" is the service's trouble, not a
            // verdict on the token: logging the user out would outlast the outage.
            if (response->stat() == VXSmugmugResponse::StatFail && refusesLogin(code)) {
                // A refusal clears both tokens and the user name, and blanks the stored preference
                // so create() starts without a user next time. The code is kept in lastErrorCode_.
                setAccessToken(nullptr);
                setUserName(std::nullopt);
                setRequestToken(nullptr);
                VXKestrinPreferences::sharedDefaults()->setObject(Value(""), prefs::kUserName);
                lastErrorCode_ = code;
            } else if (code != 98 && code != 99) {
                // Any other code except 98 and 99 is an outage, including a response that is
                // neither ok nor failed (code 0, such as an error page). The user stays logged in.
                // Codes 98 and 99 also keep the login, but are reported with the service's message
                // or their table text.
                outage = true;
            }
        }
        // An outage gets a fixed text that includes the service's message shortened by
        // textExcerpt. Otherwise the service's message is used as it is, or failing that the table
        // text for the code.
        if (!result && error) {
            Value userInfo = {
                {kLocalizedDescriptionKey, localized("Error checking access rights.")}};
            if (outage) {
                auto message = response->message();
                userInfo[KestrinSmugMugErrorMessage] =
                    message ? format(localized("SmugMug could not be reached (%@). You are still "
                                               "logged in; try again later."),
                                     textExcerpt(*message))
                            : localized(
                                  "SmugMug could not be reached. You are still logged in; "
                                  "try again later.");
            } else if (auto message = response->message()) {
                L4_INFO("Error message: %@", *message);
                userInfo[KestrinSmugMugErrorMessage] = *message;
            } else {
                userInfo[KestrinSmugMugErrorMessage] =
                    response->errorMessageForCode(response->errorCode());
            }
            *error = KError(KestrinErrorDomain, KestrinErrorCheckAccess, std::move(userInfo));
        }
    } catch (const std::exception& e) {
        // Exceptions are only logged: the result stays false and the error is not set here.
        L4_WARN_EXCEPTION(&e, "Exception connecting to SmugMug");
    }
    return result;
}

void VXSmugmugSession::beginAuthentication() {
    // Both are cleared first, so after a failed attempt requestToken() is null and oauthError()
    // holds the cause.
    setRequestToken(nullptr);
    setOauthError(std::nullopt);
    // The request-token call is signed by the consumer alone, with no token.
    auto request = std::make_shared<OAMutableURLRequest>(serviceAddress(kRequestTokenPath),
                                                         consumer_, nullptr);
    request->setHTTPMethod("POST");
    OADataFetcher fetcher;
    fetcher.fetchDataWithSynchronousRequest(
        request,
        [this](const OAServiceTicket& ticket, const std::string& data) {
            requestTokenTicket(ticket, data);
        },
        [this](const OAServiceTicket& ticket, const KError& error) {
            requestTokenTicket(ticket, error);
        });
}

void VXSmugmugSession::requestTokenTicket(const OAServiceTicket& ticket, const std::string&) {
    auto text = ticket.body();
    // Success needs both a successful ticket and a body containing "oauth_token_secret"; a
    // successful ticket whose body lacks it counts as a failure.
    if (ticket.didSucceed() && text && text->find("oauth_token_secret") != std::string::npos) {
        L4_INFO("Received request token from SmugMug %@ %d", ticket.response(),
                ticket.response() ? ticket.response()->statusCode() : 0);
        auto token = OAToken::initWithHTTPResponseBody(*text);
        setRequestToken(token);
        L4_INFO("Request Token %@", token);
        // The key is encoded although the service's keys need it not: it is the service's text.
        std::string url = serviceAddress(kAuthorizePath) + "?" +
                          format("oauth_token=%@&Access=Full&Permissions=Modify",
                                 encodedURLParameterString(token->key().value_or("")));
        L4_INFO("Open URL %@", url);
        // requestAccessToken later signs its request with the request token stored above.
        openAuthorisationPage(url);
        return;
    }
    L4_WARN("Failed to get request token from SmugMug %@ %@", ticket.response(),
            withoutSecrets(text));
    setOauthError(KError(
        KestrinErrorDomain, KestrinErrorRequestToken,
        {{kLocalizedDescriptionKey, localized("Failed to get request token from SmugMug.")}}));
}

void VXSmugmugSession::openAuthorisationPage(const std::string& url) {
    WebBrowser::openURL(url);
}

void VXSmugmugSession::requestTokenTicket(const OAServiceTicket& ticket, const KError& error) {
    L4_WARN("Failed to get request token from SmugMug %@ %@", ticket, error);
    setOauthError(error);
}

void VXSmugmugSession::requestAccessToken() {
    // This request is signed with the token that requestTokenTicket stored, so a successful
    // beginAuthentication must come first.
    auto request = std::make_shared<OAMutableURLRequest>(serviceAddress(kAccessTokenPath),
                                                         consumer_, requestToken());
    request->setHTTPMethod("POST");
    OADataFetcher fetcher;
    fetcher.fetchDataWithSynchronousRequest(
        request,
        [this](const OAServiceTicket& ticket, const std::string& data) {
            requestAccessTokenTicket(ticket, data);
        },
        [this](const OAServiceTicket& ticket, const KError& error) {
            requestAccessTokenTicket(ticket, error);
        });
}

void VXSmugmugSession::requestAccessTokenTicket(const OAServiceTicket& ticket, const std::string&) {
    auto text = ticket.body();
    if (ticket.didSucceed() && text && text->find("oauth_token_secret") != std::string::npos) {
        // Only the in-memory access token is set here; nothing checks it at this point.
        setAccessToken(OAToken::initWithHTTPResponseBody(*text));
        // The answer holds the token's secret: it never goes into a log.
        SystemLog::write(format("Access token request succeeded %@", withoutSecrets(text)));
        return;
    }
    L4_WARN("Failed to get access token from SmugMug %@", ticket.response());
    setOauthError(KError(
        KestrinErrorDomain, KestrinErrorAccessToken,
        {{kLocalizedDescriptionKey, localized("Failed to get access token from SmugMug.")}}));
}

void VXSmugmugSession::requestAccessTokenTicket(const OAServiceTicket&, const KError& error) {
    L4_WARN("Failed to get access token from SmugMug %@", error);
    setOauthError(error);
}

// Each accessor copies the value under fieldsMutex_, so the caller keeps a consistent pointer
// after the lock is released.
std::shared_ptr<OAToken> VXSmugmugSession::accessToken() const {
    std::lock_guard lock(fieldsMutex_);
    return accessToken_;
}

void VXSmugmugSession::setAccessToken(std::shared_ptr<OAToken> token) {
    std::lock_guard lock(fieldsMutex_);
    accessToken_ = std::move(token);
}

std::shared_ptr<OAToken> VXSmugmugSession::requestToken() const {
    std::lock_guard lock(fieldsMutex_);
    return requestToken_;
}

void VXSmugmugSession::setRequestToken(std::shared_ptr<OAToken> token) {
    std::lock_guard lock(fieldsMutex_);
    requestToken_ = std::move(token);
}

bool VXSmugmugSession::disconnect() {
    // Only the account details are cleared; the tokens and user name remain, and the result is
    // always true.
    setAccountDetails(nullptr);
    NotificationCenter::defaultCenter().post(LogoutNotification);
    return true;
}

std::optional<std::string> VXSmugmugSession::userName() const {
    std::lock_guard lock(fieldsMutex_);
    return userName_;
}

void VXSmugmugSession::setUserName(std::optional<std::string> userName) {
    std::lock_guard lock(fieldsMutex_);
    userName_ = std::move(userName);
}

std::shared_ptr<VXSmugMugAccount> VXSmugmugSession::accountDetails() const {
    std::lock_guard lock(fieldsMutex_);
    return accountDetails_;
}

void VXSmugmugSession::setAccountDetails(std::shared_ptr<VXSmugMugAccount> account) {
    std::lock_guard lock(fieldsMutex_);
    accountDetails_ = std::move(account);
}

std::optional<KError> VXSmugmugSession::oauthError() const {
    std::lock_guard lock(fieldsMutex_);
    return oauthError_;
}

void VXSmugmugSession::setOauthError(std::optional<KError> error) {
    std::lock_guard lock(fieldsMutex_);
    oauthError_ = std::move(error);
}

std::shared_ptr<const AlbumList> VXSmugmugSession::albums() const {
    std::lock_guard lock(fieldsMutex_);
    return albums_;
}

void VXSmugmugSession::setAlbums(AlbumList albums) {
    setAlbums(std::make_shared<const AlbumList>(std::move(albums)));
}

void VXSmugmugSession::setAlbums(std::shared_ptr<const AlbumList> albums) {
    // A null list is treated as empty. The pointer comparison skips regrouping only when the very
    // same snapshot is set again; an equal but separate list is still regrouped.
    if (!albums) albums = std::make_shared<const AlbumList>();
    std::lock_guard listLock(listLock_);
    if (albums == this->albums()) return;

    AlbumGroups groups;
    // Groups are keyed by category name, then by subcategory name. Null albums and albums without
    // a category stay in albums_ but join no group. For example, an album in "Travel" with no
    // subcategory lands in groups["Travel"][GALLERY_LIST].
    for (const auto& album : *albums) {
        if (!album) continue;
        const auto& category = album->category();
        if (!category) continue;
        addAlbum(album, groups[category->name()]);
    }
    auto grouped = std::make_shared<const AlbumGroups>(std::move(groups));
    {
        // The list and its groups are swapped under one lock, so a reader never sees one without
        // the other. The grouping is built before the lock is taken, so readers are not held up by
        // it.
        std::lock_guard lock(fieldsMutex_);
        albums_ = std::move(albums);
        albumGroups_ = grouped;
    }
    L4_DEBUG("Grouped : %@", describeGroups(*grouped));
}

void VXSmugmugSession::addAlbum(const std::shared_ptr<VXSmugMugAlbum>& album, AlbumGroup& group) {
    const auto& sub = album->subCategory();
    // Albums without a subcategory share the GALLERY_LIST bucket.
    AlbumList& list = group[sub ? sub->name() : std::string(GALLERY_LIST)];
    // The first album in a bucket reserves room for 10.
    if (list.empty()) list.reserve(10);
    list.push_back(album);
}

std::shared_ptr<const VXSmugmugSession::AlbumGroups> VXSmugmugSession::albumGroups() const {
    std::lock_guard lock(fieldsMutex_);
    return albumGroups_;
}

void VXSmugmugSession::setAlbumGroups(AlbumGroups groups) {
    // Only the groups are replaced; albums_ stays as it is, so the two can differ until setAlbums
    // runs again.
    auto shared = std::make_shared<const AlbumGroups>(std::move(groups));
    std::lock_guard lock(fieldsMutex_);
    albumGroups_ = std::move(shared);
}

std::shared_ptr<const CategoryList> VXSmugmugSession::categories() const {
    std::lock_guard lock(fieldsMutex_);
    return categories_;
}

void VXSmugmugSession::setCategories(CategoryList categories) {
    std::lock_guard listLock(listLock_);
    // Categories are kept sorted by compare with nulls removed. The index is rebuilt from the
    // sorted list, so categoryForID finds the first match in that order.
    auto sorted = sortedByCompare(std::move(categories));
    auto index =
        indexById<VXSmugMugCategory>(*sorted, [](const auto& c) { return c.categoryId(); });
    std::lock_guard lock(fieldsMutex_);
    categories_ = std::move(sorted);
    categoryIndex_ = std::move(index);
}

std::shared_ptr<const SubCategoryList> VXSmugmugSession::subCategories() const {
    std::lock_guard lock(fieldsMutex_);
    return subCategories_;
}

void VXSmugmugSession::setSubCategories(SubCategoryList subCategories) {
    std::lock_guard listLock(listLock_);
    auto sorted = sortedByCompare(std::move(subCategories));
    // As for categories, the index is keyed by subcategory identifier. The placeholder with
    // identifier 0 is found by subCategoryForID(0) when it is in the list.
    auto index =
        indexById<VXSmugMugSubCategory>(*sorted, [](const auto& s) { return s.subCategoryId(); });
    std::lock_guard lock(fieldsMutex_);
    subCategories_ = std::move(sorted);
    subCategoryIndex_ = std::move(index);
}

std::shared_ptr<const ShareGroupList> VXSmugmugSession::sharegroups() const {
    std::lock_guard lock(fieldsMutex_);
    return sharegroups_;
}

void VXSmugmugSession::setSharegroups(ShareGroupList sharegroups) {
    std::lock_guard listLock(listLock_);
    // Share groups are sorted but not indexed; sharegroupForID searches the sorted list.
    auto sorted = sortedByCompare(std::move(sharegroups));
    std::lock_guard lock(fieldsMutex_);
    sharegroups_ = std::move(sorted);
}

std::shared_ptr<const ThemeList> VXSmugmugSession::themes() const {
    std::lock_guard lock(fieldsMutex_);
    return themes_;
}

void VXSmugmugSession::setThemes(ThemeList themes) {
    // Themes and album templates keep the order they are given in and are neither sorted nor
    // indexed.
    auto shared = std::make_shared<const ThemeList>(std::move(themes));
    std::lock_guard lock(fieldsMutex_);
    themes_ = std::move(shared);
}

std::shared_ptr<const AlbumTemplateList> VXSmugmugSession::albumTemplates() const {
    std::lock_guard lock(fieldsMutex_);
    return albumTemplates_;
}

void VXSmugmugSession::setAlbumTemplates(AlbumTemplateList templates) {
    auto shared = std::make_shared<const AlbumTemplateList>(std::move(templates));
    std::lock_guard lock(fieldsMutex_);
    albumTemplates_ = std::move(shared);
}

void VXSmugmugSession::addAlbum(std::shared_ptr<VXSmugMugAlbum> album) {
    std::lock_guard listLock(listLock_);
    // The current snapshot is copied, extended and set whole, so readers holding the old snapshot
    // are unaffected.
    AlbumList list = *albums();
    list.push_back(std::move(album));
    setAlbums(std::move(list));
}

void VXSmugmugSession::addCategory(std::shared_ptr<VXSmugMugCategory> category) {
    std::lock_guard listLock(listLock_);
    CategoryList list = *categories();
    list.push_back(std::move(category));
    // setCategories sorts the new category into place and reindexes.
    setCategories(std::move(list));
}

void VXSmugmugSession::addSharegroup(std::shared_ptr<VXSmugMugShareGroup> sharegroup) {
    std::lock_guard listLock(listLock_);
    ShareGroupList list = *sharegroups();
    list.push_back(std::move(sharegroup));
    setSharegroups(std::move(list));
}

std::shared_ptr<VXSmugMugAlbum> VXSmugmugSession::albumForID(uint64_t albumId) const {
    // Linear search: the first album in list order with this identifier, or nullptr.
    for (const auto& album : *albums())
        if (album->albumId() == albumId) return album;
    return nullptr;
}

std::shared_ptr<VXSmugMugAlbum> VXSmugmugSession::albumForName(const std::string& title) const {
    // Titles are compared exactly, and the first match wins.
    for (const auto& album : *albums())
        if (album->title() == title) return album;
    return nullptr;
}

std::shared_ptr<VXSmugMugCategory> VXSmugmugSession::categoryForID(uint64_t categoryId) const {
    std::shared_ptr<const IdIndex<VXSmugMugCategory>> index;
    {
        std::lock_guard lock(fieldsMutex_);
        // The index is copied out under the lock and searched after the lock is released.
        index = categoryIndex_;
    }
    return findIn(index, categoryId);
}

std::shared_ptr<VXSmugMugSubCategory> VXSmugmugSession::subCategoryForID(
    uint64_t subCategoryId) const {
    std::shared_ptr<const IdIndex<VXSmugMugSubCategory>> index;
    {
        std::lock_guard lock(fieldsMutex_);
        index = subCategoryIndex_;
    }
    return findIn(index, subCategoryId);
}

std::shared_ptr<VXSmugMugAlbumTemplate> VXSmugmugSession::templateForID(uint64_t templateId) const {
    // Template look-up is linear, in the order the templates were set.
    for (const auto& t : *albumTemplates())
        if (t->templateId() == templateId) return t;
    return nullptr;
}

std::shared_ptr<VXSmugMugShareGroup> VXSmugmugSession::sharegroupForID(
    uint64_t sharegroupId) const {
    for (const auto& s : *sharegroups())
        if (s->sharegroupId() == sharegroupId) return s;
    return nullptr;
}

}  // namespace kestrin
