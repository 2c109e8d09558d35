// The bridge.
//
// Reading a page's message: a save whose operation log holds many entries, read as the server reads every
// text frame (the repeated-key check included) and by the plain parser, at 1,000 to 100,000 entries. The
// time per entry should stay flat as the log grows.
//
// Round trips over loopback, the way the page makes them: a client WebSocket (TCP_NODELAY, as browsers set
// it, one frame per message) against the real server, and, interleaved call by call, against a bare
// WebSocket peer (Beast, one frame per message, TCP_NODELAY) answering the same bytes: a trivial call (the
// size of `settings_load`'s answer), raw replies of 1 MiB and 8.3 MB (a 1080p RGBA frame) read into a fresh
// buffer first, as `read_project_file` does, and raw bodies of the same sizes into a command that answers
// their length. Our side is laid out as the application runs it: the listener and HTTP on the I/O context's
// threads, the page's connection on the bridge's one thread, each call a task of its own on a strand of
// the bridge's context (the file on the blocking pool), as the dispatcher spawns it (co_spawn, which starts
// the task in place on the bridge's thread); the bare peer answers in place on its one thread. Each reports
// the p50 of both and their ratio (ours / bare), and MiB/s for the raw bytes.
// Then `search_moments` through the bridge on the index benchmark's corpus (100,000 and 1,000,000
// sentences; rare, mid, common, two and three words), run on a worker as the handler runs it, beside the
// raw single joined statement (what a search pass once ran); p50 and p95 of both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "corpus.hpp"
#include "index/search.hpp"
#include "shell/scope.hpp"
#include "shell/server.hpp"
#include "shell/wire.hpp"
#include "support/session_cookie.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;
using Clock = std::chrono::steady_clock;
using zuv::command::Bytes;

std::string save_message(int entries) {
    std::string s = R"({"id":7,"cmd":"project_save","args":{"docJson":"{}","version":3,"ops":[)";
    for (int i = 0; i < entries; ++i) {
        if (i) s += ',';
        s += R"({"label":"Move clip )" + std::to_string(i) +
             R"(","source":"user","opsJson":"[{\"type\":\"clip.move\"}]"})";
    }
    s += "]}}";
    return s;
}

void ServerRead(benchmark::State& st) {
    const std::string text = save_message(static_cast<int>(st.range(0)));
    for (auto _ : st) {
        std::optional<zuv::command::DuplicateKey> d;
        benchmark::DoNotOptimize(zuv::shell::parse_message(text.data(), text.data() + text.size(), d));
    }
    st.SetItemsProcessed(st.iterations() * st.range(0));
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(text.size()));
}

void PlainParse(benchmark::State& st) {
    const std::string text = save_message(static_cast<int>(st.range(0)));
    for (auto _ : st) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    st.SetItemsProcessed(st.iterations() * st.range(0));
    st.SetBytesProcessed(st.iterations() * static_cast<int64_t>(text.size()));
}

// ---- round trips ---------------------------------------------------------------------------------------

// About what settings_load answers: the settings file's text.
const std::string& settings_text() {
    static const std::string text = [] {
        json s = {{"uiScale", 1.0},       {"parallelJobs", 2},
                  {"autosave", true},     {"language", "en"},
                  {"theme", "dark"},      {"speechModel", "base"},
                  {"lastExport", "h264"}, {"recentFolder", "/home/user/Videos/projects/this-week"},
                  {"encoder", "libx264"}, {"proxyHeight", 720},
                  {"snap", true}};
        return s.dump();
    }();
    return text;
}

const Bytes& payload(size_t n) {
    static std::map<size_t, Bytes> made;
    auto it = made.find(n);
    if (it != made.end()) return it->second;
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 131 + (i >> 9));
    return made.emplace(n, std::move(b)).first->second;
}

constexpr size_t kMiB = 1 << 20;
constexpr size_t kFrame = 1920 * 1080 * 4;  // 8,294,400 bytes

// A command's task as the dispatcher spawns it: a coroutine on the I/O context that answers.
net::awaitable<void> answer_settings(zuv::command::CallPtr call) {
    call->reply_ok(settings_text());
    co_return;
}
net::awaitable<void> answer_length(zuv::command::CallPtr call) {
    call->reply_ok(call->body().size());
    co_return;
}

// The real server as the application runs it: the listener and HTTP on as many I/O threads as the
// application runs, the page's connection and the commands' tasks on the bridge's one thread, with a command
// per measured call.
struct Bridge {
    net::io_context io;
    net::io_context bridge{1};
    net::executor_work_guard<net::io_context::executor_type> guard{io.get_executor()};
    net::executor_work_guard<net::io_context::executor_type> bridge_guard{bridge.get_executor()};
    net::thread_pool blocking{2};
    zuv::shell::AssetScope scope;
    std::unique_ptr<zuv::shell::Server> server;
    std::vector<std::thread> threads;

    Bridge() {
        zuv::shell::ServerOptions o;
        o.on_call = [this](zuv::command::CallPtr call) {
            const std::string& cmd = call->cmd();
            // Each call is its own task on a strand of the bridge's context, as the dispatcher spawns it; the
            // file is read on the blocking pool, as the handler's run_blocking does.
            if (cmd == "settings_load") {
                net::co_spawn(net::make_strand(bridge), answer_settings(call), net::detached);
            } else if (cmd == "read_project_file") {
                net::post(blocking, [call] { call->reply_raw(Bytes(payload(call->args().at("size").get<size_t>()))); });
            } else if (cmd == "body_length") {
                net::co_spawn(net::make_strand(bridge), answer_length(call), net::detached);
            } else if (cmd == "search_moments") {
                net::post(blocking, [call] {
                    auto& c = bench_corpus::corpus(call->args().at("sentences").get<int64_t>());
                    auto r = zuv::index::sentences_search(*c.db, call->args().at("query").get<std::string>(),
                                                          bench_corpus::kLimit);
                    if (r.ok())
                        call->reply_ok_text(zuv::index::search_hits_json(*r).dump());
                    else
                        call->reply_err(r.error().display());
                });
            } else {
                call->reply_err("Command " + cmd + " not found");
            }
        };
        o.bridge = bridge.get_executor();
        server = std::make_unique<zuv::shell::Server>(io.get_executor(), std::move(o), scope);
        server->start();
        const unsigned n = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < n; ++i) threads.emplace_back([this] { io.run(); });
        threads.emplace_back([this] { bridge.run(); });
    }
    ~Bridge() {
        server->stop();
        guard.reset();
        bridge_guard.reset();
        io.stop();
        bridge.stop();
        for (auto& t : threads) t.join();
    }
};

// A bare WebSocket peer: one connection, answered in place.
struct BarePeer {
    net::io_context io;
    tcp::acceptor acceptor{io, tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)};
    std::thread thread;

    BarePeer() {
        thread = std::thread([this] {
            tcp::socket s(io);
            acceptor.accept(s);
            s.set_option(tcp::no_delay(true));
            websocket::stream<tcp::socket> ws(std::move(s));
            ws.auto_fragment(false);
            ws.read_message_max(512ull << 20);
            beast::error_code ec;
            ws.accept(ec);
            beast::flat_buffer in;
            while (!ec) {
                in.clear();
                ws.read(in, ec);
                if (ec) break;
                const auto* data = static_cast<const char*>(in.data().data());
                if (ws.got_binary()) {
                    uint32_t n = 0;
                    std::memcpy(&n, data, 4);
                    json h = json::parse(std::string_view(data + 4, n));
                    ws.text(true);
                    ws.write(net::buffer(json{{"id", h["id"]}, {"ok", in.size() - 4 - n}}.dump()), ec);
                    continue;
                }
                json m = json::parse(std::string_view(data, in.size()));
                const std::string cmd = m["cmd"];
                if (cmd == "read_project_file") {
                    Bytes body(payload(m["args"]["size"].get<size_t>()));
                    const std::string prefix = zuv::shell::binary_prefix(json{{"id", m["id"]}, {"raw", true}}.dump());
                    ws.binary(true);
                    ws.write(std::array<net::const_buffer, 2>{net::buffer(prefix), net::buffer(body)}, ec);
                } else {
                    ws.text(true);
                    ws.write(net::buffer(json{{"id", m["id"]}, {"ok", settings_text()}}.dump()), ec);
                }
            }
        });
    }
    uint16_t port() const { return acceptor.local_endpoint().port(); }
    ~BarePeer() { thread.join(); }
};

// The page's side: one WebSocket, one call at a time.
struct Client {
    net::io_context io;
    websocket::stream<tcp::socket> ws{io};
    beast::flat_buffer in;
    int64_t id = 0;

    // With a server, the launch key is traded for the session cookie first, as the window does.
    Client(uint16_t port, const zuv::shell::Server* server) {
        const std::string host = "127.0.0.1:" + std::to_string(port);
        const std::string cookie = server ? zuv::testing::session_cookie(io, *server) : std::string();
        ws.next_layer().connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
        ws.next_layer().set_option(tcp::no_delay(true));
        ws.auto_fragment(false);
        ws.read_message_max(512ull << 20);
        ws.set_option(websocket::stream_base::decorator([cookie, host](websocket::request_type& r) {
            if (!cookie.empty()) r.set(http::field::cookie, cookie);
            r.set(http::field::origin, "http://" + host);
        }));
        ws.handshake(host, "/ipc");
    }
    // One call and its answer; the answer's size.
    size_t call(const std::string& cmd, const json& args) {
        ws.text(true);
        ws.write(net::buffer(json{{"id", ++id}, {"cmd", cmd}, {"args", args}}.dump()));
        in.clear();
        ws.read(in);
        return in.size();
    }
    size_t call_raw(const std::string& cmd, const Bytes& body) {
        const std::string prefix =
            zuv::shell::binary_prefix(json{{"id", ++id}, {"cmd", cmd}, {"args", json::object()}}.dump());
        ws.binary(true);
        ws.write(std::array<net::const_buffer, 2>{net::buffer(prefix), net::buffer(body)});
        in.clear();
        ws.read(in);
        return in.size();
    }
};

struct Pair {
    std::unique_ptr<Bridge> bridge = std::make_unique<Bridge>();
    std::unique_ptr<BarePeer> bare = std::make_unique<BarePeer>();
    Client ours{bridge->server->port(), bridge->server.get()};
    Client peer{bare->port(), nullptr};
    ~Pair() {
        beast::error_code ec;
        peer.ws.close(websocket::close_code::normal, ec);
        ours.ws.close(websocket::close_code::normal, ec);
    }
};

Pair& pair() {
    static Pair p;
    return p;
}

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

template <class F>
double timed_us(F&& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

enum Kind : int64_t { Trivial, ReplyMiB, ReplyFrame, BodyMiB, BodyFrame };
const char* const kKindNames[] = {"trivial call", "raw reply 1 MiB", "raw reply 8.3 MB", "raw body 1 MiB",
                                  "raw body 8.3 MB"};

void RoundTrip(benchmark::State& state) {
    Pair& p = pair();
    const auto kind = static_cast<Kind>(state.range(0));
    const size_t bytes = kind == ReplyMiB || kind == BodyMiB ? kMiB : kind == Trivial ? 0 : kFrame;
    auto once = [&](Client& c) {
        switch (kind) {
            case Trivial: return c.call("settings_load", json::object());
            case ReplyMiB:
            case ReplyFrame: return c.call("read_project_file", {{"size", bytes}});
            default: return c.call_raw("body_length", payload(bytes));
        }
    };
    for (int i = 0; i < 5; ++i) once(p.ours), once(p.peer);  // warm both
    std::vector<double> ours, bare;
    for (auto _ : state) {
        const double t = timed_us([&] { benchmark::DoNotOptimize(once(p.ours)); });
        bare.push_back(timed_us([&] { benchmark::DoNotOptimize(once(p.peer)); }));
        ours.push_back(t);
        state.SetIterationTime(t / 1e6);
    }
    const double o50 = percentile(ours, 0.5), b50 = percentile(bare, 0.5);
    state.SetLabel(kKindNames[kind]);
    state.counters["p50_us"] = o50;
    state.counters["bare_p50_us"] = b50;
    state.counters["ratio"] = b50 > 0 ? o50 / b50 : 0;
    if (bytes) {
        state.counters["MiB_per_s"] = static_cast<double>(bytes) / kMiB / (o50 / 1e6);
        state.counters["bare_MiB_per_s"] = static_cast<double>(bytes) / kMiB / (b50 / 1e6);
    }
}

void SearchThroughTheBridge(benchmark::State& state) {
    Pair& p = pair();
    const int64_t sentences = state.range(0);
    auto& c = bench_corpus::corpus(sentences);
    const char* query = bench_corpus::kQueries[state.range(1)];
    std::string all, any;
    for (const std::string& t : zuv::index::match_terms(query)) {
        all += (all.empty() ? "" : " ") + t;
        any += (any.empty() ? "" : " OR ") + t;
    }
    auto joined_pass = [&](const std::string& match) {
        SQLite::Statement q(*c.db, zuv::index::kSearchSql);
        q.bind(1, match);
        q.bind(2, static_cast<int64_t>(bench_corpus::kLimit));
        int rows = 0;
        for (; q.executeStep(); ++rows) benchmark::DoNotOptimize(q.getColumn(5).getText());
        return rows;
    };
    const json args = {{"sentences", sentences}, {"query", query}};
    p.ours.call("search_moments", args);
    std::vector<double> ours, raw;
    for (auto _ : state) {
        const double t = timed_us([&] { benchmark::DoNotOptimize(p.ours.call("search_moments", args)); });
        raw.push_back(timed_us([&] {
            if (joined_pass(all) == 0) joined_pass(any);
        }));
        ours.push_back(t);
        state.SetIterationTime(t / 1e6);
    }
    state.SetLabel(bench_corpus::kQueryNames[state.range(1)]);
    state.counters["p50_us"] = percentile(ours, 0.5);
    state.counters["p95_us"] = percentile(ours, 0.95);
    state.counters["joined_p50_us"] = percentile(raw, 0.5);
    state.counters["joined_p95_us"] = percentile(raw, 0.95);
    state.counters["ratio"] = percentile(raw, 0.5) > 0 ? percentile(ours, 0.5) / percentile(raw, 0.5) : 0;
}

void search_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"sentences", "query"});
    for (int64_t n : {100'000, 1'000'000})
        for (int64_t q = 0; q < bench_corpus::kQueryCount; ++q) b->Args({n, q});
    b->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(40);
}

}  // namespace

BENCHMARK(ServerRead)->RangeMultiplier(10)->Range(1'000, 100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(PlainParse)->RangeMultiplier(10)->Range(1'000, 100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(RoundTrip)->ArgName("kind")->Arg(Trivial)->Iterations(2000)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(RoundTrip)
    ->ArgName("kind")
    ->DenseRange(ReplyMiB, BodyFrame)
    ->Iterations(100)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(SearchThroughTheBridge)->Apply(search_args);
