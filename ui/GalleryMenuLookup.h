#pragma once

#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugmugSession.h"

#include <cstdint>
#include <memory>
#include <vector>

class QAction;
class QMenu;

namespace kestrin {

// Finds galleries in a gallery menu as the menu builder fills it: a gallery item's data() holds
// the gallery (std::shared_ptr<VXSmugMugAlbum>) or its albumId (an integer the session knows);
// other items (the "Select Gallery" placeholder, categories) hold neither.
class GalleryMenuLookup {
  public:
    // The gallery of an item, or nullptr; an albumId is looked up in `session` (may be nullptr).
    static std::shared_ptr<VXSmugMugAlbum> albumForItem(const QAction* item,
                                                        const VXSmugmugSession* session);
    // The gallery's item, searched through the submenus; nullptr if none.
    static QAction* itemForAlbumId(QMenu* menu, std::uint64_t albumId);
    // The menu and its submenus, breadth first; empty without a menu.
    static std::vector<QMenu*> menusOf(QMenu* menu);
};

}  // namespace kestrin
