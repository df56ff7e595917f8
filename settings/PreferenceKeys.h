#pragma once

// The keys of the plug-in's preference domain; exact, case-sensitive strings that stored files
// rely on.

namespace kestrin::prefs {

inline constexpr const char* kAutoLogin = "KestrinAutoLogin";
inline constexpr const char* kStorePassword = "KestrinStorePassword";
inline constexpr const char* kAddSmugMugID = "KestrinAddSmugMugID";
inline constexpr const char* kAddSmugMugURL = "KestrinAddSmugMugURL";
inline constexpr const char* kReplaceExisting = "KestrinReplaceExisting";
inline constexpr const char* kAddSmugMugAlbum = "KestrinAddSmugMugAlbum";
inline constexpr const char* kOpenSmugMugAfterExport = "KestrinOpenSmugMugAfterExport";
inline constexpr const char* kAutoCreateAlbums = "KestrinAutoCreateAlbumsKey";
inline constexpr const char* kShowGalleriesAsList = "KestrinShowGalleriesAsList";
inline constexpr const char* kSetLatLongOnExport = "KestrinSetLatLongOnExport";
inline constexpr const char* kResizeLargeImages = "KestrinResizeLargeImages";
inline constexpr const char* kWantBetas = "KestrinWantBetas";
inline constexpr const char* kCheckForUpdates = "KestrinCheckForUpdates";
inline constexpr const char* kErrorsOnly = "KestrinErrorsOnlyKey";
inline constexpr const char* kReplaceMethod = "KestrinReplaceMethod";
inline constexpr const char* kCaptionItems = "KestrinCaptionItems";
inline constexpr const char* kTitleItems = "KestrinTitleItemsKey";
inline constexpr const char* kLastGalleryID = "KestrinLastGalleryID";
inline constexpr const char* kLastThemeID = "KestrinLastThemeID";
inline constexpr const char* kLastTemplateID = "KestrinLastTemplateID";
inline constexpr const char* kLastCategoryID = "KestrinLastCategoryID";
inline constexpr const char* kLastSubCategoryID = "KestrinLastSubCategoryID";
inline constexpr const char* kLastSharegroupID = "KestrinLastSharegroupIDKey";
inline constexpr const char* kAutoCreateCategory = "KestrinAutoCreateCategoryKey";
inline constexpr const char* kFilenameFormat = "KestrinFilenameFormat";
inline constexpr const char* kExcludedKeywords = "KestrinExcludedKeywords";
inline constexpr const char* kIncludedKeywords = "KestrinIncludedKeywords";
inline constexpr const char* kLastSkipVersion = "KestrinLastSkipVersion";
inline constexpr const char* kMaxCompressionFactor = "KestrinMaxCompressionFactor";
inline constexpr const char* kConnectionKey = "KestrinConnectionKey";
inline constexpr const char* kUserName = "KestrinSmugMugUserName";
inline constexpr const char* kAccountList = "KestrinAccountListKey";
inline constexpr const char* kDefaultAccount = "KestrinDefaultAccountKey";
inline constexpr const char* kFixedTmpFileName = "KestrinFixedTmpFileNameKey";
// Adopt a copy the gallery already holds (same MD5) instead of sending an image without a
// recorded upload again; on unless set false.
inline constexpr const char* kAdoptCopiesOnline = "KestrinAdoptCopiesOnline";
// Most kilobytes per second an upload sends; 0 or absent for no limit.
inline constexpr const char* kUploadSpeedLimit = "KestrinUploadSpeedLimit";

// Values of kReplaceMethod.
inline constexpr unsigned kReplaceReupload = 0;           // upload again in place of the old one
inline constexpr unsigned kReplaceReuploadAndUpdate = 1;  // upload again, then caption, keywords
inline constexpr unsigned kReplaceUpdateOnly = 2;         // caption and keywords only

// The caption and title item lists written at first run.
inline constexpr const char* kDefaultCaptionItems = "kExportKeyVersionName";
inline constexpr const char* kDefaultTitleItems = "kExportKeyIPTCProperties.Headline";

}  // namespace kestrin::prefs
