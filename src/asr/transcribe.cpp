#include "asr/transcribe.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include "command/co.hpp"
#include "command/runtime.hpp"
#include "index/transcript.hpp"
#include "lib/text.hpp"
#include "media/prepare.hpp"
#include "process/process.hpp"
#include "process/tools.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;
using namespace boost::asio::experimental::awaitable_operators;

namespace zuv::asr {

namespace {

constexpr size_t kTailLines = 30;
constexpr size_t kMaxLine = 4096;  // bytes kept of one line of the engine's standard error
constexpr size_t kFailureLines = 3;
constexpr const char* kKeys[] = {"assetId", "language", "model", "gpu"};

// Everything the checks chose, for the run.
struct Plan {
    fs::path track;
    ModelChoice model;
    EngineChoice engine;
};

// Steps that read the file system: the speech track, the model entry, the speech root, the model, the
// engine — in that order, the first failure answered.
Result<Plan> plan_make(const fs::path& root, const TranscribeRequest& req) {
    Plan plan;
    plan.track = root / "speech" / (req.asset_id + ".wav");
    if (!model_file_qualifies(plan.track))
        return app_error_message("This file's audio isn't ready yet. Wait for it to finish preparing.");
    ZUV_ASSIGN(AsrDownload entry, asr_lookup("model-" + req.model));
    ZUV_ASSIGN(fs::path speech_root, asr_root());
    ZUV_ASSIGN(plan.model, asr_model_find(speech_root, entry, speech_root / "models"));
    ZUV_ASSIGN(plan.engine, asr_engine_find(speech_root, req.gpu));
    return plan;
}

// Whether the open project is still the one the call started in.
bool project_is(state::AppState& state, const fs::path& root) {
    Result<fs::path> now = state.project_root();
    return now.ok() && *now == root;
}

// The one place a transcription touches the open project's connection: under the project's lock, and only
// while that project is still the one whose folder the run used.
Result<uint64_t> transcript_store(state::AppState& state, const fs::path& root, const TranscribeRequest& req,
                                  const std::string& language, const std::string& engine, const std::string& model,
                                  const std::vector<index::SpeechWord>& words) {
    return state.with_project_slot([&](std::optional<state::OpenProject>& p) -> Result<uint64_t> {
        if (!p || !p->db || p->root != root) return app_error_message("The project was closed");
        return index::transcript_save(*p->db, req.asset_id, language, engine, model, words);
    });
}

// The "asr" folder made, and an output of an earlier run gone: the engine's file is then surely this run's.
Status output_place_ready(const fs::path& dir, const fs::path& json_file) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return AppError::io(ec);
    fs::remove(json_file, ec);
    if (ec) return AppError::io(ec);  // something that cannot be removed would be read as this run's output
    return {};
}

Result<WhisperOutput> output_read(const fs::path& json_file) {
    std::FILE* f = std::fopen(json_file.c_str(), "rb");
    if (!f) return AppError::io(std::error_code(errno, std::system_category()));
    std::string bytes;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    const bool failed = std::ferror(f) != 0;
    const int e = errno;
    std::fclose(f);
    if (failed) return AppError::io(std::error_code(e ? e : EIO, std::system_category()));
    return whisper_output_parse(utf8_lossy(bytes));
}

void progress_send(const command::Channel& channel, double fraction) {
    json m = json::object();
    m["progress"] = fraction;
    (void)channel.send(m);  // a page that has gone does not stop the run
}

// The engine's standard error to its end: each line that carries a percentage becomes a progress message,
// and the last lines are kept for a failure's message. Bytes that are not UTF-8 are replaced, never a stop;
// a line is cut at 4 KiB, so an engine that writes without line ends never fills the memory.
asio::awaitable<void> stderr_follow(asio::readable_pipe& pipe, process::TailLines& tail,
                                    const command::Channel& channel) {
    process::LineReader lines(pipe, kMaxLine);
    while (auto line = co_await lines.next()) {
        if (auto f = whisper_progress_parse(*line)) progress_send(channel, *f);
        tail.push(std::move(*line));
    }
}

// Registered and running: the folder, the engine with its progress and cancellation, and its output.
asio::awaitable<Result<WhisperOutput>> engine_run(state::AppState& state, const fs::path& root,
                                                  const TranscribeRequest& req, const Plan& plan,
                                                  const TranscribeEnv& env, const command::Channel& channel) {
    state::JobRegistration job(state, "transcribe:" + req.asset_id);
    const fs::path dir = root / "asr";
    const fs::path out_base = dir / req.asset_id;
    const fs::path out_json = dir / (req.asset_id + ".json");
    auto placing = [&dir, &out_json] { return output_place_ready(dir, out_json); };
    Status ready = co_await command::run_blocking(std::move(placing));
    if (!ready.ok()) co_return std::move(ready).error();

    const unsigned processors = env.processors ? env.processors() : processor_count();
    process::Command cmd = process::tool_command(plan.engine.program);
    cmd.args = engine_arguments(plan.model.file, plan.track, req.language, engine_threads(processors), out_base);
    if (plan.engine.program.has_parent_path()) cmd.cwd = plan.engine.program.parent_path();
    cmd.out = process::Stdio::Null;
    cmd.err = process::Stdio::Pipe;
    cmd.group = true;  // whatever the engine starts ends with it
    auto ex = co_await asio::this_coro::executor;
    ZUV_CO_ASSIGN(process::ChildProcess child, process::ChildProcess::start(ex, cmd));

    process::TailLines tail(kTailLines);
    state::JobHandle handle = job.handle();
    auto raced = co_await (stderr_follow(*child.err(), tail, channel) || handle.wait());
    if (raced.index() == 1) {
        child.kill();  // killed and reaped, with its group
        co_return AppError::cancelled();
    }
    // An engine may close its standard error and go on running: the wait for its exit is cancellable too.
    auto ended = co_await (child.wait() || handle.wait());
    if (ended.index() == 1) {
        child.kill();
        co_return AppError::cancelled();
    }
    ZUV_CO_ASSIGN(process::ExitStatus status, std::move(std::get<0>(ended)));
    // A death by a signal is a failure like a non-zero exit.
    if (!status.success())
        co_return app_error_message("Transcription failed: " +
                                    process::tool_failure_text(status, tail.joined(), kFailureLines));

    auto reading = [&out_json] { return output_read(out_json); };
    Result<WhisperOutput> out = co_await command::run_blocking(std::move(reading));
    if (!out.ok()) co_return std::move(out).error();
    progress_send(channel, 1.0);
    co_return out;
}

}  // namespace

TranscribeRequest transcribe_request_read(const command::Args& args) {
    command::ArgRecord req =
        args.record("req", "a transcription request", std::vector<const char*>(std::begin(kKeys), std::end(kKeys)), 4);
    TranscribeRequest r;
    r.asset_id = req.req<std::string>("assetId");
    r.language = req.req<std::string>("language");
    r.model = req.req<std::string>("model");
    r.gpu = req.req<bool>("gpu");
    return r;
}

nlohmann::ordered_json to_json(const TranscribeResult& r) {
    nlohmann::ordered_json j;
    j["language"] = r.language;
    j["words"] = r.words;
    j["sentences"] = r.sentences;
    return j;
}

unsigned processor_count() { return std::thread::hardware_concurrency(); }

unsigned engine_threads(unsigned processors) {
    if (processors == 0) return 4;
    return std::clamp(processors, 2u, 8u);
}

std::vector<std::string> engine_arguments(const fs::path& model, const fs::path& track, const std::string& language,
                                          unsigned threads, const fs::path& out_base) {
    return {
        "-m",   path_text(model), "-f",  path_text(track),    "-l", language, "-t", std::to_string(threads), "-ml", "1",
        "-sow", "-ojf",           "-of", path_text(out_base), "-pp"};
}

std::string engine_label(const std::string& engine_id) {
    return engine_id == "engine-gpu" ? "whisper.cpp (GPU)" : "whisper.cpp";
}

asio::awaitable<Result<TranscribeResult>> transcribe_asset(state::AppState& state, const TranscribeRequest& req,
                                                           const command::Channel& progress, const TranscribeEnv& env) {
    if (!media::asset_id_valid(req.asset_id)) co_return app_error_message("Invalid media id");
    if (req.language != "auto" && req.language != "en" && req.language != "hi")
        co_return app_error_message("Unknown language");
    ZUV_CO_ASSIGN(fs::path root, state.project_root());
    auto planning = [&root, &req] { return plan_make(root, req); };
    ZUV_CO_ASSIGN(Plan plan, co_await command::run_blocking(std::move(planning)));

    ZUV_CO_ASSIGN([[maybe_unused]] state::JobSlots::Permit permit, co_await state.job_slots.acquire());
    // A wait for the permit may outlast the project: never run for, or save into, another one.
    if (!project_is(state, root)) co_return app_error_message("The project was closed");

    ZUV_CO_ASSIGN(WhisperOutput out, co_await engine_run(state, root, req, plan, env, progress));
    // The job is no longer registered from here on.

    const std::string engine = engine_label(plan.engine.id);
    const std::string& model = plan.model.name;
    auto saving = [&] { return transcript_store(state, root, req, out.language, engine, model, out.words); };
    ZUV_CO_ASSIGN(uint64_t sentences, co_await command::run_blocking(std::move(saving)));
    TranscribeResult result;
    result.language = out.language;
    result.words = out.words.size();
    result.sentences = sentences;
    co_return result;
}

}  // namespace zuv::asr
