// The export commands: export_target, export_target_extension, export_pick_path, detect_encoders,
// export_target_exists, export_start and export_running. Arguments are read here; the work is in target.cpp, runner.cpp
// and the media pipeline's encoder detection.
#include "exporting/commands.hpp"
#include "command/runtime.hpp"
#include "exporting/runner.hpp"
#include "exporting/target.hpp"
#include "lib/text.hpp"
#include "media/progress.hpp"
#include "media/proxy.hpp"
#include "state/state.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace zuv::exporting {

using namespace command;

namespace asio = boost::asio;

namespace {

// The answer of the target commands: the path as text, or null.
struct TargetReply {
    std::optional<fs::path> path;
    json to_json() const { return path ? json(path_text(*path)) : json(nullptr); }
};

// The working encoders, in the order they were tried.
struct EncoderListReply {
    std::vector<std::string> names;
    json to_json() const { return json(names); }
};

}  // namespace

asio::awaitable<Result<Reply>> export_target(Ctx& ctx, Call&, const Args&) {
    co_return json_reply(TargetReply{exporting::export_target_get(ctx.state)}.to_json());
}

asio::awaitable<Result<Reply>> export_target_extension(Ctx& ctx, Call&, const Args& args) {
    auto ext = args.req<std::string>("extension");
    auto r = co_await command::run_blocking([&] { return exporting::export_target_extension(ctx.state, ext); });
    if (!r.ok()) co_return std::move(r).error();
    co_return json_reply(TargetReply{*r}.to_json());
}

asio::awaitable<Result<Reply>> export_pick_path(Ctx& ctx, Call&, const Args& args) {
    exporting::PickRequest req;
    req.default_name = args.req<std::string>("defaultName");
    req.default_dir = args.opt<std::string>("defaultDir");
    req.extension = args.opt<std::string>("extension");
    auto dialogs = ctx.app.dialogs();
    auto r = co_await exporting::export_pick_path(ctx.state, *dialogs, req);
    if (!r.ok()) co_return std::move(r).error();
    co_return json_reply(TargetReply{*r}.to_json());
}

asio::awaitable<Result<Reply>> detect_encoders(Ctx& ctx, Call&, const Args&) {
    auto r = co_await media::encoder_list(ctx.state);
    if (!r.ok()) co_return std::move(r).error();
    co_return json_reply(EncoderListReply{*r}.to_json());
}

// Whether a file is at the current export target (an export there replaces it): true or false.
asio::awaitable<Result<Reply>> export_target_exists(Ctx& ctx, Call&, const Args&) {
    auto target = exporting::export_target_get(ctx.state);
    std::error_code ec;
    co_return json_reply(json(target.has_value() && fs::exists(*target, ec)));
}

// The export running now, for a page that was reloaded meanwhile: {jobId, target, progress}, or null.
asio::awaitable<Result<Reply>> export_running(Ctx& ctx, Call&, const Args&) {
    json out = nullptr;
    {
        std::lock_guard lk(ctx.state.export_mu);
        if (auto& r = ctx.state.running_export)
            out = json{{"jobId", r->job_id}, {"target", path_text(r->target)}, {"progress", r->progress}};
    }
    co_return json_reply(out);
}

asio::awaitable<Result<Reply>> export_start(Ctx& ctx, Call&, const Args& args) {
    exporting::ExportRequest req;
    req.job_id = args.req<std::string>("jobId");
    req.args = args.req<std::vector<std::string>>("args");
    req.duration_us = args.req<int64_t>("durationUs");
    auto lists = [&](const char* key, const char* what, std::vector<exporting::ExportPart>& into) {
        if (args.opt<json>(key))
            for (const auto& list : args.records(key, what))
                into.push_back({list.req<std::vector<std::string>>("args"), list.req<int64_t>("durationUs")});
    };
    lists("parts", "an export part", req.parts);
    lists("soundWindows", "a sound window", req.sound_windows);
    auto channel = args.channel("onProgress");
    media::ProgressFn on_progress = [channel](double f) { (void)media::progress_send(channel, f); };
    auto r = co_await exporting::export_start(ctx.state, req, on_progress);
    if (!r.ok()) co_return std::move(r).error();
    co_return json_reply(TargetReply{*r}.to_json());
}

}  // namespace zuv::exporting
