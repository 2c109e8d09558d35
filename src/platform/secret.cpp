#include "platform/secret.hpp"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>

#include <libsecret/secret.h>

namespace zuv::platform {

namespace {

// Zuv's items carry their schema's name as the attribute "xdg:schema" beside service and user. Every
// lookup, store and clear names all three, so an item that another program (or an older build, or a tool)
// left under the same two attributes is never read in place of Zuv's own.
constexpr const char* kSchemaName = "com.talvor.zuv.Credential";

// The attributes of one of Zuv's items; with `own` false, only service and user (to find strays too).
GHashTable* attributes(const std::string& service, const std::string& user, bool own) {
    GHashTable* a = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
    g_hash_table_insert(a, g_strdup("service"), g_strdup(service.c_str()));
    g_hash_table_insert(a, g_strdup("user"), g_strdup(user.c_str()));
    if (own) g_hash_table_insert(a, g_strdup("xdg:schema"), g_strdup(kSchemaName));
    return a;
}

bool is_own(SecretItem* item) {
    GHashTable* a = secret_item_get_attributes(item);
    const char* name = a ? static_cast<const char*>(g_hash_table_lookup(a, "xdg:schema")) : nullptr;
    bool own = name && std::string_view(name) == kSchemaName;
    if (a) g_hash_table_unref(a);
    return own;
}

// Owns a GList of SecretItem references.
struct Items {
    GList* list = nullptr;
    ~Items() { g_list_free_full(list, g_object_unref); }
};

// The items under the attributes, unlocked (a locked keyring may prompt: the caller's time limit covers it),
// newest first; with `secrets`, their secrets loaded.
bool search(SecretService* svc, GHashTable* attrs, bool secrets, GCancellable* cancel, Items& out, GError** error) {
    int flags = SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK | (secrets ? SECRET_SEARCH_LOAD_SECRETS : 0);
    out.list = secret_service_search_sync(svc, nullptr, attrs, SecretSearchFlags(flags), cancel, error);
    if (error && *error) return false;
    out.list = g_list_sort(out.list, [](gconstpointer a, gconstpointer b) -> gint {
        guint64 ma = secret_item_get_modified(SECRET_ITEM(const_cast<gpointer>(a)));
        guint64 mb = secret_item_get_modified(SECRET_ITEM(const_cast<gpointer>(b)));
        return ma > mb ? -1 : ma < mb ? 1 : 0;
    });
    return true;
}

// Removes the items under service and user that are not Zuv's own: they would only ever be mistaken for it.
void strays_clear(SecretService* svc, const std::string& service, const std::string& user, GCancellable* cancel) {
    GHashTable* attrs = attributes(service, user, false);
    Items found;
    GError* error = nullptr;
    if (search(svc, attrs, false, cancel, found, &error))
        for (GList* i = found.list; i; i = i->next)
            if (!is_own(SECRET_ITEM(i->data))) (void)secret_item_delete_sync(SECRET_ITEM(i->data), cancel, nullptr);
    if (error) g_error_free(error);
    g_hash_table_unref(attrs);
}

// The Secret Service with an open session, or none (its error in `error`).
SecretService* service_get(GCancellable* cancel, GError** error) {
    return secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, error);
}

// Without a session bus there is no Secret Service; asking would make D-Bus try to launch a bus of its own.
bool session_bus_present() {
    const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (addr && *addr) return true;
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    if (!run || !*run) return false;
    std::error_code ec;
    return std::filesystem::is_socket(std::filesystem::path(run) / "bus", ec);
}

// One call to the store on a thread of its own, so that a store that never answers costs only the time
// limit; the thread ends by itself once the store answers or the cancellation reaches it.
template <class T>
struct Job {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    T value{};
    GCancellable* cancel = g_cancellable_new();
    ~Job() { g_object_unref(cancel); }
};

// Runs f(cancellable) on its own thread; none when it did not finish within `limit`.
template <class T>
std::optional<T> limited(std::chrono::milliseconds limit, std::function<T(GCancellable*)> f) {
    auto job = std::make_shared<Job<T>>();
    std::thread([job, f = std::move(f)] {
        T v = f(job->cancel);
        std::lock_guard lk(job->mu);
        job->value = std::move(v);
        job->done = true;
        job->cv.notify_all();
    }).detach();
    std::unique_lock lk(job->mu);
    if (!job->cv.wait_for(lk, limit, [&] { return job->done; })) {
        g_cancellable_cancel(job->cancel);
        return std::nullopt;
    }
    return std::move(job->value);
}

std::string error_text(GError* error, const char* otherwise) {
    std::string t = error && error->message ? error->message : otherwise;
    if (error) g_error_free(error);
    return t;
}

}  // namespace

std::optional<std::string> secret_lookup(const std::string& service, const std::string& user,
                                         std::chrono::milliseconds limit) {
    if (!session_bus_present()) return std::nullopt;
    auto r = limited<std::optional<std::string>>(limit, [service, user](GCancellable* cancel) {
        std::optional<std::string> v;
        GError* error = nullptr;
        SecretService* svc = service_get(cancel, &error);
        if (svc) {
            GHashTable* attrs = attributes(service, user, true);
            Items found;
            if (search(svc, attrs, true, cancel, found, &error) && found.list) {
                if (SecretValue* value = secret_item_get_secret(SECRET_ITEM(found.list->data))) {
                    gsize n = 0;
                    const gchar* text = secret_value_get(value, &n);
                    if (text) v = std::string(text, n);
                    secret_value_unref(value);
                }
            }
            g_hash_table_unref(attrs);
            g_object_unref(svc);
        }
        if (error) g_error_free(error);
        return v;
    });
    return r ? std::move(*r) : std::nullopt;
}

std::optional<SecretFailure> secret_store(const std::string& service, const std::string& user, const std::string& label,
                                          const std::string& secret, std::chrono::milliseconds limit) {
    if (!session_bus_present()) return SecretFailure{true, "no session bus is running, so no keyring can be reached"};
    auto r = limited<std::optional<SecretFailure>>(limit, [=](GCancellable* cancel) -> std::optional<SecretFailure> {
        GError* error = nullptr;
        SecretService* svc = service_get(cancel, &error);
        if (!svc) return SecretFailure{true, error_text(error, "the Secret Service did not answer")};
        std::optional<SecretFailure> failure;
        GHashTable* attrs = attributes(service, user, true);
        Items found;
        SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "text/plain");
        if (!search(svc, attrs, false, cancel, found, &error)) {
            failure = SecretFailure{false, error_text(error, "the keyring could not be searched")};
        } else if (found.list) {
            // The item found is the one a lookup reads: it takes the new secret, and any second one goes.
            SecretItem* item = SECRET_ITEM(found.list->data);
            if (!secret_item_set_secret_sync(item, value, cancel, &error))
                failure = SecretFailure{false, error_text(error, "the keyring refused the secret")};
            else
                for (GList* i = found.list->next; i; i = i->next)
                    (void)secret_item_delete_sync(SECRET_ITEM(i->data), cancel, nullptr);
        } else if (!secret_service_store_sync(svc, nullptr, attrs, SECRET_COLLECTION_DEFAULT, label.c_str(), value,
                                              cancel, &error)) {
            failure = SecretFailure{false, error_text(error, "the keyring refused the secret")};
        }
        secret_value_unref(value);
        if (!failure) strays_clear(svc, service, user, cancel);
        g_hash_table_unref(attrs);
        g_object_unref(svc);
        return failure;
    });
    if (!r) return SecretFailure{true, "the keyring did not answer in time (is it locked?)"};
    return std::move(*r);
}

void secret_clear(const std::string& service, const std::string& user, std::chrono::milliseconds limit) {
    if (!session_bus_present()) return;
    (void)limited<bool>(limit, [service, user](GCancellable* cancel) {
        GError* error = nullptr;
        SecretService* svc = service_get(cancel, &error);
        if (!svc) {
            if (error) g_error_free(error);
            return false;
        }
        GHashTable* attrs = attributes(service, user, true);
        gboolean ok = secret_service_clear_sync(svc, nullptr, attrs, cancel, &error);
        if (error) g_error_free(error);
        strays_clear(svc, service, user, cancel);
        g_hash_table_unref(attrs);
        g_object_unref(svc);
        return ok == TRUE;
    });
}

}  // namespace zuv::platform
