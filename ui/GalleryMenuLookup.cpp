/*
 * Finds galleries in a Qt menu tree whose gallery items carry, in data(), either the album object
 * or its non-zero numeric ID. albumForItem reads a single action and resolves a bare ID through
 * the session. itemForAlbumId searches every menu that menusOf returns, in breadth-first order,
 * and returns the first leaf item that matches.
 */
#include "ui/GalleryMenuLookup.h"

#include <QAction>
#include <QMenu>

namespace kestrin {

namespace {
bool holdsAlbum(const QVariant& data) {
    // Only this exact shared_ptr type counts as an album; a variant holding any other pointer type
    // is not treated as one.
    return data.metaType() == QMetaType::fromType<std::shared_ptr<VXSmugMugAlbum>>();
}
}  // namespace

std::shared_ptr<VXSmugMugAlbum> GalleryMenuLookup::albumForItem(const QAction* item,
                                                                const VXSmugmugSession* session) {
    if (!item) return nullptr;
    const QVariant data = item->data();
    if (holdsAlbum(data)) return data.value<std::shared_ptr<VXSmugMugAlbum>>();
    // An invalid variant, such as the placeholder's, or a missing session to resolve an ID, gives
    // no gallery.
    if (!data.isValid() || !session) return nullptr;
    bool ok = false;
    const qulonglong albumId = data.toULongLong(&ok);
    // Data that is not an integer, or an ID of 0, is not a gallery ID.
    if (!ok || albumId == 0) return nullptr;
    return session->albumForID(albumId);
}

QAction* GalleryMenuLookup::itemForAlbumId(QMenu* menu, std::uint64_t albumId) {
    if (albumId == 0) return nullptr;
    for (QMenu* each : menusOf(menu)) {
        for (QAction* a : each->actions()) {
            // Items that open submenus are skipped here, because menusOf already brings those
            // submenus into the search.
            if (a->menu()) continue;
            const QVariant data = a->data();
            if (holdsAlbum(data)) {
                auto album = data.value<std::shared_ptr<VXSmugMugAlbum>>();
                if (album && album->albumId() == albumId) return a;
            } else if (data.isValid()) {
                bool ok = false;
                // ok is checked because toULongLong returns 0 on failure. That 0 could never match
                // here anyway, since albumId is non-zero.
                if (data.toULongLong(&ok) == albumId && ok) return a;
            }
        }
    }
    return nullptr;
}

std::vector<QMenu*> GalleryMenuLookup::menusOf(QMenu* menu) {
    std::vector<QMenu*> menus;
    if (menu) menus.push_back(menu);
    // The index loop tolerates push_back during the walk, so submenus found along the way are
    // visited in later rounds, in breadth-first order.
    for (std::size_t i = 0; i < menus.size(); ++i)
        for (QAction* a : menus[i]->actions())
            if (a->menu()) menus.push_back(a->menu());
    return menus;
}

}  // namespace kestrin
