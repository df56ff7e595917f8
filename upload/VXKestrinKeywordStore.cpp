/*
 * Keeps the keyword vocabulary as a process-wide shared set guarded by lock_, and moves it to and
 * from one property-list file. loadKeywords merges the file into memory. Depending on how the read
 * fails, it ignores the file, records its path in unreplaceable_, or has setDamagedFileAside move
 * it away. saveKeywords refuses a path recorded in unreplaceable_ and otherwise writes a sorted
 * snapshot, so a file that a load could not read is never overwritten by a later save.
 */
#include "upload/VXKestrinKeywordStore.h"

#include "platform/FileIo.h"
#include "platform/FileNotices.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"

#include <algorithm>
#include <filesystem>

namespace kestrin {

namespace {

constexpr const char* kFolderName = "Kestrin";
constexpr const char* kFileName = "Kestrin.keywords";

// Guards only the shared slot; the keyword set of each store has its own lock_.
std::mutex sharedMutex;
std::shared_ptr<VXKestrinKeywordStore>& sharedSlot() {
    static std::shared_ptr<VXKestrinKeywordStore> shared;
    return shared;
}

}  // namespace

// Creates the store lazily under sharedMutex, so two first callers on different threads get the
// same instance; it holds nothing until keywords are added or loadKeywords runs.
std::shared_ptr<VXKestrinKeywordStore> VXKestrinKeywordStore::sharedKeywordStore() {
    std::lock_guard lock(sharedMutex);
    auto& shared = sharedSlot();
    if (!shared) shared = std::make_shared<VXKestrinKeywordStore>();
    return shared;
}

// Only drops the slot's reference: a caller still holding the old store keeps using it, unshared,
// and nothing is saved here.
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
    // Duplicates, within the vector or with what is already held, collapse into one entry.
    keywords_.insert(keywords.begin(), keywords.end());
}

void VXKestrinKeywordStore::removeKeyword(const std::string& keyword) {
    L4_DEBUG("removeKeyword %@", keyword);
    std::lock_guard lock(lock_);
    keywords_.erase(keyword);
}

std::vector<std::string> VXKestrinKeywordStore::keywords() const {
    std::lock_guard lock(lock_);
    // Copies under the lock so callers iterate without holding it; the order is the hash set's.
    return std::vector<std::string>(keywords_.begin(), keywords_.end());
}

// Returns no path only when no application-support folder is known; a folder that cannot be
// created is not reported here (the error is discarded) and shows up as a failed read or write.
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
    // A missing file means there is nothing to add and nothing to protect.
    if (!list && error && error->code == PropertyList::FileNotFound) return;
    if (!list && error && error->code == PropertyList::ReadFailed) {
        // Unreadable is not damaged: leave the file alone, and never replace what was not read.
        L4_WARN("Keywords not loaded from %@: %@; they will not be saved", *file,
                error->localizedDescription());
        std::lock_guard lock(lock_);
        unreplaceable_ = *file;
        return;
    }
    // Any other failure, or a file that parsed to something other than an array, counts as damaged
    // and is moved out of the way so a save can start a new file.
    if (!list || !list->is_array()) {
        setDamagedFileAside(
            *file, list ? std::string("its root is not a list")
                        : (error ? error->localizedDescription() : std::string("malformed")));
        return;
    }
    // Merges rather than replaces, so keywords added before the load survive; entries that are not
    // strings are skipped silently.
    std::lock_guard lock(lock_);
    keywords_.reserve(keywords_.size() + list->size());
    for (auto& entry : *list)
        if (entry.is_string()) keywords_.insert(std::move(entry.get_ref<std::string&>()));
}

void VXKestrinKeywordStore::setDamagedFileAside(const std::string& file,
                                                const std::string& reason) {
    std::optional<KError> error;
    auto aside = FileIo::moveDamagedAside(file, &error);
    // The damaged file still sits at the path, so it is marked like an unreadable one and no save
    // may overwrite it.
    if (!aside) {
        const std::string why = error ? error->localizedDescription() : std::string("unknown");
        L4_WARN("Keywords not loaded from %@ (%@), nor could it be moved aside: %@", file, reason,
                why);
        FileNotices::post("The Kestrin keyword list " + file + " is damaged (" + reason +
                          ") and could not be moved aside (" + why +
                          "), so new keywords are not saved. Move or remove the file.");
        std::lock_guard lock(lock_);
        unreplaceable_ = file;
        return;
    }
    // With the file moved, the path is free and the next saveKeywords writes a new list there.
    L4_WARN("Keywords not loaded from %@ (%@); kept as %@, starting a new list", file, reason,
            aside->string());
    FileNotices::post("The Kestrin keyword list " + file + " was damaged (" + reason +
                      "). It is kept as " + aside->string() +
                      " and a new list is started; the keywords of the images you export are "
                      "added to it again.");
}

bool VXKestrinKeywordStore::saveKeywords() {
    try {
        auto file = keywordsFileName();
        L4_DEBUG("saveKeywords %@", file);
        if (!file) return false;
        {
            std::lock_guard lock(lock_);
            // Checked under lock_ because loadKeywords may set it from another thread; the
            // comparison is by path string.
            if (unreplaceable_ == *file) {
                L4_WARN("Keywords not saved: %@ could not be read and is not replaced", *file);
                return false;
            }
        }
        std::vector<std::string> snapshot = keywords();
        // Sorted, so that the file changes only where the vocabulary does.
        std::sort(snapshot.begin(), snapshot.end());
        Value list(std::move(snapshot));
        std::optional<KError> error;
        if (PropertyList::writeFile(*file, list, &error)) return true;
        // Any failure other than unrepresentable content leaves the file as it was and reports
        // false.
        if (!error || error->code != PropertyList::Unrepresentable) return false;

        // Leave out what XML cannot carry rather than lose the whole file.
        Value kept = Value::array();
        Value dropped = Value::array();
        // Tests each keyword alone in a one-element array, so one bad keyword costs only itself:
        // with "a" and a keyword holding a control character, the file gets just "a". The dropped
        // keywords stay in memory.
        for (auto& keyword : list) {
            (PropertyList::isRepresentable(Value::array({keyword})) ? kept : dropped)
                .push_back(std::move(keyword));
        }
        L4_WARN("Keywords left out of %@, a property list cannot carry them: %@", *file, dropped);
        // The result of this second write is the answer; its error details are not collected.
        return PropertyList::writeFile(*file, kept);
    } catch (const std::exception& e) {
        // Any exception, including one from finding the file's path, becomes a false result
        // instead of escaping.
        L4_WARN_EXCEPTION(&e, "Exception saving keywords");
        return false;
    }
}

}  // namespace kestrin
