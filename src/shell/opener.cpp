/*
 * Launches URLs through the desktop's default handler and shows files in a file manager over
 * D-Bus. A URL passes the scope check before launch. A reveal runs as a chain of GIO callbacks:
 * get the session bus, call ShowItems, and on failure of either step open the parent folder
 * through the same launcher as URLs. One heap-allocated request travels the chain as user data.
 */
#include "shell/opener.hpp"

#include "lib/text.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include <spdlog/spdlog.h>
#include <boost/url/parse.hpp>

#include "config/grants.hpp"

namespace fs = std::filesystem;

namespace zuv::shell {

namespace {

std::string lower(std::string s) {
    // The unsigned char parameter matters: tolower is undefined for negative values, which a plain
    // char can hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

Status launch_uri(const std::string& uri) {
    GError* err = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
        // The message is copied into a string here because g_error_free releases it before the
        // error is built.
        std::string text = err ? err->message : "no program is set up for it";
        if (err) g_error_free(err);
        return AppError::shell("Could not open " + quoted_value(uri) + ": " + text);
    }
    return {};
}

// Owned by whichever callback currently holds the raw pointer; the step that calls done also frees
// it.
struct Reveal {
    std::string path;
    std::function<void(Status)> done;
};

// Takes ownership of r, so every return path frees it and the caller must not touch it afterwards.
// For /a/b.txt the folder launched is /a.
void open_folder(Reveal* r) {
    std::unique_ptr<Reveal> own(r);
    fs::path parent = fs::path(r->path).parent_path();
    gchar* uri = g_filename_to_uri(parent.c_str(), nullptr, nullptr);
    if (!uri) return r->done(AppError::shell("Could not name the folder of " + r->path));
    Status s = launch_uri(uri);
    g_free(uri);
    r->done(std::move(s));
}

void show_items_done(GObject* source, GAsyncResult* res, gpointer data) {
    auto* r = static_cast<Reveal*>(data);
    GError* err = nullptr;
    GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
    // Drops the reference that bus_ready got from g_bus_get_finish and left in place for the
    // duration of the call.
    g_object_unref(source);
    if (v) {
        g_variant_unref(v);
        std::unique_ptr<Reveal> own(r);
        r->done(Status{});
        return;
    }
    spdlog::info("no file manager answered on the session bus; opening the folder instead");
    if (err) g_error_free(err);
    open_folder(r);
}

void bus_ready(GObject*, GAsyncResult* res, gpointer data) {
    auto* r = static_cast<Reveal*>(data);
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_finish(res, &err);
    if (!bus) {
        if (err) g_error_free(err);
        // Without a bus there is no connection to release, so ownership of r goes straight to the
        // fallback.
        open_folder(r);
        return;
    }
    gchar* uri = g_filename_to_uri(r->path.c_str(), nullptr, nullptr);
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    // The builder copies the string, so uri can be freed before the call is sent.
    g_variant_builder_add(&uris, "s", uri ? uri : "");
    g_free(uri);
    // After 5000 ms without a reply the call fails, and show_items_done falls back to the folder.
    g_dbus_connection_call(bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                           "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr,
                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, show_items_done, r);
}

}  // namespace

Status check_open_url(const std::string& url) {
    // A well-formed absolute address whose form, scheme in lower case, the opener's scope allows. It then
    // goes to the desktop's handler as one argument, never through a shell.
    auto parsed = boost::urls::parse_uri(url);
    if (parsed) {
        const std::string scheme(parsed->scheme());
        if (config::scope_allows("opener", "url", lower(scheme) + url.substr(scheme.size()))) return {};
    }
    return AppError::message("Not allowed to open " + url +
                             ": only http, https, mailto and tel addresses can be opened");
}

void open_url(const std::string& url, std::function<void(Status)> done) {
    Status ok = check_open_url(url);
    // Here done runs before the function returns, on refusal as well as after the launch.
    if (!ok) return done(std::move(ok));
    done(launch_uri(url));
}

void reveal_item_in_dir(const std::string& path, std::function<void(Status)> done) {
    fs::path p(path);
    std::error_code ec;
    if (!p.is_absolute()) return done(AppError::message("Not an absolute path: " + quoted_value(path)));
    // With ec passed, a failed lookup does not throw; it counts as a missing file.
    if (!fs::exists(p, ec)) return done(AppError::message("No such file: " + quoted_value(path)));
    // Allocated only after the checks, so the early returns have nothing to free. From here done
    // runs later, from a callback.
    auto* r = new Reveal{fs::absolute(p).lexically_normal().string(), std::move(done)};
    g_bus_get(G_BUS_TYPE_SESSION, nullptr, bus_ready, r);
}

std::vector<std::string> paths_from_uri_list(const std::string& uri_list) {
    std::vector<std::string> out;
    gchar** uris = g_uri_list_extract_uris(uri_list.c_str());
    if (!uris) return out;
    // The array ends with a null pointer. Each converted name is a separate allocation, freed
    // apart from the array itself.
    for (gchar** u = uris; *u; ++u) {
        gchar* file = g_filename_from_uri(*u, nullptr, nullptr);  // file: URIs on this host only
        if (file) {
            out.emplace_back(file);
            g_free(file);
        }
    }
    g_strfreev(uris);
    return out;
}

}  // namespace zuv::shell
