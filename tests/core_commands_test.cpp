// The application-core commands through the dispatcher: cancel_job, set_parallel_jobs, tools_info,
// settings_*, system_*.
#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "app/dispatch.hpp"
#include "command/runtime.hpp"
#include "shell/app.hpp"
#include "state/auth.hpp"
#include "state/jobs.hpp"
#include "state/state.hpp"
#include "system/monitor.hpp"

namespace asio = boost::asio;
using namespace zuv;
using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// Locks around `sent`, so that a reply sent from another thread can't collide with the test
// reading it.
class Peer : public command::Peer {
public:
    bool send_text(std::string text) override {
        std::lock_guard lk(mu);
        sent.push_back(std::move(text));
        return true;
    }
    bool send_binary(std::string, const command::Bytes&) override { return true; }
    bool is_open() const override { return true; }
    std::mutex mu;
    std::vector<std::string> sent;
};

// The application's state with a dispatcher over it and no server in front. Commands make progress
// on `io` only while call() or a test runs it. The dispatcher comes last because its initializer
// uses the members above it.
struct Bench {
    shell::App app;
    state::AppState state;
    state::MotionJobs jobs;
    system::SystemMonitor monitor;
    state::AuthState auth;
    asio::io_context io;
    app::Dispatcher dispatcher{io.get_executor(), command::Ctx{app, state, jobs, monitor, auth}};

    // The commands' strands die with `io`: no pool thread may still hold a copy of one.
    ~Bench() { command::blocking_calls_settle(5s); }

    // Calls the command and answers its reply frame as JSON.
    json call(const std::string& cmd, json args) {
        auto peer = std::make_shared<Peer>();
        auto c = std::make_shared<command::Call>(peer, 7, cmd, std::move(args), command::Bytes{},
                                                 std::map<std::string, std::string>{});
        EXPECT_TRUE(dispatcher.invoke_handler(c));
        // Gives up the test's own reference, so the call lives only as long as the command keeps
        // it.
        c.reset();
        // An io_context that ran out of work stays stopped, and without this the second call on
        // one Bench would never run its handlers.
        io.restart();
        // Runs in slices of 10 ms, 500 at most, so a command that never answers fails after about
        // 5 seconds instead of hanging.
        for (int i = 0; i < 500; ++i) {
            io.run_for(10ms);
            std::lock_guard lk(peer->mu);
            if (!peer->sent.empty()) break;
        }
        std::lock_guard lk(peer->mu);
        EXPECT_EQ(peer->sent.size(), 1u);
        // Without a reply this gives a null json, which fails the caller's comparison, instead of
        // reading the front of an empty vector.
        return peer->sent.empty() ? json() : json::parse(peer->sent.front());
    }
};

// Lists the keys under "ok" in the order they were sent. It parses with ordered_json because plain
// json would sort them.
std::vector<std::string> top_keys(const std::string& frame) {
    auto ordered = nlohmann::ordered_json::parse(frame);
    std::vector<std::string> keys;
    for (auto& [k, v] : ordered["ok"].items()) keys.push_back(k);
    return keys;
}

}  // namespace

TEST(SetParallelJobs, ClampsTheCountThroughTheCommand) {
    struct Case {
        json count;
        // The count is held between 1 and 4: 0 becomes 1, and 9 becomes 4.
        uint32_t limit;
    } cases[] = {{2, 2}, {0, 1}, {9, 4}, {4, 4}, {1, 1}, {3, 3}, {1000000, 4}};
    Bench b;
    for (auto& c : cases) {
        json r = b.call("set_parallel_jobs", json{{"count", c.count}});
        EXPECT_EQ(r, json({{"id", 7}, {"ok", nullptr}})) << r.dump();
        EXPECT_EQ(b.state.parallel_limit(), c.limit) << c.count;
        // No job is running, so all permits are free and their number must follow the new limit.
        EXPECT_EQ(b.state.job_slots.free_permits(), c.limit);
    }
    // A negative count is refused, not raised to 1. The limit is still the 4 left by the last
    // case, 1000000.
    json bad = b.call("set_parallel_jobs", json{{"count", -1}});
    EXPECT_TRUE(bad.contains("err"));
    EXPECT_EQ(b.state.parallel_limit(), 4u);  // unchanged by a refused call
}

TEST(CancelJob, SignalsTheRegisteredJobAndIgnoresUnknownIds) {
    Bench b;
    state::JobHandle h = b.state.job_register("export:42");
    EXPECT_EQ(b.call("cancel_job", json{{"jobId", "export:42"}}), json({{"id", 7}, {"ok", nullptr}}));
    EXPECT_TRUE(h.signalled());
    // An unknown id gets the same reply as a known one; leaving `jobId` out is an error.
    EXPECT_EQ(b.call("cancel_job", json{{"jobId", "nothing"}}), json({{"id", 7}, {"ok", nullptr}}));
    EXPECT_TRUE(b.call("cancel_job", json::object()).contains("err"));
}

TEST(CoreCommands, ToolsInfoSystemInfoAndSystemUsageAnswer) {
    Bench b;
    json t = b.call("tools_info", json::object());
    ASSERT_TRUE(t.contains("ok"));
    EXPECT_TRUE(t["ok"]["ffmpeg"].is_string());
    EXPECT_TRUE(t["ok"]["version"].is_string());

    json i = b.call("system_info", json::object());
    ASSERT_TRUE(i.contains("ok")) << i.dump();
    EXPECT_TRUE(i["ok"]["os"].is_string());
    EXPECT_GE(i["ok"]["threads"].get<uint64_t>(), 1u);
    EXPECT_GT(i["ok"]["memoryBytes"].get<uint64_t>(), 0u);
    EXPECT_TRUE(i["ok"]["gpus"].is_array());

    // These two registrations are what `jobs` counts as 2 at the end.
    state::JobHandle h1 = b.state.job_register("prepare:a");
    state::JobHandle h2 = b.state.job_register("prepare:b");
    // The replies keep their fields in the order they are documented, not sorted.
    {
        // Goes through the steps of Bench::call by hand, because that returns parsed json with its
        // keys already sorted, and the order check needs the raw frame.
        auto peer = std::make_shared<Peer>();
        auto c = std::make_shared<command::Call>(peer, 8, "system_usage", json::object(), command::Bytes{},
                                                 std::map<std::string, std::string>{});
        ASSERT_TRUE(b.dispatcher.invoke_handler(c));
        c.reset();
        b.io.restart();
        for (int i = 0; i < 500 &&
                        [&] {
                            std::lock_guard lk(peer->mu);
                            return peer->sent.empty();
                        }();
             ++i)
            b.io.run_for(10ms);
        std::lock_guard lk(peer->mu);
        ASSERT_EQ(peer->sent.size(), 1u);
        // Sorted keys would put "appCpu" first, so a reply that lost its order fails here.
        EXPECT_EQ(top_keys(peer->sent.front()), (std::vector<std::string>{"cpu", "appCpu", "memoryUsed", "memoryTotal",
                                                                          "appMemory", "gpu", "gpuMemory", "jobs"}));
    }
    json u = b.call("system_usage", json::object());
    ASSERT_TRUE(u.contains("ok")) << u.dump();
    EXPECT_EQ(u["ok"]["jobs"], 2);
    EXPECT_GT(u["ok"]["appMemory"].get<uint64_t>(), 0u);
}
