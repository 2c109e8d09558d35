// export_start: runs the interface's FFmpeg argument list into the export target, with progress and
// cancellation. The output is written to the target's ".part." sibling and renamed into place on success, so
// a failed or cancelled export removes only what it wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/result.hpp"
#include "media/progress.hpp"
#include "state/state.hpp"

namespace zuv::exporting {

// One part of the picture of an export in parts: a run of its own, `duration_us` long.
struct ExportPart {
    std::vector<std::string> args;  // without the fixed options and the output
    int64_t duration_us = 0;
};

struct ExportRequest {
    std::string job_id;             // registered in the job registry for cancel_job
    std::vector<std::string> args;  // FFmpeg's arguments without the fixed options and the output
    int64_t duration_us = 0;        // the denominator of the progress fraction
    // With parts: the parts compose their frames, in order, into one encoder that writes the picture into
    // a file of the project's "generated" folder (or, for a format no frame pipe carries, each part is
    // encoded into a file of its own there), and `args` (the sound's list: its inputs, graph, codec and the
    // container's options) runs beside them into a sound file there; the join then copies the picture and
    // the sound into the target.
    std::vector<ExportPart> parts;
    size_t parts_at_once = 0;  // how many parts' runs go at once; 0: `composers_at_once` or `parts_at_once`
    // With parts, the sound's mix in consecutive windows (each list its inputs, its graph, "-map [aout]" and
    // "-t" its length): their samples go, one window after the other, into one encoder whose input 0 they
    // are, `args` then holding the codec's and the container's options and, counted from 1, only the inputs
    // of the clips that its own graph mixes over input 0 (a bed under the cuts, decoded once).
    std::vector<ExportPart> sound_windows;
};

// Parts' runs going at once, from the machine's cores. With encoders of their own: one part keeps under
// three cores busy, so a couple at once fill a usual machine; the builder gives each part's encoder its
// share of the threads and a short lookahead, so that two parts together stay near one single-input run's
// memory (under 1 GB at 1080p).
size_t parts_at_once(unsigned cores);
// Through one encoder: the part being pumped and the next ones, started ahead so that each is primed (its
// inputs open, each decoded from the key frame before its cut, its first frame made) when its turn comes.
// A part's priming takes longer than its frames take to encode, so one primed ahead starves the encoder;
// two primed ahead give each part two parts' encoding time to prime in (three places from 4 cores on, two
// below). Each place holds a part's decoders and frames, about 100 MB at 1080p whatever the cores, beside an
// encoder of a frame thread a core: a fourth place bought no time and cost its 100 MB.
size_t composers_at_once(unsigned cores);

// The bound on libx264's memory for frames of `width` × `height` pixels in `pix_fmt` on `cores` cores, as
// the options to add to its list: "-threads:v <n>" where its frame threads would pass their budget, and
// "-rc-lookahead <n>" where its preset's lookahead would. Each frame thread holds about eight frames' bytes
// (the frame it encodes and its reconstruction with the half-pel planes), each lookahead frame about two;
// the threads get 256 MiB and the lookahead 128 MiB (but at least 4 threads, or one a core below 4 cores,
// and 10 frames, so that large frames still encode at a usable pace). Below the budget nothing is added
// (FFmpeg's own choice: one and a half threads a core, the preset's 40 frames). The same rule serves one run
// and the one encoder of an export in parts, so their encoders are alike.
std::vector<std::string> x264_limits(uint32_t width, uint32_t height, std::string_view pix_fmt, unsigned cores);

// x264_limits for a list of the builder's that libx264 encodes ("-c:v libx264" and "-pix_fmt" in `codec`),
// at the size of the picture `picture` composes (the base of the output's size its graph lays every picture
// over, its first "color" source); nothing for another encoder or a list without such a base.
std::vector<std::string> encoder_limits(const std::vector<std::string>& picture, const std::vector<std::string>& codec,
                                        unsigned cores);

// A graph longer than this goes to FFmpeg as a script file rather than as one argument (a single argument
// of a program is limited to 128 KiB on Linux).
inline constexpr size_t kGraphArgumentLimit = 64 * 1024;

// The export target as it was when the export began, once FFmpeg has written it. Every list (each part's and
// the last) passes the same input and option checks before anything runs; the runner's files are removed
// however the export ends. The first run that fails (a part, the encoder, the sound) answers and stops the
// others, and a cancellation stops every one. Progress is the one encoder's over the whole length, or with
// encoders of their own the sum of the parts' fractions, each weighted by its length; it never falls, and
// a successful export ends with exactly 1.0.
boost::asio::awaitable<Result<std::filesystem::path>> export_start(state::AppState& state, const ExportRequest& req,
                                                                   const media::ProgressFn& on_progress);

}  // namespace zuv::exporting
