// The motion render sink's commands. Arguments are read here; the work is in sink.cpp.
#include "motion/commands.hpp"

#include "command/runtime.hpp"
#include "lib/text.hpp"
#include "motion/sink.hpp"

namespace fs = std::filesystem;
using nlohmann::json;

namespace zuv::motion {

using namespace command;

namespace asio = boost::asio;

// The frame rate stays text because it goes to FFmpeg's -r as it is, so a fraction such as
// "30000/1001" keeps its exact value. A render already running under the same job id is discarded
// before the reply.
asio::awaitable<Result<Reply>> motion_render_start(Ctx& ctx, Call&, const Args& args) {
    motion::StartRequest req;
    req.job_id = args.req<std::string>("jobId");
    req.name = args.req<std::string>("name");
    req.width = args.req<uint32_t>("width");
    req.height = args.req<uint32_t>("height");
    req.fps = args.req<std::string>("fps");
    auto r = co_await motion::motion_render_start(ctx.state, ctx.jobs, req);
    if (!r.ok()) co_return std::move(r).error();
    co_return null_reply();
}

// The body is raw pixels, so the job, index and rectangle come in headers. They are read in this
// order because refusing a bad one needs those before it.
asio::awaitable<Result<Reply>> motion_render_frame(Ctx& ctx, Call& call, const Args&) {
    auto job = motion::frame_job_id(call.raw(), call.header("x-job"));
    if (!job.ok()) co_return std::move(job).error();
    // A malformed header still reaches the render, so the frames waiting behind this one end too.
    auto index = motion::frame_index(call.header("x-frame"));
    // The false says the index was unreadable, not absent: this could be any frame to come, so the
    // whole render is marked failed.
    if (!index.ok())
        co_return motion::motion_render_refused(ctx.jobs, *job, std::nullopt, false, motion::kBadIndex).error();
    auto rect = motion::frame_rect(call.header("x-rect"));
    // With the index known, a frame already written leaves the render unharmed, and so does an
    // unnumbered one.
    if (!rect.ok()) co_return motion::motion_render_refused(ctx.jobs, *job, *index, true, motion::kBadRect).error();
    // The body must fit exactly: a 64 by 32 rectangle needs 64 * 32 * 4 = 8192 bytes.
    auto r = co_await motion::motion_render_frame(ctx.jobs, *job, call.body(), call.body_length(), *index, *rect);
    if (!r.ok()) co_return std::move(r).error();
    co_return null_reply();
}

// The job leaves the map first, so a second finish is answered as not running.
asio::awaitable<Result<Reply>> motion_render_finish(Ctx& ctx, Call&, const Args& args) {
    auto job = args.req<std::string>("jobId");
    auto r = co_await motion::motion_render_finish(ctx.jobs, job);
    if (!r.ok()) co_return std::move(r).error();
    co_return json_reply(json(path_text(*r)));
}

// An unknown job is no error here.
asio::awaitable<Result<Reply>> motion_render_cancel(Ctx& ctx, Call&, const Args& args) {
    auto job = args.req<std::string>("jobId");
    co_await motion::motion_render_cancel(ctx.jobs, job);
    co_return null_reply();
}

asio::awaitable<Result<Reply>> motion_render_exists(Ctx& ctx, Call&, const Args& args) {
    auto name = args.req<std::string>("name");
    auto r = co_await command::run_blocking([&] { return motion::motion_render_exists(ctx.state, name); });
    if (!r.ok()) co_return std::move(r).error();
    // Null stands for a clip that is absent or empty.
    co_return json_reply(*r ? json(path_text(**r)) : json(nullptr));
}

asio::awaitable<Result<Reply>> motion_image(Ctx& ctx, Call&, const Args& args) {
    auto path = args.req<std::string>("path");
    auto r = co_await command::run_blocking([&] { return motion::motion_image(ctx.state, path); });
    if (!r.ok()) co_return std::move(r).error();
    co_return Reply(std::move(r).value());
}

// A rectangle lies within its frame, so the whole frame's size bounds it too.
std::optional<uint64_t> motion_frame_body_limit(Ctx& ctx, const std::map<std::string, std::string>& headers) {
    return motion::motion_frame_limit(ctx.jobs, headers);
}

}  // namespace zuv::motion
