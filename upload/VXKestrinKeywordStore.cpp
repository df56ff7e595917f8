#include "upload/VXKestrinKeywordStore.h"

#include "platform/Paths.h"
#include "platform/PropertyList.h"

#include <algorithm>
#include <filesystem>

namespace kestrin {

namespace {

constexpr const char* kFolderName = "Kestrin";
constexpr const char* kFileName = "Kestrin.keywords";

std::mutex sharedMutex;
std::shared_ptr<VXKestrinKeywordStore>& sharedSlot() {
    static std::shared_ptr<VXKestrinKeywordStore> shared;
    return shared;
}

}  // namespace

std::shared_ptr<VXKestrinKeywordStore> VXKestrinKeywordStore::sharedKeywordStore() {
    std::lock_guard lock(sharedMutex);
    auto& shared = sharedSlot();
    if (!shared) shared = std::make_shared<VXKestrinKeywordStore>();
    return shared;
}

void VXKestrinKeywordStore::cleanup() {
    std::lock_guard lock(sharedMutex);
    sharedSlot().reset();
}

void VXKestrinKeywordStore::addKeyword(const std::string& keyword) {
    L4_DEBUG("addKeyword %@", keyword);
    std::lock_guard lock(lock_);
    keywords_.insert(keyword);
}

void VXKestrinKeywordStore::addKeywords(const std::vector<std::string>& keywords) {
    L4_DEBUG("addKeywords %@", Value(keywords));
    std::lock_guard lock(lock_);
    keywords_.insert(keywords.begin(), keywords.end());
}

void VXKestrinKeywordStore::removeKeyword(const std::string& keyword) {
    L4_DEBUG("removeKeyword %@", keyword);
    std::lock_guard lock(lock_);
    keywords_.erase(keyword);
}

std::vector<std::string> VXKestrinKeywordStore::keywords() const {
    std::lock_guard lock(lock_);
    return std::vector<std::string>(keywords_.begin(), keywords_.end());
}

std::optional<std::string> VXKestrinKeywordStore::keywordsFileName() {
    std::filesystem::path folder = Paths::applicationSupport(kFolderName);
    if (folder.empty()) return std::nullopt;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    return (folder / kFileName).string();
}

void VXKestrinKeywordStore::loadKeywords() {
    auto file = keywordsFileName();
    L4_DEBUG("loadKeywords %@", file);
    if (!file) return;
    std::optional<KError> error;
    auto list = PropertyList::readFile(*file, &error);
    if (!list || !list->is_array()) {
        if (list || (error && error->code != PropertyList::FileNotFound))
            L4_WARN("Keywords not loaded from %@: %@", *file,
                    list ? std::string("its root is not a list") : error->localizedDescription());
        return;
    }
    std::lock_guard lock(lock_);
    keywords_.reserve(keywords_.size() + list->size());
    for (auto& entry : *list)
        if (entry.is_string()) keywords_.insert(std::move(entry.get_ref<std::string&>()));
}

bool VXKestrinKeywordStore::saveKeywords() {
    try {
        auto file = keywordsFileName();
        L4_DEBUG("saveKeywords %@", file);
        if (!file) return false;
        std::vector<std::string> snapshot = keywords();
        // Sorted, so that the file changes only where the vocabulary does.
        std::sort(snapshot.begin(), snapshot.end());
        Value list(std::move(snapshot));
        std::optional<KError> error;
        if (PropertyList::writeFile(*file, list, &error)) return true;
        if (!error || error->code != PropertyList::Unrepresentable) return false;

        // Leave out what XML cannot carry rather than lose the whole file.
        Value kept = Value::array();
        Value dropped = Value::array();
        for (auto& keyword : list) {
            (PropertyList::isRepresentable(Value::array({keyword})) ? kept : dropped)
                .push_back(std::move(keyword));
        }
        L4_WARN("Keywords left out of %@, a property list cannot carry them: %@", *file, dropped);
        return PropertyList::writeFile(*file, kept);
    } catch (const std::exception& e) {
        L4_WARN_EXCEPTION(&e, "Exception saving keywords");
        return false;
    }
}

}  // namespace kestrin
