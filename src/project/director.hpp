// The Director's chats and notes, kept as opaque JSON text in the open project's database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/result.hpp"

namespace zuv::state {
struct AppState;
}  // namespace zuv::state

namespace zuv::project {

struct ChatSummary {
    std::string id;
    std::string title;
    int64_t updated_at = 0;
};
// Each entry's keys in the order id, title, updatedAt.
nlohmann::ordered_json to_json(const std::vector<ChatSummary>& list);

inline constexpr size_t kChatMaxBytes = 4194304;
inline constexpr size_t kNotesMaxBytes = 65536;

// 1 to 64 ASCII letters, digits, "_" or "-"; otherwise "Bad chat id".
Status chat_id_check(const std::string& id);

Result<std::vector<ChatSummary>> director_chats_list(state::AppState& state);
Result<std::optional<std::string>> director_chat_get(state::AppState& state, const std::string& id);
Status director_chat_save(state::AppState& state, const std::string& id, const std::string& title,
                          const std::string& runs);
Status director_chat_delete(state::AppState& state, const std::string& id);
Result<std::optional<std::string>> director_notes_get(state::AppState& state);
Status director_notes_set(state::AppState& state, const std::string& json);

}  // namespace zuv::project
