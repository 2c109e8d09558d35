// The updater: asks the platform server whether a newer Zuv exists, downloads the package, checks its
// signature against the key this build trusts and puts it in place of the installed program. The restart
// that runs the new program is the page's to ask for (plugin:process|restart).
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.hpp"

namespace zuv::update {

inline constexpr const char* kTarget = "linux";
inline constexpr const char* kArch = "x86_64";

// What an update is checked against.
struct Trust {
    std::string public_key;      // standard base64 of the public key file; empty: this build installs nothing
    bool loopback_http = false;  // http to a loopback host too (test programs only)
};

// This build's trust: the key set when Zuv was built (cmake/update.cmake), https addresses only. Defined
// weak: a test program may link its own in its place; the program `zuv` has no other way in.
Trust update_trust();

// Removes what a run that was killed while installing left in the temporary folder: this user's folders
// "zuv-update-XXXXXX" that no run holds. Called once at start-up.
void leftovers_remove();

// The update address for this system and `version`: `base` followed by the endpoint path with its
// placeholders filled in.
std::string update_endpoint(const std::string& base, const std::string& version);

// An address the updater may use: https, or http to a loopback host when the trust allows it.
Status address_check(const std::string& url, const Trust& trust);

// An update on offer: the manifest's fields.
struct Offer {
    std::string version;
    std::string notes;
    std::string date;
    std::string url;        // the package: the new program itself
    std::string signature;  // standard base64 of its signature file
};

// The manifest, read strictly: {"version", "url", "signature", "notes"?, "pub_date"?}. A version that is
// not newer than `running` is refused: the manifest is unsigned, so this is what keeps an old, signed
// package from being offered again.
Result<Offer> manifest_read(std::string_view body, const std::string& running);

// Asks `endpoint`: 204 → nothing on offer; 200 → the manifest; anything else fails. `limit` covers the
// whole exchange. Blocking: for the blocking pool.
Result<std::optional<Offer>> update_check(const std::string& endpoint, const std::string& running, const Trust& trust,
                                          std::chrono::milliseconds limit);

struct InstallEvents {
    std::function<void(std::optional<uint64_t> length)> started;  // the body begins; its length when told
    std::function<void(uint64_t chunk)> progress;                 // a piece of the body arrived
    std::function<void()> finished;                               // the whole body is in
};

// Downloads the package into a private folder of its own (0700), checks its signature there and only then
// writes those same bytes beside `program` (a ".part." sibling, the program's mode) and renames them over
// it. Any failure leaves `program` as it was and removes what was downloaded. `limit` covers the download.
// The package is refused as soon as it is larger than `largest` bytes, or than the length its answer states
// (one stating more than `largest` is refused before its body is read). Blocking: for the blocking pool.
inline constexpr uint64_t kPackageLargest = uint64_t(512) << 20;
Status update_install(const Offer& offer, const Trust& trust, const std::filesystem::path& program,
                      const InstallEvents& events, std::chrono::milliseconds limit, uint64_t largest = kPackageLargest);

}  // namespace zuv::update
