// Running motion-graphic renders, by job id.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zuv::state {

// One running render as the state holds it. What else it is (its FFmpeg, its files) belongs to the module
// that runs renders (src/motion), which derives from this.
struct MotionRender {
    explicit MotionRender(uint64_t frame_bytes) : frame_bytes(frame_bytes) {}
    virtual ~MotionRender() = default;
    MotionRender(const MotionRender&) = delete;
    MotionRender& operator=(const MotionRender&) = delete;

    const uint64_t frame_bytes;  // width × height × 4: the exact size of one frame
};

// The renders by job id. The lock guards the map alone and is held only to find, insert or remove an
// entry: never across a frame write, a wait for FFmpeg or a file operation.
struct MotionJobs {
    MotionJobs() = default;
    MotionJobs(const MotionJobs&) = delete;
    MotionJobs& operator=(const MotionJobs&) = delete;

    // Inserts under the id and answers the render it replaced, if any.
    std::shared_ptr<MotionRender> insert(const std::string& id, std::shared_ptr<MotionRender> render) {
        std::lock_guard lk(mu_);
        auto& slot = renders_[id];
        std::swap(slot, render);
        return render;
    }
    std::shared_ptr<MotionRender> find(const std::string& id) {
        std::lock_guard lk(mu_);
        auto it = renders_.find(id);
        return it == renders_.end() ? nullptr : it->second;
    }
    std::shared_ptr<MotionRender> remove(const std::string& id) {
        std::lock_guard lk(mu_);
        auto it = renders_.find(id);
        if (it == renders_.end()) return nullptr;
        auto r = std::move(it->second);
        renders_.erase(it);
        return r;
    }
    // The frame size of the render under the id, if one runs.
    std::optional<uint64_t> frame_bytes(const std::string& id) {
        std::lock_guard lk(mu_);
        auto it = renders_.find(id);
        if (it == renders_.end()) return std::nullopt;
        return it->second->frame_bytes;
    }
    // Drops every render, ending any FFmpeg still running. Renders hold pipes of the I/O context they were
    // started on: the program clears them before that context goes.
    void clear() {
        std::map<std::string, std::shared_ptr<MotionRender>> gone;
        std::lock_guard lk(mu_);
        gone.swap(renders_);
    }

private:
    std::mutex mu_;
    std::map<std::string, std::shared_ptr<MotionRender>> renders_;
};

}  // namespace zuv::state
