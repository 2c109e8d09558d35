// The shared application state every command reaches: the open project, the job registry, the parallel-job
// limit with its semaphore, the export target and the once-only encoder list. Each member has its own guard;
// no operation holds two of them at once, and none is held across a wait.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "lib/error.hpp"
#include "lib/result.hpp"

namespace zuv::state {

// The cancellation signal of one registered job. A signal given while nobody waits stays pending (at most
// one) and completes the next wait at once.
class JobHandle {
public:
    JobHandle();
    void signal();
    bool signalled() const;  // a signal is pending
    bool same(const JobHandle& other) const;
    // Completes when signalled (consuming the pending signal).
    boost::asio::awaitable<void> wait();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

// Counting semaphore of heavy-job permits; waiters are served first come, first served.
class JobSlots {
public:
    explicit JobSlots(uint32_t permits);
    ~JobSlots();

    // A held permit; giving it back happens when the last copy is dropped.
    class Permit {
    public:
        Permit() = default;
        explicit operator bool() const { return token_ != nullptr; }

    private:
        friend class JobSlots;
        std::shared_ptr<void> token_;
    };

    // Waits for a permit. Fails with "Shutting down" once the semaphore is closed.
    boost::asio::awaitable<Result<Permit>> acquire();
    void add(uint32_t n);
    // Takes up to n free permits away without waiting; answers how many were taken.
    uint32_t take_free(uint32_t n);
    uint32_t free_permits() const;
    // Fails every waiter and every later wait with "Shutting down".
    void close();

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

struct OpenProject {
    std::filesystem::path root;
    // The project's lock against other processes (project::ProjectLock). Declared before `db` so that it
    // is let go after the connection has closed.
    std::shared_ptr<void> lock;
    std::unique_ptr<SQLite::Database> db;  // reached only inside AppState::with_project
    std::set<std::filesystem::path> known_paths;
};

// The answer of every operation that needs an open project when there is none.
inline constexpr const char* kNoProject = "No project is open";

struct AppState {
    AppState();
    ~AppState();
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // ---- the open project (lock 1) ----
    // The one way to the open project and its connection: runs f(OpenProject&) with the project's lock
    // held and answers what f answers (a Result or a Status). Without an open project, or one without a
    // connection, f does not run and the answer is "No project is open".
    template <class F>
    std::invoke_result_t<F, OpenProject&> with_project(F&& f) {
        std::lock_guard lk(project_mu_);
        if (!project_ || !project_->db) return AppError::message(kNoProject);
        return f(*project_);
    }
    // f(std::optional<OpenProject>&) with the lock held: opening, replacing and closing the project, and
    // the reads that take "no project" as an answer of their own. The previous connection closes inside f.
    template <class F>
    std::invoke_result_t<F, std::optional<OpenProject>&> with_project_slot(F&& f) {
        std::lock_guard lk(project_mu_);
        return f(project_);
    }

    Result<std::filesystem::path> project_root();
    void known_path_add(const std::filesystem::path& p);
    bool known_path_contains(const std::filesystem::path& p);

    // ---- the job registry (lock 2) ----
    JobHandle job_register(const std::string& id);
    // Removes the entry only when it is still the one this registration made.
    void job_remove(const std::string& id, const JobHandle& handle);
    void job_cancel(const std::string& id);
    void job_cancel_all();
    // Every job but the one registered under `id` (the export a reloaded page reopens its project beside).
    void job_cancel_all_but(const std::string& id);
    // The number of ids in the registry (system_usage's `jobs`).
    size_t job_count();

    // ---- the parallel-job limit (lock 3) and its semaphore ----
    void parallel_limit_set(uint32_t n);
    uint32_t parallel_limit();
    JobSlots job_slots{2};

    // ---- the export target (lock 4) ----
    std::mutex export_mu;
    std::optional<std::filesystem::path> export_target_path;
    // The export running now (one at a time, so that two never write one file): its job, the target it
    // writes and its progress, which a reloaded page asks for.
    struct RunningExport {
        std::string job_id;
        std::filesystem::path target;
        double progress = 0;
    };
    std::optional<RunningExport> running_export;

    // ---- the detected encoders, filled once ----
    std::mutex encoders_mu;
    std::optional<std::vector<std::string>> encoders;

private:
    std::mutex project_mu_;
    std::optional<OpenProject> project_;

    struct Registry;
    std::unique_ptr<Registry> registry_;
    std::mutex limit_mu_;
    uint32_t limit_ = 2;
};

// A job registered under `id` for the life of this object: however the work ends (a thrown failure
// included), exactly this registration leaves the registry.
class JobRegistration {
public:
    JobRegistration(AppState& state, std::string id)
            : state_(state), id_(std::move(id)), handle_(state.job_register(id_)) {}
    ~JobRegistration() { state_.job_remove(id_, handle_); }
    JobRegistration(const JobRegistration&) = delete;
    JobRegistration& operator=(const JobRegistration&) = delete;
    const JobHandle& handle() const { return handle_; }

private:
    AppState& state_;
    std::string id_;
    JobHandle handle_;
};

// The canonical form of a path: absolute, links followed; the path unchanged when it cannot be resolved.
std::filesystem::path canonical_or_same(const std::filesystem::path& p);
// The resolved form of a path: links and ".." followed when the file system can; else the normal form, so
// that ".." can never climb out of a folder on paper either.
std::filesystem::path resolved_or_normal(const std::filesystem::path& p);
// Whether `path` lies in `folder` (or is it), compared component by component as both are given.
bool path_begins_with(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace zuv::state
