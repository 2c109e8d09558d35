// Shared by the analysis tests: an open project in a temporary folder, a runner for coroutines, and media
// rendered by FFmpeg.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "index/schema.hpp"
#include "media/pipeline.hpp"
#include "state/state.hpp"

namespace zuv::testing {

namespace fs = std::filesystem;

struct ProjectFixture {
    state::AppState state;
    fs::path root;
    explicit ProjectFixture(const std::string& tag) {
        root = fs::temp_directory_path() / ("zuv-" + tag + "-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(reinterpret_cast<uintptr_t>(this)));
        fs::create_directories(root / "thumbs");
        fs::create_directories(root / "speech");
        open();
    }
    ~ProjectFixture() {
        state.with_project_slot([](std::optional<state::OpenProject>& slot) { slot.reset(); });
        fs::remove_all(root);
    }
    void open() {
        state::OpenProject p;
        p.root = root;
        p.db = std::make_unique<SQLite::Database>((root / "project.db").string(),
                                                  SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        EXPECT_TRUE(index::index_schema_apply(*p.db).ok());
        state.with_project_slot([&](std::optional<state::OpenProject>& slot) { slot = std::move(p); });
    }
    SQLite::Database& db() {
        return *state.with_project_slot([](std::optional<state::OpenProject>& slot) { return slot->db.get(); });
    }
    int64_t count(const std::string& sql) { return db().execAndGet(sql).getInt64(); }
    bool marked(const std::string& asset, const char* kind) { return media::analysis_marked(state, root, asset, kind); }
};

// Runs one awaitable to its end on a fresh context.
template <class T>
T run_sync(boost::asio::awaitable<T> a) {
    boost::asio::io_context io;
    std::optional<T> out;
    boost::asio::co_spawn(
        io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(a)); }, boost::asio::detached);
    io.run();
    return std::move(*out);
}

// ffmpeg -hide_banner -nostdin -v error -y <args>; the test fails when it does not succeed.
inline void render(const std::string& args) {
    const std::string cmd = "ffmpeg -hide_banner -nostdin -v error -y " + args;
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace zuv::testing
