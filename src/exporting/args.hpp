// What an export's argument list may hold. The interface's argument builder composes the list; the runner
// only runs what passes here: every input a file of this project, and otherwise only the options, values and
// filters the builder emits, so that no argument can make FFmpeg read or write any other file or address.
// The vocabulary is kept beside tests/fixtures/export_args.json, the builder's outputs it is tested against.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "lib/result.hpp"
#include "state/state.hpp"

namespace zuv::exporting {

// Whether the path lies in the open project's "generated" folder, compared component by component after
// resolving links and ".." (a path that cannot be resolved is compared in its normal form). False without an
// open project; the folder is not created.
bool in_generated_folder(state::AppState& state, const std::string& path);

// The inputs of the list: each element after an "-i", in order ("-i" as the value of another option counts).
// "Missing input after -i" when the list ends with "-i"; "<input> isn't part of this project" for the first
// input that is neither an absolute path in "generated" nor a known media file. The result is the inputs.
Result<std::vector<std::string>> export_inputs_check(state::AppState& state, const std::vector<std::string>& args);

// Each input of a checked list read as process::Input reads a user's file: only through the file protocol
// and only by the reader its probe found (`formats`: input path → ffprobe's format name; every input of the
// list is in it). The runner's own inputs (its pipes, its list of parts, its silence) are not in the
// builder's lists and stay as they are.
void export_inputs_limit(std::vector<std::string>& args, const std::map<std::string, std::string>& formats);

// The largest filter graph (in bytes) and the most inputs one list may hold, and the same summed over every
// list of one export (its parts and sound windows): past them "That export is too complex.". Set with a
// margin above what the builder makes for a timeline of 5,000 one-second cuts, every cut with every effect,
// as one run and in parts (bench/export_graph.mjs measures it; its figures are in bench/RESULTS.md).
inline constexpr size_t kGraphLimit = 36 * 1024 * 1024;
inline constexpr size_t kInputLimit = 6000;
inline constexpr size_t kRequestGraphLimit = 36 * 1024 * 1024;
inline constexpr size_t kRequestInputLimit = 14000;
Status export_size_check(const std::vector<std::string>& args);

// Every element an option of the builder's vocabulary followed by a value of the form that option takes,
// the filter graph made only of the builder's filters: "That export option isn't allowed: <arg>" names the
// first element that is not (for a bad value, the value).
Status export_options_check(const std::vector<std::string>& args);

// The names of the filters of a graph, in order, as FFmpeg's graph parser reads them (quotes and
// backslashes honoured); a Message naming the graph when it is not one FFmpeg would read the same way.
Result<std::vector<std::string>> graph_filter_names(std::string_view graph);

}  // namespace zuv::exporting
