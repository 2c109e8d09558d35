// The command table. Each row names its handler from the module that owns the command; a null handler
// answers "<name> is not available yet".
#include "app/dispatch.hpp"
#include "asr/commands.hpp"
#include "auth/commands.hpp"
#include "export/commands.hpp"
#include "index/commands.hpp"
#include "media/commands.hpp"
#include "net/commands.hpp"
#include "probe/commands.hpp"
#include "project/commands.hpp"
#include "render/commands.hpp"
#include "rhythm/commands.hpp"
#include "settings/commands.hpp"
#include "state/commands.hpp"
#include "system/commands.hpp"
#include "tools/commands.hpp"

namespace zuv::app {

using namespace command;

void inline_auth_cancel(Ctx& ctx, command::Call& call) { auth::auth_cancel_now(ctx, call); }
void inline_auth_saved(Ctx& ctx, command::Call& call) { auth::auth_saved_now(ctx, call); }

const std::vector<CommandEntry>& command_table() {
    static const std::vector<CommandEntry> table = {
        // project store
        {"project_open", project_open},
        {"project_create", project_create},
        {"project_close", project_close},
        {"project_save", project_save},
        {"project_save_as", project_save_as},
        {"project_rename", project_rename},
        {"read_project_file", read_project_file},
        {"recent_projects", recent_projects},
        {"recent_clear", recent_clear},
        {"director_chats_list", director_chats_list},
        {"director_chat_get", director_chat_get},
        {"director_chat_save", director_chat_save},
        {"director_chat_delete", director_chat_delete},
        {"director_notes_get", director_notes_get},
        {"director_notes_set", director_notes_set},
        // media pipeline and index
        {"import_media", cmd_import_media},
        {"prepare_asset", cmd_prepare_asset},
        {"rhythm_get", rhythm_get},
        {"transcript_get", transcript_get},
        {"search_moments", search_moments},
        {"shots_get", shots_get},
        {"index_status", index_status},
        {"speech_ready_assets", speech_ready_assets},
        // application core
        {"cancel_job", cmd_cancel_job},
        {"set_parallel_jobs", cmd_set_parallel_jobs},
        {"tools_info", cmd_tools_info},
        {"settings_load", cmd_settings_load},
        {"settings_save", cmd_settings_save},
        {"system_info", cmd_system_info},
        {"system_usage", cmd_system_usage},
        // speech recognition
        {"transcribe_asset", cmd_transcribe_asset},
        {"asr_status", cmd_asr_status},
        {"asr_install", cmd_asr_install},
        {"asr_remove", cmd_asr_remove},
        // export and motion rendering
        {"export_start", export_start},
        {"export_target", export_target},
        {"export_target_extension", export_target_extension},
        {"export_pick_path", export_pick_path},
        {"detect_encoders", detect_encoders},
        {"export_running", export_running},
        {"export_target_exists", export_target_exists},
        {"motion_image", motion_image},
        {"motion_render_start", motion_render_start},
        {"motion_render_frame", motion_render_frame, motion_frame_body_limit},
        {"motion_render_finish", motion_render_finish},
        {"motion_render_cancel", motion_render_cancel},
        {"motion_render_exists", motion_render_exists},
        // account and online services
        {"auth_sign_in", auth::cmd_auth_sign_in},
        {"auth_status", auth::cmd_auth_status},
        {"auth_sign_out", auth::cmd_auth_sign_out},
        {"auth_cancel", nullptr},
        {"auth_saved", nullptr},
        {"ai_chat", auth::cmd_ai_chat},
        {"ai_tool", auth::cmd_ai_tool},
        {"support_send", auth::cmd_support_send},
        {"review_send", auth::cmd_review_send},
        {"download_image", download_image},
    };
    return table;
}

}  // namespace zuv::app
