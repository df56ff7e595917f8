/*
 * Turns a gallery's place in the account into its text path and back. parse splits typed text at
 * '>' into at most three trimmed parts. partsOf builds the same parts from an album's category,
 * subcategory and title. matches compares the two exactly and case-sensitively, so a parse result
 * is meant to be tested against each album in turn.
 */
#include "plugin/account/GalleryPath.h"

#include "api/VXSmugMugCategory.h"
#include "api/VXSmugMugSubCategory.h"

namespace kestrin {

namespace {

std::string trimmed(const std::string& text) {
    // Line breaks count as blanks, so text pasted with a line ending still parses.
    const char* blanks = " \t\r\n";
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

}  // namespace

std::vector<std::string> GalleryPath::parse(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t mark = text.find('>', start);
        std::string part = trimmed(
            text.substr(start, mark == std::string::npos ? std::string::npos : mark - start));
        // One empty part empties the whole result: "", "Travel >" and "Travel >> Paris" all give
        // {}.
        if (part.empty()) return {};
        parts.push_back(part);
        if (mark == std::string::npos) break;
        start = mark + 1;
    }
    // "A > B > C > D" gives {}, since no gallery path has four parts.
    if (parts.size() > 3) return {};
    return parts;
}

std::vector<std::string> GalleryPath::partsOf(const VXSmugMugAlbum& album) {
    std::vector<std::string> parts;
    // A subcategory is included only under a category.
    if (album.category()) {
        parts.push_back(album.category()->name());
        if (album.subCategory()) parts.push_back(album.subCategory()->name());
    }
    // A missing title becomes an empty part. parse never yields an empty part, so such an album
    // never matches typed text.
    parts.push_back(album.title().value_or(std::string()));
    return parts;
}

bool GalleryPath::matches(const VXSmugMugAlbum& album, const std::vector<std::string>& parts) {
    // An empty list, the result of a failed parse, matches no album.
    return !parts.empty() && partsOf(album) == parts;
}

}  // namespace kestrin
