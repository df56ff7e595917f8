/*
 * Turns gallery and account data into Qt menus on pop-up buttons. fillGalleryPopUp clears the
 * button and hands its menu to fillGalleryMenu. That empties the menu, deletes old submenus and
 * picks fillHierarchy or fillList by form; both sort with the helpers below and add galleries
 * through addGallery. addGallery tags each item with its albumId, which showGallery later matches
 * against. fillAccountPopUp builds the account list separately and wires its items to callbacks
 * tied to a receiver's lifetime.
 */
#include "plugin/MenuBuilder.h"

#include "api/VXSmugMugCategory.h"
#include "api/VXSmugMugSubCategory.h"
#include "logging/Log.h"
#include "platform/Localization.h"
#include "plugin/VXPopUpButton.h"

#include <QAction>
#include <QCollator>
#include <QMenu>

#include <algorithm>

namespace kestrin {

namespace {

// Localised, case-insensitive order of category and subcategory names.
bool localizedCaseInsensitiveLess(const std::string& a, const std::string& b) {
    // Built once per thread on first call and reused; thread_local gives each calling thread its
    // own collator.
    static thread_local QCollator collator = [] {
        QCollator c;
        c.setCaseSensitivity(Qt::CaseInsensitive);
        return c;
    }();
    // compare() below zero turns the three-way result into the strict ordering std::stable_sort
    // needs; ignoring case puts "birds" between "Animals" and "Cars".
    return collator.compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
}

// Plain (case-sensitive) order of gallery titles.
AlbumList byTitle(AlbumList albums) {
    // The stable sort keeps galleries with equal titles in their incoming order. A missing title
    // sorts as the empty string, ahead of any titled gallery. The byte-wise comparison puts "Zoo"
    // before "apple".
    std::stable_sort(albums.begin(), albums.end(), [](const auto& a, const auto& b) {
        return a->title().value_or(std::string()) < b->title().value_or(std::string());
    });
    // The sorted copy is returned; the parameter is taken by value, so the caller's list keeps its
    // order.
    return albums;
}

// Debug text only, shaped like "{cat = {name = 3; }; }" with each group's album count, in whatever
// order the container iterates.
std::string groupsDescription(const VXSmugmugSession::AlbumGroups& groups) {
    std::string text = "{";
    for (const auto& [category, group] : groups) {
        text += category + " = {";
        for (const auto& [name, albums] : group)
            text += name + " = " + std::to_string(albums.size()) + "; ";
        text += "}; ";
    }
    return text + "}";
}

void addGallery(QMenu* into, const std::shared_ptr<VXSmugMugAlbum>& album,
                const MenuBuilder::ItemAction& action) {
    auto* item = into->addAction(QString::fromStdString(album->title().value_or(std::string())));
    // The albumId goes into the "tag" property so showGallery can match items by id; the whole
    // album rides in data() for albumChanged to read back.
    item->setProperty(MenuBuilder::kTagProperty, QVariant::fromValue<qulonglong>(album->albumId()));
    item->setData(QVariant::fromValue(album));
    // Checkable so the chosen gallery can show as checked.
    item->setCheckable(true);
    // The item itself is the connection's context, so the connection ends when the item is
    // destroyed; an empty action leaves the item unconnected.
    if (action) QObject::connect(item, &QAction::triggered, item, [item, action] { action(item); });
}

}  // namespace

void MenuBuilder::fillHierarchy(QMenu* menu, const VXSmugmugSession::AlbumGroups& groups,
                                const ItemAction& action) {
    L4_DEBUG("Build popup (hierarchy) : %@", groupsDescription(groups));
    // The first entry is the localised placeholder, not a gallery: it carries no tag or data, and
    // showGallery renames it in hierarchy form.
    menu->addAction(localized(kSelectGallery).c_str());
    std::vector<std::string> categories;
    for (const auto& entry : groups) categories.push_back(entry.first);
    // Category names are copied out and sorted case-insensitively, so "birds" sits between
    // "Animals" and "Cars".
    std::stable_sort(categories.begin(), categories.end(), localizedCaseInsensitiveLess);
    for (const auto& category : categories) {
        // at() finds every name here, since each one was taken from groups itself.
        const auto& group = groups.at(category);
        // Parented to the top menu, so fillGalleryMenu's sweep of direct child menus deletes it,
        // and its subcategory menus with it.
        auto* submenu = new QMenu(QString::fromStdString(category), menu);
        // Separators stay as added instead of being collapsed by Qt.
        submenu->setSeparatorsCollapsible(false);
        menu->addMenu(submenu);
        // Galleries filed directly under the category (the GALLERY_LIST key) come first, ahead of
        // the subcategory submenus.
        if (auto direct = group.find(GALLERY_LIST); direct != group.end()) {
            L4_DEBUG("Generating galleries for category %@", category);
            const AlbumList albums = byTitle(direct->second);
            for (const auto& album : albums) addGallery(submenu, album, action);
            // The separator appears only when there were direct galleries and at least one more
            // key follows. group.size() >= 2 counts GALLERY_LIST itself plus one subcategory.
            if (!albums.empty() && group.size() >= 2) submenu->addSeparator();
        }
        std::vector<std::string> subNames;
        // Every key other than GALLERY_LIST is a subcategory name.
        for (const auto& entry : group)
            if (entry.first != GALLERY_LIST) subNames.push_back(entry.first);
        std::stable_sort(subNames.begin(), subNames.end(), localizedCaseInsensitiveLess);
        for (const auto& subName : subNames) {
            L4_DEBUG("Generating galleries for subcategory %@", subName);
            auto* subSubmenu = new QMenu(QString::fromStdString(subName), submenu);
            submenu->addMenu(subSubmenu);
            for (const auto& album : byTitle(group.at(subName)))
                addGallery(subSubmenu, album, action);
        }
    }
}

void MenuBuilder::fillList(QMenu* menu, const AlbumList* albums, const ItemAction& action) {
    // A null list leaves the menu empty: the list form has no placeholder item.
    if (albums) {
        L4_DEBUG("Build popup (list) : %@", std::to_string(albums->size()) + " galleries");
        for (const auto& album : byTitle(*albums)) addGallery(menu, album, action);
    }
    L4_DEBUG("Build popup (list) : %@",
             albums ? std::to_string(albums->size()) + " galleries" : std::string("(null)"));
}

void MenuBuilder::fillGalleryMenu(QMenu* menu, GalleryForm form,
                                  const VXSmugmugSession::AlbumGroups& groups,
                                  const AlbumList* albums, const ItemAction& action) {
    if (!menu) return;
    // clear() drops the actions. The QMenu children made for submenus by earlier fills are deleted
    // below so they do not pile up on each rebuild.
    menu->clear();
    menu->setSeparatorsCollapsible(false);
    // Only direct children are deleted; nested subcategory menus go with their parent submenu.
    for (QMenu* sub : menu->findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) delete sub;
    if (form == GalleryForm::Hierarchy)
        fillHierarchy(menu, groups, action);
    else
        fillList(menu, albums, action);
}

void MenuBuilder::fillGalleryPopUp(VXPopUpButton* button, GalleryForm form,
                                   const VXSmugmugSession::AlbumGroups& groups,
                                   const AlbumList* albums, const ItemAction& action) {
    if (!button) return;
    // The button's items are removed first and then its menu is refilled. Synchronizing afterwards
    // makes the title follow the first item, e.g. the placeholder in hierarchy form.
    button->removeAllItems();
    fillGalleryMenu(button->popUpMenu(), form, groups, albums, action);
    button->synchronizeTitleAndSelectedItem();
}

void MenuBuilder::showGallery(VXPopUpButton* button, GalleryForm form,
                              const VXSmugMugAlbum& album) {
    if (!button) return;
    const QString title = QString::fromStdString(album.fullTitle());
    // In list form the item whose tag equals the albumId is selected. With no match, selectItem
    // gets nullptr; with repeated ids the last match wins.
    if (form == GalleryForm::List) {
        QAction* chosen = nullptr;
        for (QAction* item : button->popUpMenu()->actions())
            if (item->property(kTagProperty).toULongLong() == album.albumId()) chosen = item;
        button->selectItem(chosen);
    } else if (QAction* first = button->itemAtIndex(0)) {
        first->setText(title);
        button->selectItem(first);
    }
    // The button text shows the full title in both forms.
    button->setText(title);
}

void MenuBuilder::fillAccountPopUp(VXPopUpButton* button, const std::vector<std::string>& names,
                                   const std::optional<std::string>& current, QObject* receiver,
                                   const ItemAction& choose, const std::function<void()>& manage,
                                   bool canManage) {
    if (!button) return;
    // Disabled while rebuilding; re-enabled at the end only when there is at least one account
    // name.
    button->setEnabled(false);
    button->removeAllItems();
    QMenu* menu = button->popUpMenu();
    QAction* selected = nullptr;
    for (const auto& name : names) {
        auto* item = menu->addAction(QString::fromStdString(name));
        item->setCheckable(true);
        // `receiver` is the connection's context, so these callbacks stop once it is destroyed.
        QObject::connect(item, &QAction::triggered, receiver, [item, choose] { choose(item); });
        // With duplicate names, the last matching item is the one selected.
        if (current && *current == name) selected = item;
    }
    menu->addSeparator();
    // Added even with no accounts, so the menu always ends with the separator and this item.
    auto* manageItem = menu->addAction(localized(kManageAccounts).c_str());
    QObject::connect(manageItem, &QAction::triggered, receiver, [manage] { manage(); });
    manageItem->setEnabled(canManage);
    // Without a match for `current`, or with none given, the button only synchronizes its title
    // with the menu.
    if (selected)
        button->selectItem(selected);
    else
        button->synchronizeTitleAndSelectedItem();
    button->setEnabled(!names.empty());
}

}  // namespace kestrin
