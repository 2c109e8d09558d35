#include "app/run.hpp"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "app/dispatch.hpp"
#include "asr/install.hpp"
#include "auth/session.hpp"
#include "command/runtime.hpp"
#include "config/assets.hpp"
#include "config/context.hpp"
#include "lib/error.hpp"
#include "platform/instance.hpp"
#include "process/process.hpp"
#include "shell/app.hpp"
#include "shell/builtin.hpp"
#include "shell/gtk_host.hpp"
#include "shell/mainloop.hpp"
#include "shell/probe.hpp"
#include "shell/server.hpp"
#include "state/auth.hpp"
#include "state/jobs.hpp"
#include "state/state.hpp"
#include "system/monitor.hpp"
#include "update/commands.hpp"
#include "update/updater.hpp"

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
    std::string instance_key;       // several independent instances (tests): each key has its own socket
    std::string dialog_answers;     // prepared answers for the open and save dialogs
    std::string probe_socket;       // with --bridge-probe in a window: where test scripts for the page arrive
    std::vector<std::string> rest;  // everything else: links and files handed to the application
};

[[noreturn]] void fatal(const std::string& text) {
    std::fflush(stdout);
    std::fprintf(stderr, "fatal: %s\n", text.c_str());
    std::fflush(stderr);
    std::_Exit(101);
}

// A port number given on the command line: decimal digits only, 0 (the system picks one) to 65535.
uint16_t port_option(const std::string& text) {
    bool digits = !text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos;
    unsigned long n = digits ? std::stoul(text) : 0;
    if (!digits || n > 65535) fatal("the option --port needs a port number from 0 to 65535, not \"" + text + "\"");
    return static_cast<uint16_t>(n);
}

Options parse_options(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&](const char* name) -> std::string {
            if (i + 1 >= argc) fatal(std::string("the option ") + name + " needs a value");
            return argv[++i];
        };
        if (a == "--headless")
            o.headless = true;
        else if (a == "--url-file")
            o.url_file = value("--url-file");
        else if (a == "--port")
            o.port = port_option(value("--port"));
        else if (a == "--allow-origin")
            o.extra_origins.push_back(value("--allow-origin"));
        else if (a == "--bridge-probe")
            o.bridge_probe = true;
        else if (a == "--instance-key")
            o.instance_key = value("--instance-key");
        else if (a == "--dialog-answers")
            o.dialog_answers = value("--dialog-answers");
        else if (a == "--probe-socket")
            o.probe_socket = value("--probe-socket");
        else
            o.rest.push_back(a);
    }
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((!display || !*display) && (!wayland || !*wayland)) o.headless = true;
    if (!o.probe_socket.empty() && !o.bridge_probe) fatal("--probe-socket needs --bridge-probe");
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

// Marks every descriptor above standard error close-on-exec, so a restart inherits none of ours.
void close_on_exec_all() {
    if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
    long max = ::sysconf(_SC_OPEN_MAX);
    for (int fd = 3; fd < (max > 0 ? max : 1024); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

// The I/O context's threads. Leaving the scope stops the context and joins them, also while an exception
// unwinds, so a failure after they started still reaches the fatal path.
struct IoThreads {
    asio::io_context& io;
    std::vector<std::thread> threads;
    ~IoThreads() { join(); }
    // Runs the context on n threads of its own, each named `name` when one is given.
    void start(unsigned n, const char* name = nullptr) {
        for (unsigned i = 0; i < n; ++i)
            threads.emplace_back([this, name] {
                if (name) pthread_setname_np(pthread_self(), name);
                io.run();
            });
    }
    void join() {
        io.stop();
        for (auto& t : threads)
            if (t.joinable()) t.join();
    }
};

// The single-instance guard's first half: a second launch hands its arguments over (true: this process
// ends with 0). `socket` is the guard's socket, none when the guard cannot run.
bool hand_over_first(const Options& opts, const platform::Launch& launch, std::optional<fs::path>& socket) {
    auto dir = platform::instance_dir();
    if (!dir.ok()) {
        spdlog::warn("running without the single-instance guard: {}", dir.error().display());
        return false;
    }
    auto sock = platform::instance_socket(dir.value(), opts.instance_key);
    if (!sock.ok()) fatal(sock.error().display());
    socket = sock.value();
    auto handed = platform::hand_over(*socket, launch);
    if (!handed.ok()) fatal(handed.error().display());
    return handed.value() == platform::HandOver::Delivered;
}

// The guard's second half, once the server runs: listen for later launches (each raises the window). When
// another instance took the socket in the meantime, this launch hands over to it after all (`handed`).
std::unique_ptr<platform::InstanceGuard> guard_listen(asio::io_context& io, shell::App& app, const fs::path& socket,
                                                      const platform::Launch& launch, bool& handed) {
    handed = false;
    auto on_launch = [&app](platform::Launch l) {
        app.on_main([&app, l = std::move(l)] {
            app.deliver_deep_links(l.args);
            shell::main_window_raise(app);
        });
    };
    auto g = platform::InstanceGuard::listen(io.get_executor(), socket, on_launch);
    if (g.ok()) return std::move(g.value());
    auto again = platform::hand_over(socket, launch);
    if (again.ok() && again.value() == platform::HandOver::Delivered) {
        handed = true;
        return nullptr;
    }
    spdlog::warn("running without the single-instance guard: {}", g.error().display());
    return nullptr;
}

// The loopback server: the embedded pages, and every call through the bridge probe (when asked), the
// shell's built-in commands, then the command table. Its pages' connections run on the bridge's thread.
std::unique_ptr<shell::Server> server_start(asio::io_context& io, asio::io_context& bridge, const Options& opts,
                                            const config::AppContext& context, shell::App& app,
                                            Dispatcher& dispatcher) {
    shell::ServerOptions so;
    so.port = opts.port;
    so.bridge = bridge.get_executor();
    so.extra_origins = opts.extra_origins;
    const config::AssetTable* assets = context.assets;
    so.pages = [assets](const std::string& path) -> std::optional<shell::Page> {
        auto p = config::page_load(*assets, path);
        if (!p) return std::nullopt;
        return shell::Page{std::move(p->body), std::move(p->content_type)};
    };
    so.brotli_pages = [assets](const std::string& path) -> std::optional<shell::EncodedPage> {
        auto p = config::page_load_brotli(*assets, path);
        if (!p) return std::nullopt;
        return shell::EncodedPage{p->body, std::move(p->content_type)};
    };
    bool probe = opts.bridge_probe;
    so.on_call = [&dispatcher, &app, probe](command::CallPtr call) {
        if (probe && shell::probe_handle(app, call)) return;
        if (shell::builtin_handle(app, call)) return;
        if (!dispatcher.invoke_handler(call)) call->reply_err(shell::command_not_found(call->cmd()));
    };
    so.body_limit = [&dispatcher](const std::string& cmd, const std::map<std::string, std::string>& headers) {
        return dispatcher.body_limit(cmd, headers);
    };
    auto server = std::make_unique<shell::Server>(io.get_executor(), std::move(so), app.scope());
    server->start();
    shell::Server* s = server.get();
    app.set_emitter([s](const std::string& e, const nlohmann::json& p) { s->emit_event(e, p); });
    return server;
}

// A restart ends the run as quitting does (jobs cancelled, children ended, threads joined) and then execs:
// the new image inherits neither a running child nor a zombie. Asking for it sets `restart` and ends the loop.
void restart_setup(shell::App& app, bool& restart, shell::MainLoop& loop) {
    app.set_restart([&restart, &loop] {
        restart = true;
        loop.quit();
    });
}

// The restart itself, once the run has ended: releases the probe socket, then execs the program with the
// same arguments (the guard socket and the port are closed by then). `program` is the program's path as it
// was at start-up, so a program an update has replaced in the meantime starts as the new one (/proc/self/exe
// would still name the old, removed file).
[[noreturn]] void restart_exec(const Options& opts, const std::vector<std::string>& args, const fs::path& program) {
    if (!opts.probe_socket.empty()) ::unlink(opts.probe_socket.c_str());
    std::vector<char*> av;
    for (const auto& a : args) av.push_back(const_cast<char*>(a.c_str()));
    av.push_back(nullptr);
    std::fflush(stdout);
    std::fflush(stderr);
    close_on_exec_all();
    ::execv(program.empty() ? "/proc/self/exe" : program.c_str(), av.data());
    fatal(std::string("restarting failed: ") + std::strerror(errno));
}

// Every job is cancelled and every child killed and reaped before the threads are joined; the jobs'
// coroutines then end on their failure paths, which remove their part files (awaited up to 5 s).
void jobs_end(state::AppState& state) {
    state.job_cancel_all();
    process::children_end_all();
    for (int i = 0; i < 500 && state.job_count() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// The window: headless, a virtual window and the launch address on standard output or in the URL file;
// otherwise the GTK window loading it. The address is wiped from memory afterwards.
std::unique_ptr<shell::GtkHost> window_open(bool headless, const Options& opts, const config::AppContext& context,
                                            shell::App& app, shell::Server& server, shell::MainLoop& loop,
                                            const std::shared_ptr<shell::Dialogs>& answers) {
    std::unique_ptr<shell::GtkHost> host;
    std::string url = server.launch_url();
    if (headless) {
        auto w = std::make_shared<shell::VirtualWindow>(config::kMainWindow);
        w->on_close_requested([&app] { app.emit("zuv://close-requested", nullptr); });
        // The page destroys the window once it has saved (File ▸ Quit, a close): the run ends then.
        w->on_destroyed([&loop] { loop.quit(); });
        app.add_window(w);
        if (answers) app.set_dialogs(answers);
        if (!opts.url_file.empty()) {
            write_url_file(opts.url_file, url);
        } else {
            std::cout << url << std::endl;
        }
    } else {
        shell::GtkHostOptions ho;
        ho.window =
            context.window(config::kMainWindow) ? *context.window(config::kMainWindow) : config::WindowDefinition{};
        ho.url = url;
        ho.probe_socket = opts.probe_socket;
        ho.page_connected = [&server] { return server.page_connected(); };
        host = std::make_unique<shell::GtkHost>(app, std::move(ho), [&loop] { loop.quit(); });
        if (answers) app.set_dialogs(answers);
    }
    url.assign(url.size(), '\0');
    return host;
}

// Process-wide settings, made before anything else runs.
void process_setup() {
    // Standard output carries the launch address of a headless run; the log goes to standard error.
    spdlog::set_default_logger(spdlog::stderr_color_mt("zuv"));
    // A write to a closed pipe must fail with EPIPE, not end the process; children get the default back.
    std::signal(SIGPIPE, SIG_IGN);
    // Every connection, media file and child pipe is a descriptor: take all the system allows this user.
    if (struct rlimit rl{}; ::getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &rl) != 0) spdlog::warn("the open-file limit stays as it is");
    }
}

// This launch as a later one would hand it over: its arguments and its working folder.
platform::Launch launch_of(const std::vector<std::string>& args) {
    platform::Launch launch;
    launch.args = args;
    std::error_code ec;
    launch.cwd = fs::current_path(ec).string();
    return launch;
}

// The prepared answers for the open and save dialogs (--dialog-answers), none without the option.
std::shared_ptr<shell::Dialogs> dialog_answers_load(const Options& opts) {
    if (opts.dialog_answers.empty()) return nullptr;
    auto d = shell::AnswerDialogs::load(opts.dialog_answers);
    if (!d.ok()) fatal(d.error().display());
    return d.value();
}

// The window module, and with it GTK and WebKitGTK, loads here and only here: on a thread of its own while
// the managed state and the context are made; headless_run waits for it. The future's destructor waits too,
// so a start that fails before that never leaves the load running.
std::future<void> window_preload_start(const Options& opts) {
    if (opts.headless) return {};
    shell::gtk_host_environment();
    return std::async(std::launch::async, [] { shell::gtk_host_preload(); });
}

// Whether the run is headless: asked for, or no display could be opened once the window module is loaded.
bool headless_run(const Options& opts, std::future<void>& window_preload) {
    if (opts.headless) return true;
    window_preload.get();
    auto display = shell::gtk_host_init();
    if (!display.ok()) fatal(display.error().display());
    if (!display.value()) {
        spdlog::warn("no display could be opened; running headless");
        return true;
    }
    return false;
}

// What the start-up settles before the managed state is made.
struct Start {
    Options opts;
    std::vector<std::string> args;
    fs::path program;  // the installed program: what an update replaces and what a restart runs
    platform::Launch launch;
    std::optional<fs::path> instance_socket;  // the single-instance guard's; none when the guard cannot run
    std::shared_ptr<shell::Dialogs> answers;
    bool headless = false;
};

// The managed state, made in this order.
struct Managed {
    state::AppState state;
    state::MotionJobs jobs;
    system::SystemMonitor monitor;
    state::AuthState auth;
    shell::App app;
};

// The server and the threads stop: no new connection, the contexts run out of work and their threads are
// joined.
void serving_stop(shell::Server& server, asio::executor_work_guard<asio::io_context::executor_type>& guard,
                  asio::executor_work_guard<asio::io_context::executor_type>& bridge_guard, IoThreads& threads,
                  IoThreads& bridge_thread) {
    server.stop();
    guard.reset();
    bridge_guard.reset();
    threads.join();
    bridge_thread.join();
}

// The run proper: the server, the threads and the window until the main loop ends, then the orderly end,
// and the restart when one was asked for.
void serve(const Start& start, const config::AppContext& context, Managed& m) {
    shell::MainLoop loop;
    m.app.set_main_runner([](std::function<void()> f) { shell::MainLoop::post(std::move(f)); });

    unsigned n = std::max(2u, std::thread::hardware_concurrency());
    asio::io_context io(static_cast<int>(n));
    auto guard = asio::make_work_guard(io);
    // The bridge: the pages' connections and the commands' tasks on one thread of their own (Threads
    // and locks), so a call that its task answers at once is read, run and answered there.
    asio::io_context bridge(1);
    auto bridge_guard = asio::make_work_guard(bridge);
    Dispatcher dispatcher(bridge.get_executor(), Ctx{m.app, m.state, m.jobs, m.monitor, m.auth});
    std::unique_ptr<shell::Server> server = server_start(io, bridge, start.opts, context, m.app, dispatcher);

    update::Updater updater(io.get_executor(), start.program, auth::platform_base_url());
    m.app.set_updater([&updater](const command::CallPtr& call) { return updater.handle(call); });

    IoThreads threads{io, {}};
    threads.start(n);
    IoThreads bridge_thread{bridge, {}};
    bridge_thread.start(1, "bridge");

    // The deep-link handler: the links' content is not looked at; a link only brings the window forward.
    m.app.set_deep_link_handler(
        [](const std::vector<std::string>&) { spdlog::info("a {}: link arrived", config::kDeepLinkScheme); });

    std::unique_ptr<platform::InstanceGuard> instance;
    if (start.instance_socket) {
        bool handed = false;
        instance = guard_listen(io, m.app, *start.instance_socket, start.launch, handed);
        if (handed) {
            serving_stop(*server, guard, bridge_guard, threads, bridge_thread);
            return;
        }
    }
    bool restart = false;
    restart_setup(m.app, restart, loop);

    std::unique_ptr<shell::GtkHost> host =
        window_open(start.headless, start.opts, context, m.app, *server, loop, start.answers);
    m.app.deliver_deep_links(start.args);

    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&loop](const boost::system::error_code& ec, int) {
        if (!ec) loop.quit();
    });
    loop.run();

    signals.cancel();
    jobs_end(m.state);
    host.reset();
    if (instance) instance->close();
    serving_stop(*server, guard, bridge_guard, threads, bridge_thread);
    // A blocking call that finished last may still hold a copy of a command's strand: the context that
    // strand lives on is destroyed below.
    command::blocking_calls_settle(std::chrono::seconds(2));
    m.app.set_updater(nullptr);
    m.jobs.clear();
    if (restart) restart_exec(start.opts, start.args, start.program);
}

int run_app(int argc, char** argv) {
    Start start;
    start.opts = parse_options(argc, argv);
    process_setup();
    start.args.assign(argv, argv + argc);
    std::error_code program_ec;
    start.program = fs::read_symlink("/proc/self/exe", program_ec);

    // The single-instance guard comes first: a second launch hands its arguments over and ends.
    start.launch = launch_of(start.args);
    if (hand_over_first(start.opts, start.launch, start.instance_socket)) return 0;
    // What a killed run left behind (an update's download folder, a speech download), cleared off the
    // start-up's path; a launch that handed over never gets here, so a running instance's files stay.
    asio::post(command::blocking_pool(), [] {
        update::leftovers_remove();
        asr::leftovers_remove();
    });
    start.answers = dialog_answers_load(start.opts);

    std::future<void> window_preload = window_preload_start(start.opts);
    Managed managed;
    config::AppContext context = build_context();
    config::asset_setup();
    start.headless = headless_run(start.opts, window_preload);

    try {
        serve(start, context, managed);
    } catch (const std::exception& e) {
        fatal(std::string("running the application failed: ") + e.what());
    }
    return 0;
}

}  // namespace

int run(int argc, char** argv) {
    // Whatever escapes the start-up (the managed state, the context, the server) ends the run on the
    // fatal path, never in an abort.
    try {
        return run_app(argc, argv);
    } catch (const std::exception& e) {
        fatal(std::string("starting the application failed: ") + e.what());
    } catch (...) {
        fatal("the application failed with an unknown error");
    }
}

}  // namespace zuv::app
