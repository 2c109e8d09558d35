#include "app/run.hpp"

#include <pthread.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <spdlog/spdlog.h>

#include "app/dispatch.hpp"
#include "auth/state.hpp"
#include "config/assets.hpp"
#include "config/context.hpp"
#include "lib/error.hpp"
#include "motion/jobs.hpp"
#include "shell/app.hpp"
#include "shell/probe.hpp"
#include "shell/server.hpp"
#include "state/state.hpp"
#include "system/monitor.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;

namespace zuv::app {

namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct Options {
    bool headless = false;
    std::string url_file;
    uint16_t port = 0;
    std::vector<std::string> extra_origins;
    bool bridge_probe = false;
    std::vector<std::string> rest;  // everything else: links and files handed to the application
};

[[noreturn]] void fatal(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "fatal: %s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc) fatal(std::string("the option ") + name + " needs a value");
            return argv[++i];
        };
        if (a == "--headless") o.headless = true;
        else if (a == "--url-file") o.url_file = value("--url-file");
        else if (a == "--port") o.port = static_cast<uint16_t>(std::stoi(value("--port")));
        else if (a == "--allow-origin") o.extra_origins.push_back(value("--allow-origin"));
        else if (a == "--bridge-probe") o.bridge_probe = true;
        else o.rest.push_back(a);
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) o.headless = true;
    return o;
}

// Builds the application context on a thread of its own with an 8 MiB stack.
config::AppContext build_context() {
    struct Job {
        std::optional<config::AppContext> ctx;
        bool failed = false;
    } job;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, kContextStack);
    pthread_t th;
    auto body = [](void* p) -> void* {
        auto* j = static_cast<Job*>(p);
        pthread_setname_np(pthread_self(), "create-context");
        try {
            j->ctx = config::generated_context(config::embedded_assets());
        } catch (...) {
            j->failed = true;
        }
        return nullptr;
    };
    if (pthread_create(&th, &attr, body, &job) != 0) fatal("unable to create thread with 8MiB stack");
    pthread_attr_destroy(&attr);
    pthread_join(th, nullptr);
    if (job.failed || !job.ctx) {
        std::fprintf(stderr, "the generated application context failed during creation\n");
        std::fflush(stderr);
        std::_Exit(101);
    }
    return std::move(*job.ctx);
}

// Writes the launch address for whoever started us; readable by the owner only.
void write_url_file(const std::string& file, const std::string& url) {
    fs::path target(file);
    fs::path tmp = part_path(target);
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << url << "\n";
        if (!out) fatal("could not write " + tmp.string());
    }
    ::chmod(tmp.c_str(), 0600);
    std::error_code ec;
    fs::rename(tmp, target, ec);
    if (ec) fatal("could not write " + file + ": " + ec.message());
}

}  // namespace

int run(int argc, char** argv) {
    Options opts = parse_options(argc, argv);
    // A write to a closed pipe must fail with EPIPE, not end the process; children get the default back.
    std::signal(SIGPIPE, SIG_IGN);

    // Managed state, in this order.
    AppState state;
    MotionJobs jobs;
    SystemMonitor monitor;
    AuthState auth;
    shell::App app;

    config::AppContext context = build_context();
    config::asset_setup();

    try {
        unsigned n = std::max(2u, std::thread::hardware_concurrency());
        asio::io_context io(static_cast<int>(n));
        auto guard = asio::make_work_guard(io);
        Dispatcher dispatcher(io.get_executor(), Ctx{app, state, jobs, monitor, auth});

        shell::ServerOptions so;
        so.port = opts.port;
        so.extra_origins = opts.extra_origins;
        const config::AssetTable* assets = context.assets;
        so.pages = [assets](const std::string& path) -> std::optional<shell::Page> {
            auto p = config::page_load(*assets, path);
            if (!p) return std::nullopt;
            return shell::Page{std::move(p->body), std::move(p->content_type)};
        };
        bool probe = opts.bridge_probe;
        so.on_call = [&dispatcher, probe](shell::CallPtr call) {
            if (probe && shell::probe_handle(call)) return;
            if (!dispatcher.invoke_handler(call)) call->reply_err("command " + call->cmd() + " not found");
        };
        shell::Server server(io.get_executor(), std::move(so), app.scope());
        server.start();
        app.set_emitter([&server](const std::string& e, const nlohmann::json& p) { server.emit_event(e, p); });

        std::vector<std::thread> threads;
        for (unsigned i = 0; i < n; ++i) threads.emplace_back([&io] { io.run(); });

        app.add_window(std::make_shared<shell::VirtualWindow>("main"));
        std::string url = server.launch_url();
        if (!opts.url_file.empty()) {
            write_url_file(opts.url_file, url);
        } else {
            std::cout << url << std::endl;
        }

        // Headless: run until asked to stop.
        asio::signal_set signals(io, SIGINT, SIGTERM);
        std::promise<void> done;
        signals.async_wait([&done](const boost::system::error_code&, int) { done.set_value(); });
        done.get_future().wait();

        server.stop();
        guard.reset();
        io.stop();
        for (auto& t : threads) t.join();
    } catch (const std::exception& e) {
        fatal(std::string("running the application failed: ") + e.what());
    }
    return 0;
}

}  // namespace zuv::app
