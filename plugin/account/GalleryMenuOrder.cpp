// SPDX-License-Identifier: GPL-3.0-or-later
#include "plugin/account/GalleryMenuOrder.h"

#include <algorithm>
#include <cctype>

namespace kestrin {

namespace {

// Case-insensitive for ASCII letters, then by bytes: "apple" < "Banana" < "cherry".
bool caseInsensitiveLess(const std::string& a, const std::string& b) {
    // Takes unsigned char, so bytes above 127 reach std::tolower as non-negative values.
    const auto folded = [](unsigned char c) { return std::tolower(c); };
    const bool less =
        std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                     [&](char x, char y) { return folded(x) < folded(y); });
    const bool greater =
        std::lexicographical_compare(b.begin(), b.end(), a.begin(), a.end(),
                                     [&](char x, char y) { return folded(x) < folded(y); });
    // Names equal apart from case fall back to byte order, so their order is fixed: "Apple" before
    // "apple", because 'A' < 'a'.
    return less || (!greater && a < b);
}

AlbumList byTitle(AlbumList albums) {
    // Byte order, so case-sensitive, unlike the category sort. The sort is stable, so equal titles
    // keep the session's order; a missing title sorts as "", first.
    std::stable_sort(albums.begin(), albums.end(), [](const auto& a, const auto& b) {
        return a->title().value_or(std::string()) < b->title().value_or(std::string());
    });
    return albums;
}

}  // namespace

AlbumList GalleryMenuOrder::ordered(const VXSmugmugSession& session, bool asList) {
    AlbumList all;
    if (auto albums = session.albums())
        for (const auto& album : *albums)
            if (album) all.push_back(album);
    // List mode ignores categories entirely.
    if (asList) return byTitle(std::move(all));

    AlbumList ordered;
    // Keyed by category name, then by subcategory name, with GALLERY_LIST holding the galleries
    // placed directly in the category; the loops below read it that way.
    auto groups = session.albumGroups();
    std::vector<std::string> categories;
    for (const auto& entry : *groups) categories.push_back(entry.first);
    std::stable_sort(categories.begin(), categories.end(), caseInsensitiveLess);
    for (const auto& category : categories) {
        const auto& group = groups->at(category);
        if (auto direct = group.find(GALLERY_LIST); direct != group.end())
            for (const auto& album : byTitle(direct->second)) ordered.push_back(album);
        std::vector<std::string> subNames;
        for (const auto& entry : group)
            if (entry.first != GALLERY_LIST) subNames.push_back(entry.first);
        std::stable_sort(subNames.begin(), subNames.end(), caseInsensitiveLess);
        for (const auto& subName : subNames)
            for (const auto& album : byTitle(group.at(subName))) ordered.push_back(album);
    }
    AlbumList unfiled;
    // Taken from the full list and placed after every category's galleries.
    for (const auto& album : all)
        if (!album->category()) unfiled.push_back(album);
    for (const auto& album : byTitle(std::move(unfiled))) ordered.push_back(album);
    return ordered;
}

}  // namespace kestrin
