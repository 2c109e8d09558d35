/*
 * Turns the JSON options of the dialog commands into typed options, and stands in for real dialogs
 * when there is no window. The option readers treat a missing key and null alike and throw on a
 * wrong type. AnswerDialogs takes one prepared answer from a locked queue for each dialog and
 * calls `done` before it returns; NoDialogs calls `done` with an error each time.
 */
#include "shell/dialogs.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

using nlohmann::json;

namespace zuv::shell {

namespace {

std::optional<std::string> opt_string(const json& o, const char* key) {
    // The contains test must come first: operator[] on a const json object with a missing key is
    // undefined behaviour.
    if (!o.contains(key) || o[key].is_null()) return std::nullopt;
    if (!o[key].is_string()) throw std::invalid_argument(std::string("`") + key + "` must be a string");
    return o[key].get<std::string>();
}

bool opt_bool(const json& o, const char* key) {
    if (!o.contains(key) || o[key].is_null()) return false;
    if (!o[key].is_boolean()) throw std::invalid_argument(std::string("`") + key + "` must be a boolean");
    return o[key].get<bool>();
}

std::vector<FileFilter> filters_of(const json& o) {
    std::vector<FileFilter> out;
    if (!o.contains("filters") || o["filters"].is_null()) return out;
    // A reference into the caller's object, so `o` has to outlive the loop below.
    const json& f = o["filters"];
    if (!f.is_array()) throw std::invalid_argument("`filters` must be a list of {name, extensions}");
    for (const auto& e : f) {
        // Both keys are checked before either is read. An empty extensions list is accepted and
        // gives a filter without patterns.
        if (!e.is_object() || !e.contains("name") || !e["name"].is_string() || !e.contains("extensions") ||
            !e["extensions"].is_array())
            throw std::invalid_argument("`filters` must be a list of {name, extensions}");
        FileFilter ff;
        ff.name = e["name"].get<std::string>();
        for (const auto& x : e["extensions"]) {
            if (!x.is_string()) throw std::invalid_argument("`filters` extensions must be strings");
            ff.extensions.push_back(x.get<std::string>());
        }
        out.push_back(std::move(ff));
    }
    return out;
}

const json& object_or_empty(const json& options) {
    // Static because a reference to it is returned; a local object would be gone by the time the
    // caller reads it.
    static const json empty = json::object();
    if (options.is_null()) return empty;
    if (!options.is_object()) throw std::invalid_argument("`options` must be an object");
    return options;
}

}  // namespace

OpenOptions open_options_from_json(const json& options) {
    const json& o = object_or_empty(options);
    OpenOptions out;
    out.directory = opt_bool(o, "directory");
    out.multiple = opt_bool(o, "multiple");
    out.filters = filters_of(o);
    out.title = opt_string(o, "title");
    out.default_path = opt_string(o, "defaultPath");
    return out;
}

SaveOptions save_options_from_json(const json& options) {
    const json& o = object_or_empty(options);
    SaveOptions out;
    out.filters = filters_of(o);
    out.title = opt_string(o, "title");
    out.default_path = opt_string(o, "defaultPath");
    return out;
}

Result<std::vector<json>> AnswerDialogs::parse(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return std::vector<json>{};
    if (text[first] == '[') {
        // One list, unless the first line is itself a complete value (JSON lines whose first answer is a list).
        json whole = json::parse(text, nullptr, false);
        // The text ["/a","/b"] alone is two answers of one path each; one answer with two paths is
        // written [["/a","/b"]]. With a further line "null" below it, the whole text no longer
        // parses, and the loop reads the first line as one answer with two paths.
        if (!whole.is_discarded()) return std::vector<json>(whole.begin(), whole.end());
    }
    std::vector<json> out;
    std::istringstream in(text);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        // Blank lines are counted too, so the number in the error matches the file: in "null", an
        // empty line and "oops", the bad line is 3.
        ++n;
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        json v = json::parse(line, nullptr, false);
        if (v.is_discarded()) return AppError::json("line " + std::to_string(n) + " of the dialog answers is not JSON");
        out.push_back(std::move(v));
    }
    return out;
}

Result<std::shared_ptr<AnswerDialogs>> AnswerDialogs::load(const std::filesystem::path& file) {
    // Binary mode passes the bytes on unchanged; parse copes with carriage returns itself.
    std::ifstream in(file, std::ios::binary);
    if (!in) return AppError::io("cannot read the dialog answers " + file.string());
    std::stringstream ss;
    ss << in.rdbuf();
    ZUV_ASSIGN(auto answers, parse(ss.str()));
    return std::make_shared<AnswerDialogs>(std::move(answers));
}

AnswerDialogs::AnswerDialogs(std::vector<json> answers) : answers_(answers.begin(), answers.end()) {}
AnswerDialogs::~AnswerDialogs() = default;

std::optional<json> AnswerDialogs::next() {
    // The lock covers only the removal and is released before the caller runs `done`, so a
    // callback may ask for another dialog without deadlock.
    std::lock_guard lk(mu_);
    if (answers_.empty()) return std::nullopt;
    json v = std::move(answers_.front());
    answers_.pop_front();
    return v;
}

void AnswerDialogs::open(const OpenOptions& options, OpenDone done) {
    // The answer is used up even if it turns out to have the wrong form; the next dialog gets the
    // one after it.
    auto a = next();
    if (!a) return done(AppError::message("No dialog answer is left"));
    std::vector<std::string> paths;
    // An empty list stands for a cancelled dialog, and the answer [] has the same effect.
    if (a->is_null()) return done(paths);
    if (a->is_string()) {
        paths.push_back(a->get<std::string>());
        return done(paths);
    }
    if (a->is_array()) {
        for (const auto& p : *a) {
            if (!p.is_string()) return done(AppError::message("A dialog answer list must hold paths only"));
            paths.push_back(p.get<std::string>());
        }
        // A list with a single path is fine for a dialog that takes one; only two or more need
        // `multiple`.
        if (paths.size() > 1 && !options.multiple)
            return done(AppError::message("The dialog answer has several paths for a dialog that takes one"));
        return done(paths);
    }
    done(AppError::message("A dialog answer must be null, a path or a list of paths"));
}

void AnswerDialogs::save(const SaveOptions&, SaveDone done) {
    auto a = next();
    if (!a) return done(AppError::message("No dialog answer is left"));
    // An empty optional is success with nothing chosen, which the save command sends to the page
    // as null.
    if (a->is_null()) return done(std::optional<std::string>());
    if (a->is_string()) return done(std::optional<std::string>(a->get<std::string>()));
    done(AppError::message("A save dialog answer must be null or a path"));
}

void NoDialogs::open(const OpenOptions&, OpenDone done) {
    done(AppError::message("No dialog can be shown without a window (start with --dialog-answers FILE)"));
}

void NoDialogs::save(const SaveOptions&, SaveDone done) {
    done(AppError::message("No dialog can be shown without a window (start with --dialog-answers FILE)"));
}

}  // namespace zuv::shell
