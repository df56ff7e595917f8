/*
 * Stores, reads, replaces and deletes generic passwords in the Secret Service through libsecret's
 * synchronous calls, keyed by a fixed schema with the string attributes "service" and "account".
 * Every public operation takes the object's mutex and looks the item up with Impl::search, which
 * also turns lookup failures into status codes. Reading, replacing and creating first ask
 * Impl::unlock to unlock a locked item or collection. The GLib objects, lists, tables, errors and
 * secret values that libsecret hands out are held in unique_ptr types with matching release
 * functors, so every early return frees them.
 */
#include "platform/SecretServiceKeychain.h"

#include <libsecret/secret.h>

namespace kestrin {

namespace {

// Built once and shared by every search and create; the attribute list ends with a nullptr-named
// entry, and the trailing zeros fill the schema's reserved fields.
const SecretSchema* schema() {
    static const SecretSchema s = {SecretServiceKeychain::kSchemaName,
                                   SECRET_SCHEMA_NONE,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                   },
                                   0,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr,
                                   nullptr};
    return &s;
}

struct GObjectUnref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
struct HashTableUnref {
    void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
struct SecretValueUnref {
    void operator()(SecretValue* value) const { secret_value_unref(value); }
};
// Frees a list returned by libsecret together with the reference it holds on each element.
struct ObjectListFree {
    void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;
using ObjectListPtr = std::unique_ptr<GList, ObjectListFree>;

// Collects a GError out-parameter into an owner.
class ErrorSlot {
  public:
    // out() hands libsecret the address to fill; take() moves the error out so the destructor no
    // longer frees it; message() falls back to a fixed text when no error was set.
    GError** out() { return &raw_; }
    ErrorPtr take() { return ErrorPtr(std::exchange(raw_, nullptr)); }
    ~ErrorSlot() {
        if (raw_) g_error_free(raw_);
    }
    std::string message() const { return raw_ ? raw_->message : "unknown error"; }
    explicit operator bool() const { return raw_ != nullptr; }

  private:
    GError* raw_ = nullptr;
};

AttributesPtr attributes(const std::string& service, const std::string* account) {
    // The table owns copies of both keys and values and frees them with g_free when it is
    // unreffed. With a null account only "service" is set, which matches items of that service
    // under any account.
    AttributesPtr table(g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free));
    g_hash_table_insert(table.get(), g_strdup("service"), g_strdup(service.c_str()));
    if (account) g_hash_table_insert(table.get(), g_strdup("account"), g_strdup(account->c_str()));
    return table;
}

}  // namespace

struct SecretServiceKeychain::Impl {
    GObjectPtr<SecretService> service;

    // The first item matching the attributes (unlocked ones come first), or nullptr.
    GObjectPtr<SecretItem> search(const std::string& serviceName, const std::string* account,
                                  int* status) {
        ErrorSlot error;
        auto attrs = attributes(serviceName, account);
        // SECRET_SEARCH_ALL returns every matching item, locked ones included, rather than just
        // one. Only the first element is kept, with a reference of its own, before the list is
        // freed.
        ObjectListPtr found(secret_service_search_sync(service.get(), schema(), attrs.get(),
                                                       SECRET_SEARCH_ALL, nullptr, error.out()));
        if (error) {
            L4_WARN_TO(SecretServiceKeychain::l4Logger(), "Secret Service search for %@ failed: %@",
                       serviceName, error.message());
            *status = kNotAvailable;
            return nullptr;
        }
        // An empty result comes back as a null list, which means no such item.
        if (!found) {
            *status = kItemNotFound;
            return nullptr;
        }
        *status = kSuccess;
        return GObjectPtr<SecretItem>(SECRET_ITEM(g_object_ref(found->data)));
    }

    // Asks the Secret Service to unlock an item or collection, which shows the desktop's
    // prompt and waits for the user's answer; kSuccess once it is unlocked.
    int unlock(gpointer object, const std::string& what) {
        if (!Keychain::userInteractionAllowed()) {
            L4_WARN_TO(SecretServiceKeychain::l4Logger(),
                       "The keyring holding %@ is locked, and nobody can be asked to unlock it",
                       what);
            return kInteractionNotAllowed;
        }
        L4_INFO_TO(SecretServiceKeychain::l4Logger(),
                   "The keyring holding %@ is locked; asking the desktop to unlock it", what);
        // A one-element GList on the stack stands for the list of objects to unlock. It is never
        // freed; only the returned list of unlocked objects is owned here.
        GList objects{object, nullptr, nullptr};
        GList* unlocked = nullptr;
        ErrorSlot error;
        const gint count =
            secret_service_unlock_sync(service.get(), &objects, nullptr, &unlocked, error.out());
        g_list_free_full(unlocked, g_object_unref);
        if (error) {
            L4_WARN_TO(SecretServiceKeychain::l4Logger(), "Unlocking the keyring failed: %@",
                       error.message());
            return kInteractionNotAllowed;
        }
        // A call that succeeds but unlocks nothing means the prompt was dismissed, so it is
        // reported as a cancel rather than an error.
        if (count <= 0) {
            L4_WARN_TO(SecretServiceKeychain::l4Logger(), "The keyring was not unlocked");
            return kUserCanceled;
        }
        return kSuccess;
    }
};

SecretServiceKeychain::SecretServiceKeychain(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SecretServiceKeychain::~SecretServiceKeychain() = default;

std::unique_ptr<SecretServiceKeychain> SecretServiceKeychain::connect(std::string* reason) {
    ErrorSlot error;
    GObjectPtr<SecretService> service(
        secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, error.out()));
    // The reason is the GError text, or the fallback text when the service came back null without
    // an error.
    if (!service || error) {
        if (reason) *reason = error.message();
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->service = std::move(service);
    return std::unique_ptr<SecretServiceKeychain>(new SecretServiceKeychain(std::move(impl)));
}

int SecretServiceKeychain::findGenericPassword(const std::string& serviceName,
                                               std::optional<KeychainItem>* item) {
    std::lock_guard guard(mutex_);
    int status = kSuccess;
    // No account is passed, so the first item for this service under any account is taken.
    auto found = impl_->search(serviceName, nullptr, &status);
    if (!found) return status;
    if (item) {
        AttributesPtr attrs(secret_item_get_attributes(found.get()));
        // The attribute table is owned here; a missing account attribute becomes an empty account
        // name in the returned item.
        auto* account = static_cast<const char*>(g_hash_table_lookup(attrs.get(), "account"));
        *item = KeychainItem{serviceName, account ? account : ""};
    }
    return kSuccess;
}

int SecretServiceKeychain::copyPassword(const KeychainItem& item, std::string* password) {
    std::lock_guard guard(mutex_);
    int status = kSuccess;
    auto found = impl_->search(item.serviceName, &item.accountName, &status);
    if (!found) return status;
    // A locked item goes through the desktop prompt before its secret is loaded, and the call
    // stops on any answer other than kSuccess.
    if (secret_item_get_locked(found.get())) {
        status = impl_->unlock(found.get(), item.serviceName);
        if (status != kSuccess) return status;
    }
    ErrorSlot error;
    if (!secret_item_load_secret_sync(found.get(), nullptr, error.out())) {
        L4_WARN("Reading the secret of %@ from the Secret Service failed: %@", item.serviceName,
                error.message());
        return kAuthFailed;
    }
    // A load that succeeded can still leave no secret, which is treated like a failed read.
    SecretValuePtr value(secret_item_get_secret(found.get()));
    if (!value) {
        L4_WARN("The Secret Service gave no secret for %@", item.serviceName);
        return kAuthFailed;
    }
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    // Copying by length keeps any bytes after an embedded zero. A null password pointer only skips
    // the copy, and the call still reports success.
    if (password) password->assign(bytes, length);
    return kSuccess;
}

int SecretServiceKeychain::modifyPassword(const KeychainItem& item, const std::string& password) {
    std::lock_guard guard(mutex_);
    int status = kSuccess;
    auto found = impl_->search(item.serviceName, &item.accountName, &status);
    if (!found) return status;
    if (secret_item_get_locked(found.get())) {
        status = impl_->unlock(found.get(), item.serviceName);
        if (status != kSuccess) return status;
    }
    SecretValuePtr value(
        secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
    ErrorSlot error;
    if (!secret_item_set_secret_sync(found.get(), value.get(), nullptr, error.out())) {
        L4_WARN("Replacing the secret of %@ in the Secret Service failed: %@", item.serviceName,
                error.message());
        return kAuthFailed;
    }
    return kSuccess;
}

int SecretServiceKeychain::addGenericPassword(const std::string& serviceName,
                                              const std::string& accountName,
                                              const std::string& password) {
    std::lock_guard guard(mutex_);
    int status = kSuccess;
    // An existing item with this service and account is a duplicate. Any status other than
    // not-found, such as an unavailable service, is passed back unchanged, so only a clean miss
    // goes on to create.
    if (impl_->search(serviceName, &accountName, &status)) return kDuplicateItem;
    if (status != kItemNotFound) return status;
    ErrorSlot error;
    GObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(impl_->service.get(), SECRET_COLLECTION_DEFAULT,
                                         SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (!collection) {
        L4_WARN("The Secret Service has no default keyring to store %@ in%@", serviceName,
                error ? ": " + error.message() : std::string());
        return kNoSuchKeychain;
    }
    // A locked collection is unlocked through the same prompt before the item is created in it.
    if (secret_collection_get_locked(collection.get())) {
        status = impl_->unlock(collection.get(), serviceName);
        if (status != kSuccess) return status;
    }
    auto attrs = attributes(serviceName, &accountName);
    SecretValuePtr value(
        secret_value_new(password.data(), static_cast<gssize>(password.size()), "text/plain"));
    // The service name doubles as the item's label.
    GObjectPtr<SecretItem> created(
        secret_item_create_sync(collection.get(), schema(), attrs.get(), serviceName.c_str(),
                                value.get(), SECRET_ITEM_CREATE_NONE, nullptr, error.out()));
    if (!created) {
        L4_WARN("Storing %@ in the Secret Service failed: %@", serviceName, error.message());
        return kAuthFailed;
    }
    return kSuccess;
}

int SecretServiceKeychain::removeGenericPassword(const KeychainItem& item) {
    std::lock_guard guard(mutex_);
    int status = kSuccess;
    auto found = impl_->search(item.serviceName, &item.accountName, &status);
    // A locked item is not unlocked before deletion; a failed delete call is reported as
    // kAuthFailed.
    if (!found) return status;
    ErrorSlot error;
    if (!secret_item_delete_sync(found.get(), nullptr, error.out())) {
        L4_WARN("Deleting %@ from the Secret Service failed: %@", item.serviceName,
                error.message());
        return kAuthFailed;
    }
    return kSuccess;
}

bool SecretServiceKeychain::lockDefaultCollection() {
    std::lock_guard guard(mutex_);
    ErrorSlot error;
    GObjectPtr<SecretCollection> collection(
        secret_collection_for_alias_sync(impl_->service.get(), SECRET_COLLECTION_DEFAULT,
                                         SECRET_COLLECTION_NONE, nullptr, error.out()));
    if (!collection) return false;
    GList objects{collection.get(), nullptr, nullptr};
    ErrorSlot lockError;
    // True only when the service reports at least one object locked; the lock error is discarded,
    // and no list of locked objects is requested.
    return secret_service_lock_sync(impl_->service.get(), &objects, nullptr, nullptr,
                                    lockError.out()) > 0;
}

}  // namespace kestrin
