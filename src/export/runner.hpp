// export_start: runs the interface's FFmpeg argument list into the export target, with progress and
// cancellation. The output is written to the target's ".part." sibling and renamed into place on success, so
// a failed or cancelled export removes only what it wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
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
    // With parts: each is rendered into a file of the project's "generated" folder, a few side by side, and
    // `args` (the sound's list: its inputs, graph, codec and the container's options) runs beside them into
    // a sound file there; the join then copies the joined parts' picture and the sound into the target.
    std::vector<ExportPart> parts;
    size_t parts_at_once = 0;  // how many parts run side by side; 0: `parts_at_once(cores)`
};

// Parts running side by side, from the machine's cores: one part keeps under three cores busy, so a
// couple at once fill a usual machine. The builder gives each part's encoder its share of the threads and
// a short lookahead, so that two parts together stay near one single-input run's memory (under 1 GB at
// 1080p).
size_t parts_at_once(unsigned cores);

// A graph longer than this goes to FFmpeg as a script file rather than as one argument (a single argument
// of a program is limited to 128 KiB on Linux).
inline constexpr size_t kGraphArgumentLimit = 64 * 1024;

// The export target as it was when the export began, once FFmpeg has written it. Every list (each part's and
// the last) passes the same input and option checks before anything runs; the part files and their list are
// removed however the export ends. Parts run side by side (`parts_at_once`); the first part that
// fails answers and stops the others, and a cancellation stops every one. Progress is the sum of the parts'
// fractions, each weighted by its length; fractions never fall, and a successful export ends with exactly 1.0.
boost::asio::awaitable<Result<std::filesystem::path>> export_start(AppState& state, const ExportRequest& req,
                                                                   const media::ProgressFn& on_progress);

}  // namespace zuv::exporting
