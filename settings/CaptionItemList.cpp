/*
 * Reads and writes the comma-joined item lists of CaptionItemList, matching each entry exactly
 * against the three key paths.
 */
#include "settings/CaptionItemList.h"

namespace kestrin {

bool CaptionItemList::isItem(std::string_view entry) {
    return entry == kHeadline || entry == kCaption || entry == kVersionName;
}

CaptionItemList CaptionItemList::fromString(std::string_view list) {
    CaptionItemList items;
    size_t start = 0;
    // Using <= visits the entry after a trailing comma; "" gives one empty entry, so no item.
    // Entries are not trimmed: " kExportKeyVersionName" matches nothing.
    while (start <= list.size()) {
        size_t end = list.find(',', start);
        if (end == std::string_view::npos) end = list.size();
        const std::string_view entry = list.substr(start, end - start);
        if (entry == kHeadline) items.headline = true;
        if (entry == kCaption) items.caption = true;
        if (entry == kVersionName) items.versionName = true;
        start = end + 1;
    }
    return items;
}

std::string CaptionItemList::toString() const {
    std::string list;
    // The output order is fixed, whatever order the list was read in.
    for (auto [on, item] : {std::pair{headline, kHeadline}, std::pair{caption, kCaption},
                            std::pair{versionName, kVersionName}}) {
        if (!on) continue;
        if (!list.empty()) list += ',';
        list += item;
    }
    return list;
}

}  // namespace kestrin
