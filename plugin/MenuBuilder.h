#pragma once

#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugmugSession.h"
#include "logging/Log.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QMenu;
class QObject;

namespace kestrin {

class VXPopUpButton;

// Fills the settings view's pop-up menus from plain data: the account's galleries (also into the
// image view's gallery menu) and the remembered accounts. Knows menus and records, not the
// controller that reacts to the choices.
class MenuBuilder {
  public:
    L4_LOGGABLE_ROOT(MenuBuilder)

    // What an item does when chosen.
    using ItemAction = std::function<void(QAction* item)>;
    enum class GalleryForm { Hierarchy, List };

    static constexpr const char* kSelectGallery = "Select Gallery";
    static constexpr const char* kManageAccounts = "Manage Accounts..";
    // Property of a gallery item holding the gallery's albumId (its tag).
    static constexpr const char* kTagProperty = "tag";

    // Hierarchy: "Select Gallery", then one submenu per category (localised, case-insensitive
    // order) holding its own galleries, a separator where subcategories follow, and a submenu per
    // subcategory. List: every gallery of `albums` (may be nullptr), nothing else. Galleries go
    // by title, case-sensitive. Each gallery item carries its gallery and runs `action` (may be
    // empty) when chosen.
    static void fillGalleryMenu(QMenu* menu, GalleryForm form,
                                const VXSmugmugSession::AlbumGroups& groups,
                                const AlbumList* albums, const ItemAction& action);
    // The same into the button's menu; the button then shows its first item.
    static void fillGalleryPopUp(VXPopUpButton* button, GalleryForm form,
                                 const VXSmugmugSession::AlbumGroups& groups,
                                 const AlbumList* albums, const ItemAction& action);
    // Shows `album` as the button's choice by its full title. The list form has no placeholder:
    // the gallery's own item is marked rather than another gallery's item renamed.
    static void showGallery(VXPopUpButton* button, GalleryForm form, const VXSmugMugAlbum& album);

    // The accounts in the given order with `current` selected, a separator and "Manage
    // Accounts.." (enabled as `canManage`). The button is enabled only when there are accounts.
    // The items call `choose` and `manage` while `receiver` lives.
    static void fillAccountPopUp(VXPopUpButton* button, const std::vector<std::string>& names,
                                 const std::optional<std::string>& current, QObject* receiver,
                                 const ItemAction& choose, const std::function<void()>& manage,
                                 bool canManage);

  private:
    static void fillHierarchy(QMenu* menu, const VXSmugmugSession::AlbumGroups& groups,
                              const ItemAction& action);
    static void fillList(QMenu* menu, const AlbumList* albums, const ItemAction& action);
};

}  // namespace kestrin
