// prepare_asset: the checks, the per-asset guard, the job permit and registration, and the pipeline of
// media steps and analyses with its event stream.
#pragma once

#include <filesystem>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "command/command.hpp"
#include "lib/result.hpp"
#include "media/pipeline.hpp"
#include "state/state.hpp"

namespace zuv::media {

// Reads the `req` argument: an object with the keys of PrepareRequest, or an array of the thirteen values
// in order (the last two may be missing). Throws command::ArgError.
PrepareRequest prepare_request_read(const command::Args& args);

// Non-empty, and only 0-9, a-z and "_".
bool asset_id_valid(const std::string& id);

// The whole command after its arguments are read: null (success) or the first failure.
boost::asio::awaitable<Status> prepare_asset(state::AppState& state, const PrepareRequest& req,
                                             const command::Channel& channel);

// The steps in order for one registered job.
boost::asio::awaitable<Status> prepare_pipeline(state::AppState& state, const std::filesystem::path& root,
                                                const PrepareRequest& req, const state::JobHandle& handle,
                                                const command::Channel& channel);

}  // namespace zuv::media
