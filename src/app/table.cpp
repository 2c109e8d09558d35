// The command table. Each row names its handler from the module that owns the command; a null handler
// answers "<name> is not available yet".
#include "app/dispatch.hpp"
#include "asr/commands.hpp"
#include "auth/commands.hpp"
#include "exporting/commands.hpp"
#include "index/commands.hpp"
#include "media/commands.hpp"
#include "motion/commands.hpp"
#include "net/commands.hpp"
#include "probe/commands.hpp"
#include "process/commands.hpp"
#include "project/commands.hpp"
#include "rhythm/commands.hpp"
#include "settings/commands.hpp"
#include "state/commands.hpp"
#include "system/commands.hpp"

namespace zuv::app {

using namespace command;

// Hands the context and the call straight on to auth::auth_cancel_now and adds nothing of its own.
// The auth_cancel row below has a null handler, so the table does not lead here: code that wants a
// sign-in cancelled has to call this function by name. Putting it in the row instead would change
// which path the command takes.
void inline_auth_cancel(Ctx& ctx, command::Call& call) { auth::auth_cancel_now(ctx, call); }

// Returns a reference to one table that lives until the process exits. It is built on the first
// call, and C++ guarantees that threads arriving together wait for that single construction. The
// vector is const, so its rows do not move and a pointer or reference to a row stays valid.
// Building it inside the function also means a caller does not depend on the order in which
// globals of other source files are initialised.
const std::vector<CommandEntry>& command_table() {
    // A row pairs the command's name, as a plain string, with a function from the owning module.
    // The compiler catches a wrong function name but not a misspelt or repeated command string, so
    // check those by eye when adding a row. The motion_render_frame row gives a third value,
    // motion_frame_body_limit; the other rows leave that member at its CommandEntry default. The
    // section comments only group the rows for reading.
    static const std::vector<CommandEntry> table = {
        // project store
        {"project_open", project::project_open},
        {"project_create", project::project_create},
        {"project_close", project::project_close},
        {"project_save", project::project_save},
        {"project_save_as", project::project_save_as},
        {"project_rename", project::project_rename},
        {"read_project_file", project::read_project_file},
        {"recent_projects", project::recent_projects},
        {"recent_clear", project::recent_clear},
        {"director_chats_list", project::director_chats_list},
        {"director_chat_get", project::director_chat_get},
        {"director_chat_save", project::director_chat_save},
        {"director_chat_delete", project::director_chat_delete},
        {"director_notes_get", project::director_notes_get},
        {"director_notes_set", project::director_notes_set},
        // media pipeline and index
        {"import_media", probe::cmd_import_media},
        {"prepare_asset", media::cmd_prepare_asset},
        {"rhythm_get", rhythm::rhythm_get},
        {"transcript_get", index::transcript_get},
        {"search_moments", index::search_moments},
        {"shots_get", index::shots_get},
        {"index_status", index::index_status},
        {"speech_ready_assets", index::speech_ready_assets},
        // application core
        {"cancel_job", state::cmd_cancel_job},
        {"set_parallel_jobs", state::cmd_set_parallel_jobs},
        {"tools_info", process::cmd_tools_info},
        {"settings_load", settings::cmd_settings_load},
        {"settings_save", settings::cmd_settings_save},
        {"system_info", system::cmd_system_info},
        {"system_usage", system::cmd_system_usage},
        // speech recognition
        {"transcribe_asset", asr::cmd_transcribe_asset},
        {"asr_status", asr::cmd_asr_status},
        {"asr_install", asr::cmd_asr_install},
        {"asr_remove", asr::cmd_asr_remove},
        // export and motion rendering
        {"export_start", exporting::export_start},
        {"export_target", exporting::export_target},
        {"export_target_extension", exporting::export_target_extension},
        {"export_pick_path", exporting::export_pick_path},
        {"detect_encoders", exporting::detect_encoders},
        {"export_running", exporting::export_running},
        {"export_target_exists", exporting::export_target_exists},
        {"motion_image", motion::motion_image},
        {"motion_render_start", motion::motion_render_start},
        {"motion_render_frame", motion::motion_render_frame, motion::motion_frame_body_limit},
        {"motion_render_finish", motion::motion_render_finish},
        {"motion_render_cancel", motion::motion_render_cancel},
        {"motion_render_exists", motion::motion_render_exists},
        // account and online services
        {"auth_sign_in", auth::cmd_auth_sign_in},
        {"auth_status", auth::cmd_auth_status},
        {"auth_sign_out", auth::cmd_auth_sign_out},
        {"auth_cancel", nullptr},
        {"auth_saved", auth::cmd_auth_saved},
        {"ai_chat", auth::cmd_ai_chat},
        {"ai_tool", auth::cmd_ai_tool},
        {"support_send", auth::cmd_support_send},
        {"review_send", auth::cmd_review_send},
        {"download_image", net::download_image},
    };
    // Hands out the shared table itself; a caller that stores it by value makes its own copy of
    // the rows.
    return table;
}

}  // namespace zuv::app
