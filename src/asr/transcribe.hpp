// transcribe_asset: the checks, the model and engine choice, the parallel-job permit, the job
// "transcribe:<assetId>", the engine run with its progress, the engine's output read into words and the
// transcript saved into the project the call started in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include "asr/choice.hpp"
#include "asr/output.hpp"
#include "command/command.hpp"
#include "lib/result.hpp"
#include "state/state.hpp"

namespace zuv::asr {

struct TranscribeRequest {
    std::string asset_id;
    std::string language;  // "auto", "en" or "hi"
    std::string model;     // a catalogue id without "model-"
    bool gpu = false;
};

// The `req` argument: an object with assetId, language, model and gpu (other keys ignored), or a list of
// the four values in that order; a wrong one is refused with the bridge's argument error.
TranscribeRequest transcribe_request_read(const command::Args& args);

struct TranscribeResult {
    std::string language;
    uint64_t words = 0;
    uint64_t sentences = 0;
};
// {language, words, sentences} in that order.
nlohmann::ordered_json to_json(const TranscribeResult& r);

// The number of logical processors the system reports; 0 when it cannot tell.
unsigned processor_count();

// What the command asks of the machine, so that tests can give their own.
struct TranscribeEnv {
    std::function<unsigned()> processors = processor_count;
};

// The engine's thread count: 4 when the system reports 0 processors, else the count within 2..8.
unsigned engine_threads(unsigned processors);

// The engine's 15 arguments: -m model -f track -l language -t threads -ml 1 -sow -ojf -of base -pp.
std::vector<std::string> engine_arguments(const std::filesystem::path& model, const std::filesystem::path& track,
                                          const std::string& language, unsigned threads,
                                          const std::filesystem::path& out_base);

// "whisper.cpp (GPU)" for the engine "engine-gpu", "whisper.cpp" for any other.
std::string engine_label(const std::string& engine_id);

// The whole command after its arguments are read. Progress goes to the channel as {"progress": f}.
boost::asio::awaitable<Result<TranscribeResult>> transcribe_asset(state::AppState& state, const TranscribeRequest& req,
                                                                  const command::Channel& progress,
                                                                  const TranscribeEnv& env);

}  // namespace zuv::asr
