#pragma once

#include <string>
#include <string_view>

namespace kestrin {

// Which image texts make up a caption or a title, and the item list that stores the choice
// ("KestrinCaptionItems", "KestrinTitleItemsKey"): key paths into the image's properties joined
// by commas, always in the order headline, caption, version name.
//   {headline, versionName}  => "kExportKeyIPTCProperties.Headline,kExportKeyVersionName"
//   {}                       => ""
struct CaptionItemList {
    static constexpr const char* kHeadline = "kExportKeyIPTCProperties.Headline";
    static constexpr const char* kCaption = "kExportKeyIPTCProperties.Caption/Abstract";
    static constexpr const char* kVersionName = "kExportKeyVersionName";

    bool headline = false;
    bool caption = false;
    bool versionName = false;

    // The items named in a stored list; entries that name none of the three are ignored.
    static CaptionItemList fromString(std::string_view list);
    // One of the three key paths.
    static bool isItem(std::string_view entry);

    std::string toString() const;

    bool operator==(const CaptionItemList&) const = default;
};

}  // namespace kestrin
