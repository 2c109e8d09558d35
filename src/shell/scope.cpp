/*
 * Keeps granted folders and files as resolved paths and tests requested paths against them. Grants
 * and is_allowed share one resolver, so links in existing parts compare equal. Resolving touches
 * the disk and happens before the mutex is taken.
 */
#include "shell/scope.hpp"

namespace fs = std::filesystem;

namespace zuv::shell {

fs::path AssetScope::resolve(const fs::path& p) {
    std::error_code ec;
    fs::path abs = fs::absolute(p, ec);
    if (ec) return p.lexically_normal();
    fs::path c = fs::weakly_canonical(abs, ec);
    return ec ? abs.lexically_normal() : c;
}

void AssetScope::allow_directory(const fs::path& dir) {
    auto r = resolve(dir);
    std::lock_guard lk(mu_);
    dirs_.insert(r);
}

void AssetScope::allow_file(const fs::path& file) {
    auto r = resolve(file);
    std::lock_guard lk(mu_);
    files_.insert(r);
}

void AssetScope::clear() {
    std::lock_guard lk(mu_);
    dirs_.clear();
    files_.clear();
}

bool AssetScope::is_allowed(const fs::path& path) const {
    if (!path.is_absolute()) return false;
    return is_allowed_resolved(resolve(path));
}

bool AssetScope::is_allowed_resolved(const fs::path& r) const {
    if (!r.is_absolute()) return false;
    std::lock_guard lk(mu_);
    if (files_.count(r)) return true;
    for (const auto& d : dirs_) {
        // Compares whole path components: under /a, /a/b gives b and passes, while /ab gives ../ab
        // and fails.
        auto rel = r.lexically_relative(d);
        if (!rel.empty() && *rel.begin() != "..") return true;
    }
    return false;
}

}  // namespace zuv::shell
