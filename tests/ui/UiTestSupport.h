#pragma once

// Shared by the image view tests and the screenshot tool: the shared Qt application (see
// support/QtTestSupport.h), scratch settings folders, and a session with a few galleries in its
// cache.

#include "api/VXSmugMugAlbum.h"
#include "api/VXSmugMugCategory.h"
#include "api/VXSmugMugSubCategory.h"
#include "api/VXSmugmugSession.h"
#include "settings/PreferenceKeys.h"
#include "settings/VXKestrinPreferences.h"
#include "support/QtTestSupport.h"
#include "upload/VXKestrinKeywordStore.h"

#include <stdlib.h>

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace uitest {

// The process's one application, on the offscreen platform whatever the environment says.
inline QApplication& application(const char* name) {
    return kestrin::test::QtTestApplication::start(name);
}

inline void releaseApplication() {
    kestrin::test::QtTestApplication::stop();
}

// Settings and the keyword file in a folder of their own, removed at the end.
class ScratchHome {
  public:
    ScratchHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "kestrin-ui-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        kestrin::VXKestrinPreferences::cleanup();
        kestrin::VXKestrinKeywordStore::cleanup();
    }
    ~ScratchHome() {
        kestrin::VXKestrinPreferences::cleanup();
        kestrin::VXKestrinKeywordStore::cleanup();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    ScratchHome(const ScratchHome&) = delete;
    ScratchHome& operator=(const ScratchHome&) = delete;

  private:
    std::filesystem::path root_;
};

// Galleries: Family > 2010 > Wedding (100), Family > Portraits (400), Travel > Iceland (200),
// Travel > Reykjavik (300).
struct Galleries {
    std::shared_ptr<kestrin::VXSmugMugAlbum> wedding, portraits, iceland, reykjavik;
};

inline Galleries addGalleries(kestrin::VXSmugmugSession& session) {
    using namespace kestrin;
    auto family = std::make_shared<VXSmugMugCategory>("Family", 1);
    auto travel = std::make_shared<VXSmugMugCategory>("Travel", 3);
    auto y2010 = std::make_shared<VXSmugMugSubCategory>(
        Value{{"id", 2}, {"Name", "2010"}, {"Category", {{"id", 1}}}});
    auto gallery = [](uint64_t id, const char* title, std::shared_ptr<VXSmugMugCategory> c,
                      std::shared_ptr<VXSmugMugSubCategory> s = nullptr) {
        auto album = std::make_shared<VXSmugMugAlbum>(std::string(title), std::string("k"), id);
        album->setCategoryId(c->categoryId());
        album->setCategory(std::move(c));
        if (s) {
            album->setSubCategoryId(s->subCategoryId());
            album->setSubCategory(std::move(s));
        }
        return album;
    };
    Galleries g{gallery(100, "Wedding", family, y2010), gallery(400, "Portraits", family),
                gallery(200, "Iceland", travel), gallery(300, "Reykjavik", travel)};
    session.setCategories({family, travel});
    session.setAlbums(AlbumList{g.wedding, g.portraits, g.iceland, g.reykjavik});
    return g;
}

// A session for the account remembered in the preferences ("Ann"), one of `accounts` accounts.
inline std::shared_ptr<kestrin::VXSmugmugSession> sessionFromPreferences(int accounts = 1) {
    using namespace kestrin;
    auto prefs = VXKestrinPreferences::sharedDefaults();
    prefs->setObject(Value("Ann"), prefs::kUserName);
    const char* names[] = {"Ann", "Bob", "Cy"};
    for (int i = 0; i < accounts && i < 3; ++i)
        prefs->setAccountDetails(VXKestrinAccountPreferences(), names[i]);
    return VXSmugmugSession::create();
}

// The gallery menu as the export controller builds it: "Select Gallery", then one submenu per
// category (and subcategory) whose items carry their gallery.
inline void fillGalleryMenu(QMenu& menu, const kestrin::VXSmugmugSession& session) {
    menu.clear();
    menu.addAction(QStringLiteral("Select Gallery"));
    for (const auto& [category, group] : *session.albumGroups()) {
        QMenu* sub = menu.addMenu(QString::fromStdString(category));
        for (const auto& [name, albums] : group) {
            QMenu* target = sub;
            if (name != kestrin::GALLERY_LIST) target = sub->addMenu(QString::fromStdString(name));
            for (const auto& album : albums) {
                QAction* item = target->addAction(QString::fromStdString(*album->title()));
                item->setData(QVariant::fromValue(album));
            }
        }
    }
}

}  // namespace uitest
