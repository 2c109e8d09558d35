// Installing a speech component: the download (HTTP through libcurl, SHA-256 while writing, progress on
// the call's channel), the move into place of a model, the unpacking of an engine archive into a fresh
// folder that must hold `whisper-cli`, and the job "asr-install:<id>" that cancel_job stops.
//
// Files beside the install path while an install runs:
//   models/<stem>.part.<ext>   the model being downloaded (part_path of the install path)
//   engines/<file>.part.zip    the engine archive being downloaded
//   engines/<file>.new         the folder the archive is unpacked into, renamed to engines/<file> at the end
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "asr/catalogue.hpp"
#include "command/call.hpp"
#include "lib/result.hpp"
#include "state/state.hpp"

namespace zuv::asr {

// Time limits of one download. A server that accepts the connection and then sends fewer than
// `low_speed_bytes` a second for `low_speed_time` (while the answer's head is awaited, or in the body)
// ends the download, as does a connection not made within `connect`.
struct DownloadLimits {
    std::chrono::milliseconds connect{std::chrono::seconds(30)};
    long low_speed_bytes = 1;
    std::chrono::seconds low_speed_time{std::chrono::seconds(60)};
};

// Each byte as two lower-case hexadecimal digits, in order.
std::string hex_lower(std::span<const unsigned char> bytes);

// An open file descriptor, closed with the object.
class FileHandle {
public:
    FileHandle() = default;
    explicit FileHandle(int fd) : fd_(fd) {}
    FileHandle(FileHandle&& o) noexcept : fd_(o.release()) {}
    FileHandle& operator=(FileHandle&& o) noexcept;
    ~FileHandle();
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    explicit operator bool() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Downloads entry.url into `dest` (created or truncated), checking the body against entry.sha256 and
// reporting {done, total} on `channel`; runs on the calling thread, watching `cancel` at least every
// 100 ms, from the first connection to the last byte. On success the answer is `dest`'s descriptor, opened
// for reading and writing, holding exactly the verified bytes; on failure `dest` is gone.
Result<FileHandle> asr_download(const std::filesystem::path& dest, const AsrDownload& entry,
                                const state::JobHandle& cancel, const command::Channel& channel,
                                const DownloadLimits& limits = {});

// Unpacks the zip archive read from `archive` (a descriptor, used from its start and closed here) into
// `folder`, which is made and must not exist as anything but a folder. Every entry stays inside `folder`:
// names that are empty, absolute, with a drive or UNC prefix or with a ".." component (with "/" or "\" as
// the separator) and link entries are refused; folders and files are created relative to their parent's
// descriptor without following links; files get mode 0755 when the archive marks them executable, else
// 0644. A refusal or failure: "Couldn't unpack the speech engine: …", entries written before it stay.
Status speech_engine_unzip(FileHandle archive, const std::filesystem::path& folder);

// The whole install of one catalogue entry into `install_path` ("<root>/engines/<file>" or
// "<root>/models/<file>"), with the job "asr-install:<id>" registered (no permit taken). A second install
// of the same id while one runs is refused before anything is touched.
boost::asio::awaitable<Status> asr_install(state::AppState& state, const AsrDownload& entry,
                                           const std::filesystem::path& install_path, const command::Channel& channel,
                                           const DownloadLimits& limits = {});

// The command's work: the entry looked up by id and installed under the speech root.
boost::asio::awaitable<Status> asr_install(state::AppState& state, std::string_view id,
                                           const command::Channel& channel);

// Removes what an install that a killed run (or a refused unpack) left beside the catalogue's install paths:
// the model's part file, the engine's archive and its unpack folder, exactly those names and nothing else.
// Called once at start-up, before any install can run.
void leftovers_remove();

}  // namespace zuv::asr
