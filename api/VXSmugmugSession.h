#pragma once

#include "api/VXSmugMugAccount.h"
#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugMugAlbumTemplate.h"
#include "api/VXSmugMugCategory.h"
#include "api/VXSmugMugShareGroup.h"
#include "api/VXSmugMugSubCategory.h"
#include "api/VXSmugMugTheme.h"
#include "logging/Log.h"
#include "oauth/OAConsumer.h"
#include "oauth/OAServiceTicket.h"
#include "oauth/OAToken.h"
#include "platform/BundleIdentifier.h"
#include "platform/KError.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

namespace kestrin {

// Group key of the galleries filed under a category but no subcategory.
inline constexpr const char* GALLERY_LIST = "Galleries";
inline constexpr const char* SM_CHECK_AUTH = "smugmug.auth.checkAccessToken";
inline constexpr const char* LoginNotification = "KestrinLoginNotification";
inline constexpr const char* LogoutNotification = "KestrinLogoutNotification";

// The plug-in's connection to one SmugMug account and what it knows about the account.
//
// Cached lists are immutable snapshots: setters replace them (never modify in place) under the
// session's recursive list lock, and readers take the current snapshot without that lock.
class VXSmugmugSession : public std::enable_shared_from_this<VXSmugmugSession> {
  public:
    L4_LOGGABLE_ROOT(VXSmugmugSession)

    // subcategory name (or GALLERY_LIST) -> galleries, in the order of albums()
    using AlbumGroup = std::map<std::string, AlbumList>;
    // category name -> its group
    using AlbumGroups = std::map<std::string, AlbumGroup>;

    // A session for the user remembered in the preferences: the stored user name (an empty one
    // means nobody), the current account's token key and the number of remembered accounts.
    static std::shared_ptr<VXSmugmugSession> create();
    // A session for the given stored user (none: nobody logged in before) and token key.
    VXSmugmugSession(std::optional<std::string> userName, std::optional<std::string> key,
                     uint64_t numAccounts);
    virtual ~VXSmugmugSession() = default;
    VXSmugmugSession(const VXSmugmugSession&) = delete;
    VXSmugmugSession& operator=(const VXSmugmugSession&) = delete;

    static constexpr const char* kConsumerKey = "Hq3VbN8sKd2LxT6wRz0PmJ5cYf9GuA7e";
    static constexpr const char* kConsumerSecret = "4b9e07c1f2a6d83e5c0a7b19e4f62d8c";
    static constexpr const char* kRequestTokenPath = "/services/oauth/getRequestToken.mg";
    static constexpr const char* kAccessTokenPath = "/services/oauth/getAccessToken.mg";
    static constexpr const char* kAuthorizePath = "/services/oauth/authorize.mg";

    // Loads the access token of the stored user from the keychain and checks it with the
    // service; announces the login when it is good. False without a stored token (no error then).
    bool connect(ErrorOut error);
    // Forgets the account details and announces the logout; stored credentials stay.
    bool disconnect();
    // Verifies the access token over HTTPS and loads the account details. Only a refusal of the
    // login itself (refusesLogin) forgets the user, the tokens and the stored user name; an
    // outage (no answer, an error page, a cut answer, any other code) keeps them. The error is
    // the transport's, or code 3 with the service's message or the outage's text.
    bool checkAccess(ErrorOut error);
    // Whether a service error code refuses the login itself rather than report the service's
    // trouble: invalid login (1), expired session (3), invalid user (4), a signature that the
    // token's secret does not make (35), an invalid or revoked token (36).
    static bool refusesLogin(int32_t code);
    // Authorisation step 1: fetches a request token and opens the approval page in the browser.
    void beginAuthentication();
    // Authorisation step 3: exchanges the approved request token for an access token.
    void requestAccessToken();
    // The token requests' outcomes (each sets the token, or oauthError).
    void requestTokenTicket(const OAServiceTicket& ticket, const std::string& data);
    void requestTokenTicket(const OAServiceTicket& ticket, const KError& error);
    void requestAccessTokenTicket(const OAServiceTicket& ticket, const std::string& data);
    void requestAccessTokenTicket(const OAServiceTicket& ticket, const KError& error);
    bool isLoggedIn() const { return accountDetails() != nullptr; }
    bool canConnect() const { return userName().has_value(); }

    const std::shared_ptr<OAConsumer>& consumer() const { return consumer_; }
    std::shared_ptr<OAToken> accessToken() const;
    void setAccessToken(std::shared_ptr<OAToken> token);
    std::shared_ptr<OAToken> requestToken() const;
    void setRequestToken(std::shared_ptr<OAToken> token);
    std::optional<std::string> userName() const;
    void setUserName(std::optional<std::string> userName);
    const std::optional<std::string>& key() const { return key_; }
    std::shared_ptr<VXSmugMugAccount> accountDetails() const;
    void setAccountDetails(std::shared_ptr<VXSmugMugAccount> account);
    int32_t lastErrorCode() const { return lastErrorCode_; }
    uint64_t numAccounts() const { return numAccounts_; }
    void setNumAccounts(uint64_t count) { numAccounts_ = count; }
    std::optional<KError> oauthError() const;
    void setOauthError(std::optional<KError> error);

    // Galleries in the order given; setting them regroups albumGroups() unless the very same
    // list is set again.
    std::shared_ptr<const AlbumList> albums() const;
    void setAlbums(std::shared_ptr<const AlbumList> albums);
    void setAlbums(AlbumList albums);
    std::shared_ptr<const AlbumGroups> albumGroups() const;
    void setAlbumGroups(AlbumGroups groups);
    // Files one gallery into a category's group: under its subcategory's name, else "Galleries".
    static void addAlbum(const std::shared_ptr<VXSmugMugAlbum>& album, AlbumGroup& group);

    // Kept sorted by name.
    std::shared_ptr<const CategoryList> categories() const;
    void setCategories(CategoryList categories);
    std::shared_ptr<const SubCategoryList> subCategories() const;
    void setSubCategories(SubCategoryList subCategories);
    std::shared_ptr<const ShareGroupList> sharegroups() const;
    void setSharegroups(ShareGroupList sharegroups);
    // In the order received.
    std::shared_ptr<const ThemeList> themes() const;
    void setThemes(ThemeList themes);
    std::shared_ptr<const AlbumTemplateList> albumTemplates() const;
    void setAlbumTemplates(AlbumTemplateList templates);

    // Copy the list, append, and set it again.
    void addAlbum(std::shared_ptr<VXSmugMugAlbum> album);
    void addCategory(std::shared_ptr<VXSmugMugCategory> category);
    void addSharegroup(std::shared_ptr<VXSmugMugShareGroup> sharegroup);

    // The first match, or nullptr.
    std::shared_ptr<VXSmugMugAlbum> albumForID(uint64_t albumId) const;
    std::shared_ptr<VXSmugMugAlbum> albumForName(const std::string& title) const;
    std::shared_ptr<VXSmugMugCategory> categoryForID(uint64_t categoryId) const;
    std::shared_ptr<VXSmugMugSubCategory> subCategoryForID(uint64_t subCategoryId) const;
    std::shared_ptr<VXSmugMugAlbumTemplate> templateForID(uint64_t templateId) const;
    std::shared_ptr<VXSmugMugShareGroup> sharegroupForID(uint64_t sharegroupId) const;

  protected:
    void setLastErrorCode(int32_t code) { lastErrorCode_ = code; }
    // Shows the service's approval page to the user: the web browser, unless a front end without
    // one (the command-line companion) shows the address its own way.
    virtual void openAuthorisationPage(const std::string& url);

  private:
    template <typename T>
    using IdIndex = std::unordered_map<uint64_t, std::shared_ptr<T>>;

    // Guards the swap of every snapshot and field below.
    mutable std::mutex fieldsMutex_;
    // Held by the list setters for their whole replace-and-regroup.
    std::recursive_mutex listLock_;

    const std::shared_ptr<OAConsumer> consumer_;
    std::shared_ptr<OAToken> accessToken_;
    std::shared_ptr<OAToken> requestToken_;
    std::optional<std::string> userName_;
    const std::optional<std::string> key_;
    std::shared_ptr<VXSmugMugAccount> accountDetails_;
    std::optional<KError> oauthError_;
    std::atomic<int32_t> lastErrorCode_{0};
    std::atomic<uint64_t> numAccounts_{0};

    std::shared_ptr<const AlbumList> albums_;
    std::shared_ptr<const AlbumGroups> albumGroups_;
    std::shared_ptr<const CategoryList> categories_;
    std::shared_ptr<const IdIndex<VXSmugMugCategory>> categoryIndex_;
    std::shared_ptr<const SubCategoryList> subCategories_;
    std::shared_ptr<const IdIndex<VXSmugMugSubCategory>> subCategoryIndex_;
    std::shared_ptr<const ShareGroupList> sharegroups_;
    std::shared_ptr<const ThemeList> themes_;
    std::shared_ptr<const AlbumTemplateList> albumTemplates_;
};

}  // namespace kestrin
