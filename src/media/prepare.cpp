#include "media/prepare.hpp"

#include <map>
#include <memory>
#include <mutex>

#include "command/co.hpp"
#include "command/runtime.hpp"
#include "index/schema.hpp"
#include "media/events.hpp"
#include "media/proxy.hpp"
#include "media/shared_decode.hpp"
#include "media/steps.hpp"
#include "probe/import.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using nlohmann::json;

namespace zuv::media {

namespace {

constexpr const char* kKeys[] = {"assetId", "path", "kind", "durationUs", "width",     "height",  "hasAudio",
                                 "hdr",     "vfr",  "fps",  "proxy",      "proxySize", "hwDecode"};

}  // namespace

PrepareRequest prepare_request_read(const command::Args& args) {
    // An object with the keys, or the positional form: the values in order, the last two may be missing.
    command::ArgRecord req =
        args.record("req", "a preparation request", std::vector<const char*>(std::begin(kKeys), std::end(kKeys)), 11);
    PrepareRequest r;
    r.asset_id = req.req<std::string>("assetId");
    r.path = req.req<std::string>("path");
    r.kind = req.req<std::string>("kind");
    r.duration_us = req.req<int64_t>("durationUs");
    r.width = req.req<uint32_t>("width");
    r.height = req.req<uint32_t>("height");
    r.has_audio = req.req<bool>("hasAudio");
    r.hdr = req.req<bool>("hdr");
    r.vfr = req.req<bool>("vfr");
    // A frame rate: {num, den} or [num, den].
    if (auto fps = req.opt_record("fps", "a frame rate", {"num", "den"}, 2))
        r.fps = probe::Fps{fps->req<uint32_t>("num"), fps->req<uint32_t>("den")};
    r.proxy = req.req<std::string>("proxy");
    if (auto size = req.opt<uint32_t>("proxySize")) r.proxy_size = *size;
    if (auto hw = req.opt<bool>("hwDecode")) r.hw_decode = *hw;
    return r;
}

bool asset_id_valid(const std::string& id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_')) return false;
    return true;
}

namespace {

// One preparation per asset of a project at a time: the second waits here, before taking a job permit,
// and then finds the first one's files in place.
class AssetGuards {
public:
    std::shared_ptr<state::JobSlots> get(const std::string& key) {
        std::lock_guard lk(mu_);
        for (auto it = guards_.begin(); it != guards_.end();)
            it = it->second.expired() ? guards_.erase(it) : std::next(it);
        auto& weak = guards_[key];
        auto g = weak.lock();
        if (!g) {
            g = std::make_shared<state::JobSlots>(1);
            weak = g;
        }
        return g;
    }

private:
    std::mutex mu_;
    std::map<std::string, std::weak_ptr<state::JobSlots>> guards_;
};

AssetGuards& asset_guards() {
    static AssetGuards g;
    return g;
}

bool is_regular_absolute(const fs::path& p) {
    if (!p.is_absolute()) return false;
    std::error_code ec;
    auto st = fs::status(p, ec);
    return !ec && fs::is_regular_file(st);
}

}  // namespace

asio::awaitable<Status> prepare_asset(state::AppState& state, const PrepareRequest& req,
                                      const command::Channel& channel) {
    if (!asset_id_valid(req.asset_id)) co_return app_error_message("Invalid media id");
    ZUV_CO_ASSIGN(fs::path root, state.project_root());
    // FFmpeg reads whatever it is given: only a known, absolute, regular file goes to it.
    if (!is_regular_absolute(req.path) || !state.known_path_contains(req.path))
        co_return app_error_message("That file isn't part of this project");

    const std::string guard_key = root.string() + '\n' + req.asset_id;
    std::shared_ptr<state::JobSlots> guard = asset_guards().get(guard_key);
    ZUV_CO_ASSIGN(state::JobSlots::Permit own_turn, co_await guard->acquire());
    ZUV_CO_ASSIGN(state::JobSlots::Permit permit, co_await state.job_slots.acquire());

    // The job leaves the registry however the pipeline ends, a thrown failure included.
    struct Registration {
        state::AppState& state;
        std::string id;
        state::JobHandle handle;
        ~Registration() { state.job_remove(id, handle); }
    };
    const std::string job_id = "prepare:" + req.asset_id;
    Registration job{state, job_id, state.job_register(job_id)};
    Status result = co_await prepare_pipeline(state, root, req, job.handle, channel);
    co_return result;
}

namespace {

using AnalysisFn = asio::awaitable<AnalysisResult> (*)(const AnalysisInput&);

asio::awaitable<bool> marked_check(state::AppState& state, const fs::path& root, const std::string& asset_id,
                                   const char* kind) {
    const std::string id = asset_id;
    const std::string k = kind;
    co_return co_await command::run_blocking([&state, &root, &id, &k] { return analysis_marked(state, root, id, k); });
}

asio::awaitable<Status> analysis_run(state::AppState& state, const fs::path& root, const PrepareRequest& req,
                                     const process::Input& media, const fs::path& speech, const SharedMade& shared,
                                     const char* kind, AnalysisFn fn, const command::Channel& channel) {
    if (co_await marked_check(state, root, req.asset_id, kind)) co_return Status{};
    AnalysisInput in{state, root, req, media, speech, &shared};
    AnalysisResult r = co_await fn(in);
    if (!r.ok()) co_return std::move(r).error();
    if (r->has_value()) event_send(channel, event_analysis(kind, **r));
    co_return Status{};
}

// A source without a duration (a stream written to a pipe, say) takes the duration of a file made from it,
// so that the steps after it (the analyses) get intervals that end after they start. A probe that fails or finds
// nothing leaves the duration as it was.
void duration_complete(PrepareRequest& req, const Result<probe::MediaInfo>& made) {
    if (req.duration_us > 0) return;
    if (made.ok() && made->duration_us > 0) req.duration_us = made->duration_us;
}

// The asset's own file as FFmpeg reads it. A still image is read as its one file: the call's kind is believed
// when it says so; a path FFmpeg could take as a pattern is a still when its probe says so, so that a still
// sent as "video" never opens the files a pattern names. Anything else is read by the reader its probe found,
// which refuses a playlist or a list of other files ("That file type isn't supported: hls") before FFmpeg
// opens what it names.
asio::awaitable<Status> source_check(PrepareRequest& req) {
    if (req.kind == "image") {
        req.still_image = true;
        co_return Status{};
    }
    ZUV_CO_ASSIGN(probe::MediaInfo probed, co_await probe::probe_file(req.path));
    req.still_image = process::pattern_like(req.path) && probed.kind == "image";
    req.source_formats = probed.format;
    co_return Status{};
}

// What the steps after the proxy would decode for: their files not in place, their analyses not marked.
asio::awaitable<SharedWanted> wanted_after_proxy(state::AppState& state, const fs::path& root,
                                                 const PrepareRequest& req, const SpriteLayout& layout) {
    const bool video = req.kind == "video";
    const bool audio = req.has_audio && req.kind != "image";
    SharedWanted wanted;
    if (video && !output_ready(sprite_path(root, req.asset_id))) wanted.sprite = layout;
    wanted.peaks = audio && !output_ready(peaks_path(root, req.asset_id));
    wanted.speech = audio && !output_ready(speech_path(root, req.asset_id));
    if (audio) {
        wanted.silences = !co_await marked_check(state, root, req.asset_id, index::kSilences);
        wanted.rhythm = !co_await marked_check(state, root, req.asset_id, index::kRhythm);
    }
    if (video) {
        wanted.scenes = !co_await marked_check(state, root, req.asset_id, index::kScenes);
        wanted.shots = !co_await marked_check(state, root, req.asset_id, index::kShots);
    }
    co_return wanted;
}

// The sampled frames' pictures a run left for the keyframes go when the preparation ends, however it ends.
struct FramesGone {
    fs::path dir;
    ~FramesGone() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

}  // namespace

asio::awaitable<Status> prepare_pipeline(state::AppState& state, const fs::path& root, const PrepareRequest& request,
                                         const state::JobHandle& handle, const command::Channel& channel) {
    PrepareRequest req = request;  // the duration may be completed from the proxy or the speech track
    const bool video = req.kind == "video";
    ZUV_CO_TRY(co_await source_check(req));
    const process::Input source(req.path, req.source_formats, req.still_image);
    process::Input media = source;
    bool made_proxy = false;  // the media input is the proxy: one file of one picture and one sound stream

    // The poster is made in the proxy's own run when that run is made now: it decodes the source anyway, and
    // its picture is the one the poster's own run seeks to. Its event still comes first: the proxy's progress
    // waits behind the gate until the poster is in place.
    const bool fused_proxy =
        req.proxy == "video" && fused_proxy_fits(req) && !output_ready(proxy_video_path(root, req.asset_id));
    bool poster_in_run = false;
    if (video) {
        fs::path poster = poster_path(root, req.asset_id);
        if (output_ready(poster)) {
            event_send(channel, event_file("poster", poster));
        } else if (fused_proxy) {
            poster_in_run = true;
        } else {
            ZUV_CO_ASSIGN(poster, co_await poster_make(root, req.asset_id, req.duration_us, source));
            event_send(channel, event_file("poster", poster));
        }
    }
    ProgressGate gate(channel, !poster_in_run);
    // A poster the run did not make (one that failed, was cancelled or found no frame at the seek) is made
    // alone, as without the run, before anything after it is announced.
    auto poster_alone = [&]() -> asio::awaitable<Status> {
        if (gate.is_open()) co_return Status{};
        ZUV_CO_ASSIGN(fs::path poster, co_await poster_make(root, req.asset_id, req.duration_us, source));
        event_send(channel, event_file("poster", poster));
        gate.open();
        co_return Status{};
    };
    FramesGone frames_gone{shared_files_of(root, req.asset_id).keyframes};

    const bool audio = req.has_audio && req.kind != "image";
    SpriteLayout layout = sprite_layout(req.duration_us, req.width, req.height);
    // What the steps after the proxy take instead of decoding themselves: made by the proxy's own run on the
    // source when the proxy is made now, else by one decode of the proxy; each step then takes its part, and
    // runs alone as before only for what neither made.
    SharedMade shared;
    bool fused_made = false;

    if (req.proxy == "video" || req.proxy == "audio") {
        bool as_video = req.proxy == "video";
        fs::path proxy = as_video ? proxy_video_path(root, req.asset_id) : proxy_audio_path(root, req.asset_id);
        if (!output_ready(proxy)) {
            if (fused_proxy) {
                SharedWanted wanted = co_await wanted_after_proxy(state, root, req, layout);
                if (poster_in_run) wanted.poster_seek = poster_seek_text(req.duration_us);
                wanted.keyframes = wanted.shots && req.duration_us <= kKeyframesFromRunUpToUs;
                if (wanted.any() || wanted.poster_seek) {
                    auto fused = co_await fused_proxy_run(state, root, req, wanted, handle, channel, gate);
                    if (Status made = co_await poster_alone(); !made.ok()) {
                        // As when the poster comes first: its failure ends the preparation with nothing of
                        // the proxy's run announced or kept.
                        shared_files_clear(shared_files_of(root, req.asset_id));
                        if (fused.ok() && *fused) remove_quietly(fused.value()->proxy);
                        co_return made;
                    }
                    if (!fused.ok()) co_return std::move(fused).error();
                    if (*fused) {
                        proxy = fused.value()->proxy;
                        shared = std::move(fused.value()->shared);
                        fused_made = true;
                    }
                }
            }
            ZUV_CO_TRY(co_await poster_alone());
            if (!fused_made && as_video) {
                ZUV_CO_ASSIGN(proxy, co_await proxy_video_make(state, root, req, handle, channel));
            } else if (!fused_made) {
                ZUV_CO_ASSIGN(proxy,
                              co_await proxy_audio_make(root, req.asset_id, source, req.duration_us, handle, channel));
            }
        }
        event_send(channel, event_file("proxy", proxy));
        media = process::Input(proxy, kProxyFormat);
        made_proxy = true;
        if (req.duration_us <= 0) {
            auto probed = co_await probe::probe_file(proxy);
            duration_complete(req, probed);
        }
    }

    layout = sprite_layout(req.duration_us, req.width, req.height);  // the duration may come from the proxy
    if (made_proxy && !fused_made) {
        const SharedWanted wanted = co_await wanted_after_proxy(state, root, req, layout);
        if (wanted.worth()) {
            ZUV_CO_ASSIGN(shared, co_await shared_decode_run(root, req.asset_id, media, wanted, handle));
        }
    }

    if (video) {
        fs::path sprite = sprite_path(root, req.asset_id);
        if (shared.sprite) {
            ZUV_CO_TRY(move_into_place(*shared.sprite, sprite));
        } else if (!output_ready(sprite)) {
            ZUV_CO_ASSIGN(sprite, co_await sprite_make(root, req.asset_id, layout, media));
        }
        event_send(channel, event_sprite(sprite, layout));
    }

    fs::path speech;
    if (audio) {
        fs::path peaks = peaks_path(root, req.asset_id);
        if (shared.peaks) {
            ZUV_CO_TRY(peaks_write(peaks, *shared.peaks));
        } else if (!output_ready(peaks)) {
            ZUV_CO_ASSIGN(peaks, co_await peaks_make(root, req.asset_id, media, handle));
        }
        event_send(channel, event_peaks(peaks));

        speech = speech_path(root, req.asset_id);
        if (shared.speech) {
            ZUV_CO_TRY(move_into_place(*shared.speech, speech));
        } else if (!output_ready(speech)) {
            ZUV_CO_ASSIGN(speech, co_await speech_make(root, req.asset_id, media, req.duration_us, handle));
        }
        event_send(channel, event_file("speech", speech));
        if (req.duration_us <= 0) {  // no proxy, or one that told nothing either
            auto probed = co_await probe::probe_file(speech);
            duration_complete(req, probed);
        }
    }

    if (audio)
        ZUV_CO_TRY(co_await analysis_run(state, root, req, media, speech, shared, index::kSilences, &analysis_silences,
                                         channel));
    if (video) {
        ZUV_CO_TRY(
            co_await analysis_run(state, root, req, media, speech, shared, index::kScenes, &analysis_scenes, channel));
        ZUV_CO_TRY(
            co_await analysis_run(state, root, req, media, speech, shared, index::kShots, &analysis_shots, channel));
    }
    if (audio)
        ZUV_CO_TRY(
            co_await analysis_run(state, root, req, media, speech, shared, index::kRhythm, &analysis_rhythm, channel));
    co_return Status{};
}

}  // namespace zuv::media
