// The shell's window side without a display: the single-instance guard, the built-in commands on a
// virtual window, the dialog answers and the dropped-file payload (the opener's scope: grants_test).
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include <glib.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "config/assets.hpp"
#include "config/context.hpp"
#include "platform/graphics.hpp"
#include "platform/instance.hpp"
#include "shell/app.hpp"
#include "shell/builtin.hpp"
#include "shell/dialogs.hpp"
#include "shell/opener.hpp"
#include "support/builtin_shell.hpp"

namespace fs = std::filesystem;
namespace asio = boost::asio;
using namespace zuv;
using nlohmann::json;

namespace {

// Checks the shell by direct calls, with a real Unix socket for the single-instance tests and a
// virtual window for the built-in commands. In the socket tests Io runs the guard on its own
// thread while the test thread calls hand_over, and Launches is where the two meet, under its
// mutex. The built-in tests keep one Shell for a whole test, so window state, events and prepared
// dialog answers carry over from call to call and the order of calls matters. Files go into a
// TempDir, whose destructor deletes the tree and ignores errors, since a destructor must not
// throw.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/zuv-window-test-XXXXXX";
        path = ::mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// An I/O context on one thread for the guard.
struct Io {
    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    // Members are built in the order they are declared, so the thread comes last, after the
    // context and the work guard it needs. Without the guard run() could return at once, before a
    // listener had been added.
    std::thread th{[this] { io.run(); }};
    ~Io() {
        // stop() ends run() even when an accept is still pending, and join() waits for the thread
        // before the context it uses is destroyed.
        work.reset();
        io.stop();
        th.join();
    }
};

// Collects the launches the guard receives.
struct Launches {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<platform::Launch> got;
    platform::InstanceGuard::OnLaunch sink() {
        // Runs on the Io thread and holds a pointer to this object, so the tests declare Launches
        // before the guard that keeps the callback.
        return [this](platform::Launch l) {
            std::lock_guard lk(mu);
            got.push_back(std::move(l));
            cv.notify_all();
        };
    }
    size_t count() {
        std::lock_guard lk(mu);
        return got.size();
    }
};

}  // namespace

TEST(SingleInstance, ASecondLaunchHandsOverItsArgumentsAndTheGuardCleansUp) {
    TempDir dir;
    fs::path sock = dir.path / "instance";
    Io io;
    Launches launches;
    {
        // Lives in a block of its own, so that its destructor, which removes the socket file, has
        // run before the checks that follow the block.
        auto guard = platform::InstanceGuard::listen(io.io.get_executor(), sock, launches.sink());
        ASSERT_TRUE(guard.ok()) << guard.error().display();
        struct stat st {};
        ASSERT_EQ(::stat(sock.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        platform::Launch l{{"/usr/bin/zuv", "zuv://signed-in", "naïve café.mp4", ""}, "/home/someone"};
        auto r = platform::hand_over(sock, l);
        ASSERT_TRUE(r.ok()) << r.error().display();
        EXPECT_EQ(r.value(), platform::HandOver::Delivered);
        {
            std::unique_lock lk(launches.mu);
            // The launch arrives on the other thread. The condition is tested before the first
            // wait, so a launch that came in before this line is not missed.
            launches.cv.wait(lk, [&] { return !launches.got.empty(); });
        }
        EXPECT_EQ(launches.got[0].args, l.args);
        EXPECT_EQ(launches.got[0].cwd, l.cwd);
    }
    // Gone with the guard: the next launch finds no instance.
    EXPECT_FALSE(fs::exists(sock));
    auto r = platform::hand_over(sock, platform::Launch{{"zuv"}, "/"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), platform::HandOver::NoInstance);
}

TEST(SingleInstance, ASocketLeftByAnEndedInstanceIsRemovedAndNotTakenForOne) {
    TempDir dir;
    fs::path sock = dir.path / "instance";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strcpy(a.sun_path, sock.c_str());
    // bind creates the socket file and closing the descriptor does not delete it. A connection to
    // it is then refused because nobody listens, which hand_over has to read as NoInstance,
    // removing the file as well.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ::close(fd);  // bound, never listening: what a crashed instance leaves
    auto r = platform::hand_over(sock, platform::Launch{{"zuv"}, "/"});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value(), platform::HandOver::NoInstance);
    EXPECT_FALSE(fs::exists(sock));
}

TEST(SingleInstance, APeerOfAnotherUserIsRefused) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    // mkdtemp makes the folder for its owner alone, so it is opened below; otherwise the other
    // user would fail at the folder and never reach the socket.
    TempDir dir;
    ::chmod(dir.path.c_str(), 0755);
    fs::path sock = dir.path / "instance";
    Io io;
    Launches launches;
    auto guard = platform::InstanceGuard::listen(io.io.get_executor(), sock, launches.sink());
    ASSERT_TRUE(guard.ok());
    ::chmod(sock.c_str(), 0777);  // reachable, so that only the uid check stands in the way

    // Runs hand_over in a child process with the given uid. The exit code tells the outcomes
    // apart: 0 delivered, 1 not delivered, 3 the user could not be changed, and -1 from the parent
    // when the child did not exit by itself.
    auto launch_as = [&](uid_t uid) {
        pid_t pid = ::fork();
        if (pid == 0) {
            // The group goes first, because a process that has given up root may no longer change
            // it.
            if (uid != 0 && (::setgid(uid) != 0 || ::setuid(uid) != 0)) ::_exit(3);
            // The child leaves by _exit below, so it runs no destructors, which would otherwise
            // delete the parent's socket and folder.
            auto r = platform::hand_over(sock, platform::Launch{{"zuv", "zuv://x"}, "/"});
            ::_exit(r.ok() && r.value() == platform::HandOver::Delivered ? 0 : 1);
        }
        int status = 0;
        ::waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(launch_as(65534), 1);  // refused: the launch is not delivered
    EXPECT_EQ(launches.count(), 0u);
    EXPECT_EQ(launch_as(0), 0);  // the same user still gets through
    std::unique_lock lk(launches.mu);
    launches.cv.wait(lk, [&] { return !launches.got.empty(); });
    EXPECT_EQ(launches.got.size(), 1u);
}

TEST(SingleInstance, TheSocketLivesInAPrivateFolderAndTheKeyCannotLeaveIt) {
    TempDir dir;
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    std::string saved = old ? old : "";
    ::setenv("XDG_RUNTIME_DIR", dir.path.c_str(), 1);
    auto d = platform::instance_dir();
    ASSERT_TRUE(d.ok()) << d.error().display();
    EXPECT_EQ(d.value(), dir.path / "com.talvor.zuv");
    EXPECT_EQ(fs::status(d.value()).permissions() & fs::perms::all, fs::perms::owner_all);
    ::chmod(d.value().c_str(), 0755);
    auto open = platform::instance_dir();
    ASSERT_FALSE(open.ok());
    EXPECT_NE(open.error().display().find("open to other users"), std::string::npos);
    if (old)
        ::setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        ::unsetenv("XDG_RUNTIME_DIR");

    struct Case {
        // The key becomes part of a file name: e2e-7.a_b gives instance-e2e-7.a_b, and no key
        // gives plain instance. A slash would lead out of the folder, so it is refused, as is a
        // space.
        std::string key;
        std::string file;  // empty: refused
    } cases[] = {{"", "instance"}, {"e2e-7.a_b", "instance-e2e-7.a_b"}, {"../x", ""}, {"a/b", ""}, {"a b", ""}};
    for (const auto& c : cases) {
        auto s = platform::instance_socket("/run/x", c.key);
        if (c.file.empty()) {
            EXPECT_FALSE(s.ok()) << c.key;
        } else {
            ASSERT_TRUE(s.ok()) << c.key;
            EXPECT_EQ(s.value(), fs::path("/run/x") / c.file);
        }
    }
}

TEST(SingleInstance, LaunchMessagesRoundTripAndBadOnesAreRefused) {
    platform::Launch l{{"/opt/zuv", "--x", "line\nbreak", "ünï"}, "/tmp"};
    std::string wire = platform::encode_launch(l);
    EXPECT_EQ(wire.back(), '\n');
    // The line end marks the end of a message, so the one inside the third argument must travel
    // escaped. The first line end found is therefore the last character.
    EXPECT_EQ(wire.find('\n'), wire.size() - 1);  // one line, whatever the arguments hold
    auto back = platform::decode_launch(wire);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back.value().args, l.args);
    EXPECT_EQ(back.value().cwd, l.cwd);
    for (const char* bad : {"", "[]", "{\"args\": 5}", "{\"args\": [1]}", "{nope"})
        EXPECT_FALSE(platform::decode_launch(bad).ok()) << bad;
}

TEST(DialogAnswers, ParseAListOrOneValuePerLine) {
    struct Case {
        // A text that is one JSON list as a whole is the list of answers. Otherwise each line is
        // one answer, blank lines are skipped and a carriage return at the end is harmless. In the
        // third case the first line is a list too, but the text as a whole is not one value, so
        // ["/b"] stays a single answer with one path. Blank text gives no answers.
        const char* text;
        json expected;  // list of answers, or a string: the error text
    } cases[] = {
        {R"(["/a.mp4", null, ["/b", "/c"]])", json::array({"/a.mp4", nullptr, json::array({"/b", "/c"})})},
        {"\"/a.mp4\"\n\nnull\r\n[\"/b\", \"/c\"]\n", json::array({"/a.mp4", nullptr, json::array({"/b", "/c"})})},
        {"[\"/b\"]\n\"/a\"\n", json::array({json::array({"/b"}), "/a"})},
        {"  \n", json::array()},
        {"\"/a\"\n/not json\n", "bad JSON: line 2 of the dialog answers is not JSON"},
    };
    for (const auto& c : cases) {
        auto r = shell::AnswerDialogs::parse(c.text);
        if (c.expected.is_string()) {
            ASSERT_FALSE(r.ok()) << c.text;
            EXPECT_EQ(r.error().display(), c.expected.get<std::string>());
        } else {
            ASSERT_TRUE(r.ok()) << c.text;
            EXPECT_EQ(json(r.value()), c.expected) << c.text;
        }
    }
}

namespace {

using Shell = zuv::testing::BuiltinShell;

}  // namespace

TEST(Builtins, ArgumentsAreCheckedBeforeAnythingRuns) {
    Shell s;
    struct Case {
        const char* cmd;
        json args;
        const char* err;
    } cases[] = {
        {"plugin:window|set_fullscreen", json::object(),
         "invalid args `value` for command `plugin:window|set_fullscreen`: missing required key"},
        {"plugin:window|set_fullscreen",
         {{"value", "yes"}},
         "invalid args `value` for command `plugin:window|set_fullscreen`: invalid type: string \"yes\", expected a "
         "boolean"},
        {"plugin:webview|set_webview_zoom",
         {{"value", 0}},
         "invalid args `value` for command `plugin:webview|set_webview_zoom`: the zoom must be a positive number"},
        {"plugin:webview|set_webview_zoom", json::object(),
         "invalid args `value` for command `plugin:webview|set_webview_zoom`: missing required key"},
        {"plugin:opener|open_url", json::object(),
         "invalid args `url` for command `plugin:opener|open_url`: missing required key"},
        {"plugin:opener|reveal_item_in_dir",
         {{"path", 3}},
         "invalid args `path` for command `plugin:opener|reveal_item_in_dir`: invalid type: integer `3`, expected a "
         "string"},
        {"plugin:opener|reveal_item_in_dir", {{"path", "relative/file"}}, "Not an absolute path: relative/file"},
        {"plugin:dialog|open",
         {{"options", {{"multiple", "no"}}}},
         "invalid args `options` for command `plugin:dialog|open`: `multiple` must be a boolean"},
        {"plugin:dialog|save",
         {{"options", {{"filters", {{{"name", "Video"}}}}}}},
         "invalid args `options` for command `plugin:dialog|save`: `filters` must be a list of {name, extensions}"},
        {"plugin:opener|open_url",
         {{"url", "file:///etc/passwd"}},
         "Not allowed to open file:///etc/passwd: only http, https, mailto and tel addresses can be opened"},
        {"plugin:updater|check", json::object(), "plugin:updater|check is not available yet"},
        {"plugin:process|restart", json::object(), "Restarting is not available in this run"},
    };
    for (const auto& c : cases) EXPECT_EQ(s.call(c.cmd, c.args), json({{"err", c.err}})) << c.cmd;
    EXPECT_FALSE(s.win->minimized());
    EXPECT_DOUBLE_EQ(s.win->zoom(), 1);
    // The program's own names are left to the dispatcher.
    EXPECT_EQ(s.call("project_open"), "not a built-in");
}

TEST(Builtins, WindowCommandsActOnTheWindowAndTheCloseRequestGoesToThePage) {
    Shell s;
    EXPECT_EQ(s.call("plugin:window|minimize"), json({{"ok", nullptr}}));
    EXPECT_TRUE(s.win->minimized());
    shell::main_window_raise(s.app);
    EXPECT_FALSE(s.win->minimized());
    EXPECT_TRUE(s.win->focused());

    EXPECT_EQ(s.call("plugin:window|toggle_maximize"), json({{"ok", nullptr}}));
    EXPECT_EQ(s.call("plugin:window|is_maximized"), json({{"ok", true}}));
    EXPECT_EQ(s.call("plugin:window|internal_toggle_maximize"), json({{"ok", nullptr}}));
    EXPECT_EQ(s.call("plugin:window|is_maximized"), json({{"ok", false}}));
    EXPECT_EQ(s.call("plugin:window|set_fullscreen", {{"value", true}}), json({{"ok", nullptr}}));
    EXPECT_EQ(s.call("plugin:window|is_fullscreen"), json({{"ok", true}}));
    EXPECT_EQ(s.call("plugin:webview|set_webview_zoom", {{"value", 1.25}}), json({{"ok", nullptr}}));
    EXPECT_DOUBLE_EQ(s.win->zoom(), 1.25);

    EXPECT_EQ(s.call("plugin:window|close"), json({{"ok", nullptr}}));
    // The count of one also shows that none of the calls above sent an event. The close request is
    // left to the page, which ends the window with destroy.
    ASSERT_EQ(s.events.size(), 1u);
    EXPECT_EQ(s.events[0].first, "zuv://close-requested");
    EXPECT_FALSE(s.win->destroyed());  // closing only asks

    int ended = 0;
    s.win->on_destroyed([&ended] { ++ended; });
    EXPECT_EQ(s.call("plugin:window|destroy"), json({{"ok", nullptr}}));
    EXPECT_TRUE(s.win->destroyed());
    EXPECT_EQ(ended, 1);  // a headless run ends here
    EXPECT_EQ(s.app.window("main"), nullptr);
    EXPECT_EQ(s.call("plugin:window|minimize"), json({{"err", "The window main does not exist"}}));
    shell::main_window_raise(s.app);  // no window: nothing happens
}

TEST(Builtins, DialogsAnswerFromThePreparedAnswersInOrder) {
    Shell s;
    // Six answers for seven calls. Each dialog takes the next one, even when it does not fit: the
    // two-path list goes to a single open and fails, the one-path list goes to save and fails, and
    // the following save still gets /out.mp4. The seventh call finds none left.
    auto answers = shell::AnswerDialogs::parse(
        "\"/v/a.mp4\"\n[\"/v/a.mp4\", \"/v/b.mov\"]\nnull\n"
        "[\"/x\", \"/y\"]\n[\"/out.mp4\"]\n\"/out.mp4\"\n");
    ASSERT_TRUE(answers.ok());
    s.app.set_dialogs(std::make_shared<shell::AnswerDialogs>(answers.value()));
    // The filter names mp4 alone and the prepared answer also holds a .mov, which comes back
    // unchanged: prepared answers are not filtered.
    json multiple = {{"options", {{"multiple", true}, {"filters", {{{"name", "Video"}, {"extensions", {"mp4"}}}}}}}};
    EXPECT_EQ(s.call("plugin:dialog|open", {{"options", {{"title", "Pick"}}}}), json({{"ok", "/v/a.mp4"}}));
    EXPECT_EQ(s.call("plugin:dialog|open", multiple), json({{"ok", {"/v/a.mp4", "/v/b.mov"}}}));
    EXPECT_EQ(s.call("plugin:dialog|open"), json({{"ok", nullptr}}));
    EXPECT_EQ(s.call("plugin:dialog|open"),
              json({{"err", "The dialog answer has several paths for a dialog that takes one"}}));
    EXPECT_EQ(s.call("plugin:dialog|save"), json({{"err", "A save dialog answer must be null or a path"}}));
    EXPECT_EQ(s.call("plugin:dialog|save", {{"options", {{"defaultPath", "clip.mp4"}}}}), json({{"ok", "/out.mp4"}}));
    EXPECT_EQ(s.call("plugin:dialog|save"), json({{"err", "No dialog answer is left"}}));
    // Without answers and without a window a dialog says why it cannot be shown.
    s.app.set_dialogs(nullptr);
    EXPECT_EQ(s.call("plugin:dialog|open")["err"],
              "No dialog can be shown without a window (start with --dialog-answers FILE)");
}

TEST(Graphics, GlIsSoftwareOnlyWithoutARenderNodeOrWhenMesaIsToldSo) {
    TempDir gpu, display_only;
    std::ofstream(gpu.path / "card0");
    std::ofstream(gpu.path / "renderD128");
    std::ofstream(display_only.path / "card0");
    const fs::path none = gpu.path / "missing";
    // A null always_software stands for an unset variable. The values 1, TRUE and yes force
    // software drawing even with a render node. The values 0, false and empty leave it to the
    // folder, as the last row shows: 0 without a node is still software.
    struct Case {
        const char* always_software;
        fs::path dri;
        bool software;
    };
    for (const Case& c : std::vector<Case>{
             {nullptr, gpu.path, false},
             {nullptr, display_only.path, true},
             {nullptr, none, true},
             {"1", gpu.path, true},
             {"TRUE", gpu.path, true},
             {"yes", gpu.path, true},
             {"0", gpu.path, false},
             {"false", gpu.path, false},
             {"", gpu.path, false},
             {"0", none, true},
         }) {
        EXPECT_EQ(platform::gl_software_only(c.always_software, c.dri), c.software)
            << (c.always_software ? c.always_software : "(unset)") << " " << c.dri;
    }
}

TEST(Drop, AUriListBecomesTheRealPathsOfLocalFiles) {
    TempDir dir;
    fs::path a = dir.path / "my clip #1.mp4";
    fs::path b = dir.path / "süß.wav";
    std::ofstream(a) << "x";
    std::ofstream(b) << "y";
    auto uri = [](const fs::path& p) {
        // Percent-encodes the space, the # and the non-ASCII letters, so the paths come back equal
        // only if they are decoded. The caller owns the returned text and frees it after the copy.
        gchar* u = g_filename_to_uri(p.c_str(), nullptr, nullptr);
        std::string s = u;
        g_free(u);
        return s;
    };
    // Mixes a comment line, a web address and both kinds of line end. The comment and the web
    // address drop out, and the two paths keep their order.
    std::string list = "# dropped by a file manager\r\n" + uri(a) + "\r\nhttps://example.org/x.mp4\r\n" + uri(b) + "\n";
    EXPECT_EQ(shell::paths_from_uri_list(list), (std::vector<std::string>{a.string(), b.string()}));
    EXPECT_TRUE(shell::paths_from_uri_list("").empty());
}

TEST(DeepLinks, OnlyLinksOfTheSchemeReachTheHandler) {
    shell::App app;
    std::vector<std::vector<std::string>> got;
    EXPECT_FALSE(app.deliver_deep_links({"zuv", "zuv://signed-in"}));  // no handler yet
    app.set_deep_link_handler([&](const std::vector<std::string>& a) { got.push_back(a); });
    EXPECT_TRUE(app.deliver_deep_links({"/usr/bin/zuv", "ZUV://signed-in"}));
    // zuvx is a longer scheme and plain zuv has no ://, so nothing matches and the handler is not
    // called; got keeps its one entry.
    EXPECT_FALSE(app.deliver_deep_links({"/usr/bin/zuv", "clip.mp4", "zuvx://a", "zuv"}));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (std::vector<std::string>{"/usr/bin/zuv", "ZUV://signed-in"}));
}

TEST(Context, TheApplicationIsDescribedByItsConstants) {
    auto ctx = config::generated_context(config::embedded_assets());
    const auto* w = ctx.window("main");
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->title, "Zuv \xE2\x80\x94 AI video editor");
    // Counts bytes: the title has 21 characters and the dash takes three bytes in UTF-8, so 21 + 2
    // = 23.
    EXPECT_EQ(w->title.size(), 23u);
    EXPECT_EQ(ctx.package.description, "Zuv - AI video editor by Talvor");
    EXPECT_EQ(ctx.package.version.minor, 1);
    EXPECT_EQ(ctx.plugins.at("deep-link"), json::parse(R"({"desktop": {"schemes": ["zuv"]}})"));
    std::string endpoint = ctx.plugins.at("updater")["endpoints"][0];
    EXPECT_EQ(endpoint.rfind("https://", 0), 0u);
    EXPECT_NE(endpoint.find("/api/releases/zuv/update/{{target}}/{{arch}}/{{current_version}}"), std::string::npos);
    EXPECT_EQ(ctx.plugins.at("updater")["windows"]["installMode"], "passive");
    for (const char* bad : {"0.1", "0.1.0.0", "01.1.0", "a.b.c", "0.1.0-"})
        EXPECT_THROW(config::parse_semver(bad), std::invalid_argument) << bad;
}

TEST(Install, PutsTheProgramTheDesktopEntryAndTheIconUnderThePrefix) {
    TempDir dir;
    fs::path prefix = dir.path / "my prefix";
    fs::path build = fs::path(ZUV_BINARY).parent_path();
    // HOME and the XDG folders point into the temporary folder, so that the script's writes to
    // user folders stay out of the real ones.
    std::string cmd = "HOME='" + dir.path.string() + "' XDG_DATA_HOME='" + (dir.path / "data").string() +
                      "' XDG_CONFIG_HOME='" + (dir.path / "config").string() + "' PREFIX='" + prefix.string() +
                      "' bash '" ZUV_SOURCE_DIR "/tools/install.sh' '" + build.string() + "' >/dev/null";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(fs::status(prefix / "bin/zuv").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    EXPECT_TRUE(fs::exists(prefix / "share/icons/hicolor/256x256/apps/com.talvor.zuv.png"));
    std::ifstream in(prefix / "share/applications/com.talvor.zuv.desktop");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The line ends in the searched text tie the match to a whole line, so part of a longer entry
    // does not count.
    EXPECT_NE(text.find("\nMimeType=x-scheme-handler/zuv;\n"), std::string::npos);
    // %U is the desktop entry's field for a list of URLs, which is how a zuv link reaches the
    // program. The quotes are needed for the space in the prefix.
    EXPECT_NE(text.find("\nExec=\"" + (prefix / "bin/zuv").string() + "\" %U\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nIcon=com.talvor.zuv\n"), std::string::npos);
}
