// Native open and save dialogs as the backend sees them. The desktop window shows GTK's file chooser; a
// headless run answers from a file of prepared answers (`--dialog-answers FILE`) so tests can drive them.
#pragma once

#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "command/dialogs.hpp"
#include "lib/result.hpp"

namespace zuv::shell {

using command::Dialogs;
using command::FileFilter;
using command::OpenDone;
using command::OpenOptions;
using command::SaveDone;
using command::SaveOptions;

// Reads the "options" object of the dialog commands; throws std::invalid_argument naming the bad key.
OpenOptions open_options_from_json(const nlohmann::json& options);
SaveOptions save_options_from_json(const nlohmann::json& options);

// Prepared answers, consumed in order, one per dialog shown. The file holds either one JSON list or one
// JSON value per line (blank lines skipped). Each answer is
//   null                 the user cancelled
//   "path"               one chosen file or folder
//   ["path", ...]        several (an open dialog with multiple: true)
// An answer of the wrong form for its dialog, or no answer left, fails that dialog with a clear message.
class AnswerDialogs : public Dialogs {
public:
    // Parses the text of an answers file; the error names the line (or item) that is not JSON.
    static Result<std::vector<nlohmann::json>> parse(const std::string& text);
    static Result<std::shared_ptr<AnswerDialogs>> load(const std::filesystem::path& file);

    explicit AnswerDialogs(std::vector<nlohmann::json> answers);
    ~AnswerDialogs() override;
    void open(const OpenOptions& options, OpenDone done) override;
    void save(const SaveOptions& options, SaveDone done) override;

private:
    std::optional<nlohmann::json> next();
    std::mutex mu_;
    std::deque<nlohmann::json> answers_;
};

// A run without a window and without prepared answers: every dialog fails saying why.
class NoDialogs : public Dialogs {
public:
    void open(const OpenOptions&, OpenDone done) override;
    void save(const SaveOptions&, SaveDone done) override;
};

}  // namespace zuv::shell
