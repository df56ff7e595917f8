#pragma once

#include "platform/BundleIdentifier.h"

#include <string>

namespace kestrin {

// Domain of every error record the plug-in makes: the bundle identifier, ".ErrorDomain".
inline const std::string KestrinErrorDomain = std::string(kBundleIdentifier) + ".ErrorDomain";

// User-info key of the service's own message (or an HTTP failure's body text).
inline constexpr const char* KestrinSmugMugErrorMessage = "KestrinSmugMugErrorMessage";

// Codes of KestrinErrorDomain.
enum KestrinErrorCode : int {
    KestrinErrorLogin = 1,
    KestrinErrorLogout = 2,
    KestrinErrorCheckAccess = 3,
    KestrinErrorThemes = 30,
    KestrinErrorCategories = 40,
    KestrinErrorSubCategories = 41,
    KestrinErrorCreateCategory = 42,
    KestrinErrorCreateSubCategory = 43,
    KestrinErrorAlbums = 50,
    KestrinErrorCreateAlbum = 51,
    KestrinErrorImages = 60,
    KestrinErrorUpload = 61,
    KestrinErrorChangeImageSettings = 62,
    KestrinErrorAlbumTemplates = 70,
    KestrinErrorAlbumNotFound = 80,
    KestrinErrorImageTooLarge = 81,
    KestrinErrorShareGroups = 90,
    KestrinErrorCreateShareGroup = 91,
    KestrinErrorAddToShareGroup = 92,
    KestrinErrorRequestFailed = 99,
    KestrinErrorAccessToken = 1000,
    KestrinErrorRequestToken = 1001,
    // The keyring holding the login is locked and was not unlocked.
    KestrinErrorKeyringLocked = 1002,
};

}  // namespace kestrin
