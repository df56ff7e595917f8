#pragma once

#include "logging/Log.h"
#include "platform/PreferenceDomain.h"
#include "platform/Value.h"
#include "settings/VXKestrinAccountPreferences.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// The single access point to the plug-in's settings. Holds no values of its own: every getter
// reads the preference domain and every setter writes it and makes it durable at once.
//
// The per-account settings (last gallery, theme, template, category, subcategory and share
// group, auto-create category, connection key) go to the current account's record when it has
// one, else to the global key of the same name.
//
// Generic accessors treat an empty key as missing ("Key must not be nil"); values of another
// type than the getter's are read as PreferenceValue describes.
class VXKestrinPreferences {
  public:
    L4_LOGGABLE_ROOT(VXKestrinPreferences)

    static std::shared_ptr<VXKestrinPreferences> sharedDefaults();
    // Releases the shared instance; the next sharedDefaults() creates a new one.
    static void cleanup();

    // Writes the first-run values when the domain holds no keys at all.
    explicit VXKestrinPreferences(PreferenceDomain& domain = PreferenceDomain::forBundle());

    const std::string& bundleIdentifier() const { return domain_.identifier(); }

    // Every first-run value, in one durable write; per-account keys under their global names.
    void resetToDefaults();

    bool shouldLoginAutomatically();
    void setShouldLoginAutomatically(bool value);
    bool shouldStorePassword();
    void setShouldStorePassword(bool value);
    bool shouldAddSmugMugID();
    void setShouldAddSmugMugID(bool value);
    bool shouldAddSmugMugURL();
    void setShouldAddSmugMugURL(bool value);
    bool shouldReplaceExistingImages();
    void setShouldReplaceExistingImages(bool value);
    bool shouldAddSmugMugAlbum();
    void setShouldAddSmugMugAlbum(bool value);
    bool shouldOpenSmugMug();
    void setShouldOpenSmugMug(bool value);
    bool shouldAutoCreateAlbums();
    void setShouldAutoCreateAlbums(bool value);
    bool showGalleriesAsList();
    void setShowGalleriesAsList(bool value);
    bool setLatLongOnUpload();
    void setSetLatLongOnUpload(bool value);
    bool shouldResizeLargeImages();
    void setShouldResizeLargeImages(bool value);
    bool wantBetaUpdates();
    void setWantBetaUpdates(bool value);
    bool checkForUpdates();  // true when absent
    void setCheckForUpdates(bool value);
    bool showErrorsOnly();
    // On unless stored false.
    bool adoptCopiesOnline();
    void setAdoptCopiesOnline(bool v);
    // Kilobytes per second, 0 for no limit; a stored value that is negative or absurd reads as 0.
    std::int64_t uploadSpeedLimit();
    void setUploadSpeedLimit(std::int64_t kilobytesPerSecond);
    static constexpr std::int64_t kMaximumUploadSpeedLimit = 10'000'000;
    void setShowErrorsOnly(bool value);

    // 0 re-upload, 1 re-upload then update caption and keywords, 2 update only.
    std::uint32_t replaceMethod();
    // Above 2: InternalInconsistency("Invalid replace method"), nothing stored.
    void setReplaceMethod(std::uint32_t method);

    std::int64_t filenameFormat();
    void setFilenameFormat(std::int64_t format);

    std::vector<std::string> excludedKeywords();
    void setExcludedKeywords(const std::vector<std::string>& keywords);
    std::vector<std::string> includedKeywords();
    void setIncludedKeywords(const std::vector<std::string>& keywords);

    std::optional<std::string> lastSkipVersion();
    void setLastSkipVersion(const std::optional<std::string>& version);

    // The stored factor, or 0.5 when it lies outside [0.2, 1.0] (or is absent or not a number).
    float maxCompressionFactor();
    void setMaxCompressionFactor(float factor);

    std::uint64_t lastGalleryID();
    void setLastGalleryID(std::uint64_t id);
    std::uint64_t lastThemeID();
    void setLastThemeID(std::uint64_t id);
    std::uint64_t lastTemplateID();
    void setLastTemplateID(std::uint64_t id);
    std::uint64_t lastCategoryID();
    void setLastCategoryID(std::uint64_t id);
    std::uint64_t lastSubCategoryID();
    void setLastSubCategoryID(std::uint64_t id);
    std::uint64_t lastSharegroupID();
    void setLastSharegroupID(std::uint64_t id);
    std::uint64_t autoCreateCategoryID();
    void setAutoCreateCategoryID(std::uint64_t id);
    std::optional<std::string> connectionKey();
    void setConnectionKey(const std::optional<std::string>& key);

    // Account list.
    std::optional<std::string> currentAccountName();
    void setCurrentAccountName(const std::optional<std::string>& name);
    // A copy of the stored list (account name -> record dictionary), or nothing.
    std::optional<Value> allAccountDetails();
    void setAllAccountDetails(const Value& details);
    std::optional<std::string> defaultAccount();
    void setDefaultAccount(const std::optional<std::string>& name);
    // A new record from the stored entry, or nullptr when the list or the entry is missing.
    std::shared_ptr<VXKestrinAccountPreferences> accountDetailsForAccount(const std::string& name);
    // Inserts or replaces the entry and stores the whole list.
    void setAccountDetails(const VXKestrinAccountPreferences& details, const std::string& name);
    // Removes the entry; with no account left there is no current account ("").
    void removeDetailsForAccount(const std::string& name);
    // The names in the list. Without a list, a single account of the older format (user name
    // and connection key at the top level) is converted into the list and made the default.
    std::vector<std::string> accountNames();

    bool boolForKey(const std::string& key);
    bool boolForKey(const std::string& key, bool defaultValue);
    void setBool(bool value, const std::string& key);
    std::optional<std::string> stringForKey(const std::string& key);
    // Nothing removes the key.
    void setObject(std::optional<Value> value, const std::string& key);
    std::int64_t integerForKey(const std::string& key);
    void setInteger(std::int64_t value, const std::string& key);
    float floatForKey(const std::string& key);
    void setFloat(float value, const std::string& key);
    std::optional<Value> objectForKey(const std::string& key);

    // The file the preferences live in (for telling the user about it).
    std::filesystem::path filePath() const { return domain_.filePath(); }

  private:
    // Stores and flushes; a failure is logged and handed to the PreferenceWriteCheck of the
    // action under way (the domain keeps the change for the next flush).
    void store(const std::string& key, std::optional<Value> value);
    void flush();
    std::shared_ptr<VXKestrinAccountPreferences> currentAccountDetails(std::string* name);
    std::uint64_t accountIdentifier(const char* key);
    void setAccountIdentifier(std::uint64_t id, const char* key);

    PreferenceDomain& domain_;
};

}  // namespace kestrin
