#include "platform/secret.hpp"

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include <libsecret/secret.h>

namespace zuv::platform {

namespace {

const SecretSchema* schema() {
    // The item is found by its two attributes whatever schema name stored it.
    static const SecretSchema s = {
        "com.talvor.zuv.Credential",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SecretSchemaAttributeType(0)},
        },
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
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

struct Lookup {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::optional<std::string> value;
    GCancellable* cancel = g_cancellable_new();
    ~Lookup() { g_object_unref(cancel); }
};

}  // namespace

std::optional<std::string> secret_lookup(const std::string& service, const std::string& user,
                                         std::chrono::milliseconds limit) {
    if (!session_bus_present()) return std::nullopt;
    auto job = std::make_shared<Lookup>();
    // The lookup runs on a thread of its own so that a store that never answers costs only the time limit;
    // the thread ends by itself once the store answers or the cancellation reaches it.
    std::thread([job, service, user] {
        GError* error = nullptr;
        gchar* pw = secret_password_lookup_sync(schema(), job->cancel, &error, "service", service.c_str(), "user",
                                                user.c_str(), nullptr);
        std::optional<std::string> v;
        if (pw) {
            v = std::string(pw);
            secret_password_free(pw);
        }
        if (error) g_error_free(error);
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

}  // namespace zuv::platform
