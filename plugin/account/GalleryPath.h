#pragma once

#include "api/VXSmugMugAlbum.h"

#include <string>
#include <vector>

namespace kestrin {

// A gallery named by where it sits in the account, as VXSmugMugAlbum::fullTitle writes it:
// "Category > Subcategory > Title", "Category > Title", or "Title".
class GalleryPath {
  public:
    // "Travel > Europe > Paris 2024" => {"Travel", "Europe", "Paris 2024"}; blanks around each
    // part are dropped. Empty when a part is empty or there are more than three.
    static std::vector<std::string> parse(const std::string& text);
    static std::vector<std::string> partsOf(const VXSmugMugAlbum& album);
    static bool matches(const VXSmugMugAlbum& album, const std::vector<std::string>& parts);
};

}  // namespace kestrin
