/*
 * Keeps the one path the next export writes to, lets the user pick it or change its format, and
 * clears what a killed run left in known places. A pick goes from the dialog's options through the
 * dialog's answer and an extension fix to set_export_target, which writes the project's meta row
 * and then the copy in memory. saved_export_target reads that row back and checks it afresh, since
 * the disk may have changed in between. The copy in memory is read and written under export_mu.
 * The format table behind export_extension_check decides which extensions pass, for targets and
 * leftovers alike.
 */
#include "exporting/target.hpp"

#include <algorithm>
#include <memory>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "command/co.hpp"
#include "command/runtime.hpp"
#include "lib/db.hpp"
#include "lib/text.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace zuv::exporting {

namespace {

// Changes only the bytes A-Z, whatever the locale, so the bytes of a UTF-8 name outside ASCII pass
// through untouched.
std::string lower_ascii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The one place that writes the open project's meta row; the project's lock is held only for the statement.
void target_row_write(state::AppState& state, const std::string& text) {
    // Without an open project there is no row to write: only the copy in memory changes.
    (void)state.with_project([&](state::OpenProject& p) {
        return db::guarded([&] {
            // One statement both creates and replaces the row: a second target turns the key's
            // conflict into an update, so the project keeps a single "export_target" row.
            SQLite::Statement q(*p.db,
                                "INSERT INTO meta (key, value) VALUES ('export_target', ?1) "
                                "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
            q.bind(1, text);
            q.exec();
        });
    });
}

}  // namespace

// Built on the first call and kept for the program's life, so references and iterators into it
// stay valid between calls.
const std::vector<ExportFormat>& export_formats() {
    static const std::vector<ExportFormat> formats = {
        {"mp4", "MP4 video"}, {"mov", "QuickTime movie"}, {"mkv", "Matroska video"},
        {"wav", "WAV audio"}, {"mp3", "MP3 audio"},       {"m4a", "M4A audio"},
    };
    return formats;
}

// Callers go on with the returned lower-case text, not with their own. A leading dot or an empty
// text matches no format and is refused.
Result<std::string> export_extension_check(std::string_view ext) {
    std::string lowered = lower_ascii(ext);
    for (const auto& f : export_formats())
        if (f.extension == lowered) return lowered;
    return app_error_message("Unknown export format: " + quoted_value(lowered));
}

std::optional<std::string> extension_of(const fs::path& p) {
    if (!p.has_filename()) return std::nullopt;
    std::string name = p.filename().string();
    // "clip.v2.mp4" gives "mp4" and ".mp4" gives nothing, while "clip." gives an empty text, which
    // export_extension_check then refuses.
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

fs::path with_extension(const fs::path& p, std::string_view ext) {
    if (!p.has_filename()) return p;
    std::string name = p.filename().string();
    size_t dot = name.rfind('.');
    // Only the last extension goes: "clip.v2.mov" with "mp4" becomes "clip.v2.mp4". A leading dot
    // belongs to the stem, so ".cut" becomes ".cut.mp4".
    std::string stem = (dot == std::string::npos || dot == 0) ? name : name.substr(0, dot);
    return p.parent_path() / (stem + "." + std::string(ext));
}

std::optional<fs::path> saved_export_target(SQLite::Database& db) {
    auto stored = db::guarded([&]() -> std::optional<std::string> {
        SQLite::Statement q(db, "SELECT value FROM meta WHERE key = 'export_target'");
        if (!q.executeStep() || q.getColumn(0).isNull()) return std::nullopt;
        return q.getColumn(0).getString();
    });
    // Two layers are checked: the Result for a database failure, then the optional inside it for a
    // missing row or a NULL value.
    if (!stored.ok() || !*stored) return std::nullopt;
    fs::path t(**stored);
    auto ext = extension_of(t);
    if (!ext || !export_extension_check(*ext).ok()) return std::nullopt;
    // With an error code the folder test answers false instead of throwing. A bare file name has
    // no parent folder and is refused before it.
    std::error_code ec;
    if (!t.has_parent_path() || !fs::is_directory(t.parent_path(), ec)) return std::nullopt;
    return t;
}

void set_export_target(state::AppState& state, const fs::path& target) {
    // The row is written before export_mu is taken, so readers of the target in memory never wait
    // for the database.
    target_row_write(state, path_text(target));
    std::lock_guard lk(state.export_mu);
    state.export_target_path = target;
}

std::optional<fs::path> export_target_get(state::AppState& state) {
    std::lock_guard lk(state.export_mu);
    return state.export_target_path;
}

Result<std::optional<fs::path>> export_target_extension(state::AppState& state, std::string_view ext) {
    // The extension is checked first, so an unknown one is an error even when there is no target
    // to change.
    ZUV_ASSIGN(std::string lowered, export_extension_check(ext));
    auto current = export_target_get(state);
    if (!current) return std::optional<fs::path>();
    fs::path next = with_extension(*current, lowered);
    set_export_target(state, next);
    return std::optional<fs::path>(next);
}

Result<command::SaveOptions> pick_dialog_options(state::AppState& state, const PickRequest& req, std::string& ext_out) {
    ZUV_ASSIGN(ext_out, export_extension_check(req.extension.value_or("mp4")));
    fs::path folder;
    std::error_code ec;
    if (req.default_dir && !req.default_dir->empty() && fs::is_directory(*req.default_dir, ec)) {
        folder = *req.default_dir;
    } else {
        // The project's root is needed only here: with an existing default_dir, a failure to get
        // it cannot stop the pick.
        ZUV_ASSIGN(fs::path root, state.project_root());
        folder = root / "exports";
    }
    command::SaveOptions o;
    // The search always finds a format, because ext_out has just passed the check against the same
    // table; that is why the result is used without a test for end().
    auto format = std::find_if(export_formats().begin(), export_formats().end(),
                               [&](const ExportFormat& f) { return f.extension == ext_out; });
    o.filters.push_back(command::FileFilter{std::string(format->label), {std::string(format->extension)}});
    o.default_path = path_text(req.default_name.empty() ? folder : folder / req.default_name);
    return o;
}

// `ext` must already be lower case, since only the chosen path's side is lowered: "Clip.MP4" with
// "mp4" is kept, "clip.mov" becomes "clip.mp4".
fs::path pick_result_path(const fs::path& chosen, std::string_view ext) {
    auto have = extension_of(chosen);
    if (have && lower_ascii(*have) == ext) return chosen;
    return with_extension(chosen, ext);
}

namespace {

// Completes the awaiting coroutine once with the dialog's answer; a dialog that drops its callback without
// answering completes it with "The dialog closed unexpectedly".
template <class Handler>
struct SaveAnswer {
    explicit SaveAnswer(Handler h) : handler(std::move(h)) {}
    // Runs when the last copy of the dialog's callback is gone. A handler still held then means no
    // answer came, and without this the coroutine would stay suspended.
    ~SaveAnswer() {
        if (handler) finish(AppError::message("The dialog closed unexpectedly"));
    }
    void finish(Result<std::optional<std::string>> r) {
        auto h = std::move(*handler);
        // A moved-from optional still counts as filled, so it is emptied by hand; otherwise the
        // destructor would complete the coroutine a second time.
        handler.reset();
        // The executor is taken before the handler moves into the posted function. Posting resumes
        // the coroutine there, not inside the dialog's callback or this destructor.
        auto ex = asio::get_associated_executor(h);
        std::optional<Result<std::optional<std::string>>> carried(std::move(r));
        asio::post(ex,
                   [h = std::move(h), carried = std::move(carried)]() mutable { std::move(h)(std::move(carried)); });
    }
    std::optional<Handler> handler;
};

asio::awaitable<Result<std::optional<std::string>>> save_dialog(command::Dialogs& dialogs,
                                                                const command::SaveOptions& o) {
    auto initiation = [&dialogs, &o](auto handler) {
        using H = decltype(handler);
        // The handler can only be moved, so the callback shares it through a pointer and stays
        // copyable itself.
        auto answer = std::make_shared<SaveAnswer<H>>(std::move(handler));
        dialogs.save(o, [answer](Result<std::optional<std::string>> r) {
            // A repeated answer finds the handler gone and is dropped.
            if (answer->handler) answer->finish(std::move(r));
        });
    };
    // Asio wants a default-constructible result: the answer travels in an optional.
    auto answer = co_await asio::async_initiate<decltype(asio::use_awaitable),
                                                void(std::optional<Result<std::optional<std::string>>>)>(
        initiation, asio::use_awaitable);
    co_return std::move(*answer);
}

}  // namespace

asio::awaitable<Result<std::optional<fs::path>>> export_pick_path(state::AppState& state, command::Dialogs& dialogs,
                                                                  const PickRequest& req) {
    std::string ext;
    ZUV_CO_ASSIGN(command::SaveOptions options, pick_dialog_options(state, req, ext));
    ZUV_CO_ASSIGN(std::optional<std::string> chosen, co_await save_dialog(dialogs, options));
    // Cancelling leaves the stored target as it was.
    if (!chosen) co_return std::optional<fs::path>();
    fs::path path(*chosen);
    if (!path.is_absolute()) co_return app_error_message("The dialog's answer is not a file path: " + *chosen);
    fs::path target = pick_result_path(path, ext);
    // The write may wait for the database, so it runs off the coroutine's thread. The references
    // stay valid because this frame is suspended until it ends.
    co_await command::run_blocking([&] { set_export_target(state, target); });
    co_return std::optional<fs::path>(target);
}

// ---- what a killed run left behind ---------------------------------------------------------------------

namespace {

bool hex_run(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// "<stem>.part.<ext>" (part_path) or "<stem>.<16 hex>.part.<ext>" (unique_part_path): a part file of ours.
bool part_name(std::string_view name) {
    // In "clip.part.mp4" the marker is at 4 and the extension starts 6 characters on. A name
    // without a stem, or with another dot after the marker, does not match.
    size_t at = name.rfind(".part.");
    if (at == std::string_view::npos || at == 0) return false;
    std::string_view ext = name.substr(at + 6);
    return !ext.empty() && ext.find('.') == std::string_view::npos;
}

// "<stem>.<16 hex>.part.<ext>" with an export format's extension: an export's part file beside its target.
bool export_part_name(std::string_view name) {
    if (!part_name(name)) return false;
    size_t at = name.rfind(".part.");
    auto ext = export_extension_check(name.substr(at + 6));
    // The marker needs at least 18 characters before it: a one-letter stem, a dot and 16 hex
    // digits. Testing that first keeps the index in range. In "a.0123456789abcdef.part.mp4" the
    // marker is at 18, the dot at 1 and the digits start at 2.
    if (!ext.ok() || at < 18 || name[at - 17] != '.') return false;
    return hex_run(name.substr(at - 16, 16));
}

// The export runner's own files in "generated": "export-<16 hex>-…" and "export-<16 hex>.ffconcat" (the
// picture, its parts and their list, the sound) and "export-graph-<16 hex>.txt" (a long graph).
bool runner_name(std::string_view name) {
    if (name.rfind("export-graph-", 0) == 0)
        return name.size() == 13 + 16 + 4 && hex_run(name.substr(13, 16)) && name.substr(29) == ".txt";
    // The prefix takes 7 characters and the digits 16, so position 23 holds the separator; the
    // length test comes first to make that read valid.
    if (name.rfind("export-", 0) != 0 || name.size() < 7 + 16 + 2) return false;
    return hex_run(name.substr(7, 16)) && (name[23] == '-' || name.substr(23) == ".ffconcat");
}

void remove_matching(const fs::path& folder, bool (*matches)(std::string_view)) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // Each file has its own error code, so one that cannot be read or removed does not end the
        // walk, which stops on `ec` alone. A missing folder sets `ec` at once and nothing happens.
        std::error_code st;
        if (!it->is_regular_file(st) || !matches(it->path().filename().string())) continue;
        fs::remove(it->path(), st);
    }
}

}  // namespace

std::optional<std::string> running_export_job(state::AppState& state) {
    std::lock_guard lk(state.export_mu);
    if (!state.running_export) return std::nullopt;
    return state.running_export->job_id;
}

// Names do not tell a dead run's files from a live one's, so this must run while nothing is
// writing such files.
void leftovers_remove(const fs::path& root, const std::optional<fs::path>& target) {
    for (const char* sub : {"proxies", "thumbs", "peaks", "exports", "speech", "asr", "generated"})
        remove_matching(root / sub, part_name);
    remove_matching(root / "generated", runner_name);
    if (!target) return;
    // The target's folder may hold the user's own files, so the stricter match with 16 hex digits
    // and a known format applies here.
    remove_matching(target->parent_path(), export_part_name);
    // The one part file an export wrote beside its target before each had its own.
    std::error_code ec;
    fs::path old = part_path(*target);
    if (fs::is_regular_file(old, ec)) fs::remove(old, ec);
}

}  // namespace zuv::exporting
