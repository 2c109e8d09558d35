#include "platform/secret.hpp"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>

namespace zuv::platform {

namespace {

const SecretSchema* schema() {
    // The item is found by its two attributes whatever schema name stored it.
    static const SecretSchema s = {"com.talvor.zuv.Credential",
                                   SECRET_SCHEMA_DONT_MATCH_NAME,
                                   {
                                       {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       {nullptr, SecretSchemaAttributeType(0)},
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
        GError* error = nullptr;
        gchar* pw = secret_password_lookup_sync(schema(), cancel, &error, "service", service.c_str(), "user",
                                                user.c_str(), nullptr);
        std::optional<std::string> v;
        if (pw) {
            v = std::string(pw);
            secret_password_free(pw);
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
        SecretService* svc = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, cancel, &error);
        if (!svc) return SecretFailure{true, error_text(error, "the Secret Service did not answer")};
        g_object_unref(svc);
        gboolean ok =
            secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), cancel,
                                       &error, "service", service.c_str(), "user", user.c_str(), nullptr);
        if (!ok) return SecretFailure{false, error_text(error, "the keyring refused the secret")};
        return std::nullopt;
    });
    if (!r) return SecretFailure{true, "the keyring did not answer in time (is it locked?)"};
    return std::move(*r);
}

void secret_clear(const std::string& service, const std::string& user, std::chrono::milliseconds limit) {
    if (!session_bus_present()) return;
    (void)limited<bool>(limit, [service, user](GCancellable* cancel) {
        GError* error = nullptr;
        gboolean ok = secret_password_clear_sync(schema(), cancel, &error, "service", service.c_str(), "user",
                                                 user.c_str(), nullptr);
        if (error) g_error_free(error);
        return ok == TRUE;
    });
}

}  // namespace zuv::platform
