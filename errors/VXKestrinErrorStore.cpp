/*
 * Collects the error records of one export under a single mutex, so records can be added from the
 * upload side and read elsewhere without interleaving; reads return a count, a copy of the list,
 * or text.
 */
#include "errors/VXKestrinErrorStore.h"

#include "platform/Format.h"

namespace kestrin {

void VXKestrinErrorStore::addError(std::shared_ptr<VXKestrinError> error) {
    // Null records are dropped, so every stored entry can be dereferenced.
    if (!error) return;
    std::lock_guard lock(mutex_);
    errors_.push_back(std::move(error));
}

int64_t VXKestrinErrorStore::numberOfErrors() const {
    std::lock_guard lock(mutex_);
    return static_cast<int64_t>(errors_.size());
}

std::vector<std::shared_ptr<VXKestrinError>> VXKestrinErrorStore::errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
}

std::string VXKestrinErrorStore::description() const {
    std::lock_guard lock(mutex_);
    std::string list = "(";
    for (size_t i = 0; i < errors_.size(); ++i) {
        if (i) list += ", ";
        // Each entry's description takes that error's own lock while the store's lock is still
        // held.
        list += errors_[i]->description();
    }
    list += ")";
    return format("ErrorStore: %@", list);
}

}  // namespace kestrin
