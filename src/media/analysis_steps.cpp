// The four analyses of the preparation pipeline. Owned by the analysis module, which fills these bodies;
// until then each answers "not built" and the pipeline skips it without an event.
#include "media/pipeline.hpp"

namespace zuv::media {

boost::asio::awaitable<AnalysisResult> analysis_silences(const AnalysisInput&) {
    co_return std::optional<uint64_t>{};
}

boost::asio::awaitable<AnalysisResult> analysis_scenes(const AnalysisInput&) {
    co_return std::optional<uint64_t>{};
}

boost::asio::awaitable<AnalysisResult> analysis_shots(const AnalysisInput&) {
    co_return std::optional<uint64_t>{};
}

boost::asio::awaitable<AnalysisResult> analysis_rhythm(const AnalysisInput&) {
    co_return std::optional<uint64_t>{};
}

}  // namespace zuv::media
