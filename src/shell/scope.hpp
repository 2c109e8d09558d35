// The asset protocol's scope: the folders (with everything below them) and single files that the page may
// read through /asset/. Empty at start.
#pragma once

#include <filesystem>
#include <mutex>
#include <set>
#include <string>

#include "command/host.hpp"

namespace zuv::shell {

class AssetScope : public command::AssetGrants {
public:
    void allow_directory(const std::filesystem::path& dir) override;
    void allow_file(const std::filesystem::path& file) override;
    void clear() override;
    bool is_allowed(const std::filesystem::path& path) const override;
    // The same check of a path that is already resolved (the path of an open descriptor), as it stands.
    bool is_allowed_resolved(const std::filesystem::path& resolved) const;

private:
    static std::filesystem::path resolve(const std::filesystem::path& p);
    mutable std::mutex mu_;
    std::set<std::filesystem::path> dirs_;
    std::set<std::filesystem::path> files_;
};

}  // namespace zuv::shell
