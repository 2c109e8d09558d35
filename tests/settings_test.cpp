// The settings file: byte-identical round trip, refusals that leave the old file, serialised saves.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "settings/settings.hpp"

namespace asio = boost::asio;
namespace fs = std::filesystem;
using namespace zuv;
using namespace std::chrono_literals;

namespace {

// Points XDG_CONFIG_HOME at a private folder for one test, then puts the old value back and
// deletes the folder. The variable belongs to the whole process, so tests using this must not run
// side by side within one process.
struct ConfigHome {
    fs::path root;
    std::string old;
    ConfigHome() {
        std::random_device rd;
        // The path is only named here, never created, so a test can tell whether a save made the
        // folder. The random number and process id keep parallel test runs apart.
        root = fs::temp_directory_path() / ("zuv-settings-" + std::to_string(rd()) + std::to_string(::getpid()));
        const char* o = std::getenv("XDG_CONFIG_HOME");
        // Copied into a string at once, because the pointer from getenv may not survive the setenv
        // that follows. An unset variable and an empty one both become "", and the destructor
        // unsets it for either.
        old = o ? o : "";
        ::setenv("XDG_CONFIG_HOME", root.c_str(), 1);
    }
    ~ConfigHome() {
        if (old.empty())
            ::unsetenv("XDG_CONFIG_HOME");
        else
            ::setenv("XDG_CONFIG_HOME", old.c_str(), 1);
        // The error_code overload keeps a failed removal from throwing out of a destructor.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path file() const { return root / "com.talvor.zuv" / "settings.json"; }
};

// Binary mode keeps line endings as stored. A missing file reads as an empty string, so comparing
// with non-empty text also proves the file exists.
std::string bytes_of(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Drives one coroutine to its end on a private io_context and hands back its result, so a plain
// test body can call the async functions.
template <class T>
T await(asio::awaitable<T> a, int threads = 1) {
    asio::io_context io;
    // An optional lets T go without a default constructor; the wrapper coroutine fills it in
    // place.
    std::optional<T> out;
    asio::co_spawn(
        io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(a)); }, asio::detached);
    // run_for returns as soon as no work is left, so ten seconds is a ceiling and not a delay.
    io.run_for(10s);
    return std::move(*out);
}

}  // namespace

TEST(Settings, FirstLoadIsNullThenARoundTripIsByteIdentical) {
    ConfigHome home;
    auto first = await(settings::settings_load());
    ASSERT_TRUE(first.ok());
    // Two layers: the result is ok, but the optional inside it is empty because there is no file
    // yet. A missing file is not an error.
    EXPECT_FALSE(first->has_value());

    // Uneven spacing, a tab, keys out of alphabetical order, a two-byte UTF-8 letter and two final
    // newlines: parsing and writing the value out again would change these bytes, so only storing
    // the text as given passes.
    const std::string text = "{\n    \"zeta\": 1,\n  \"alpha\" : [1,2 , \"\xC3\xA9\"],\n\t\"n\": null }\n\n";
    auto saved = await(settings::settings_save(text));
    ASSERT_TRUE(saved.ok()) << saved.error().display();
    EXPECT_EQ(bytes_of(home.file()), text);
    EXPECT_FALSE(fs::exists(home.file().parent_path() / "settings.part.json"));
    auto loaded = await(settings::settings_load());
    ASSERT_TRUE(loaded.ok());
    ASSERT_TRUE(loaded->has_value());
    EXPECT_EQ(**loaded, text);

    // The top-level value need not be an object. "3" is saved over the longer "null", so leftover
    // bytes of the previous text would show up.
    for (std::string any : {"null", "3", "[1, 2]", "\"text\""}) {
        ASSERT_TRUE(await(settings::settings_save(any)).ok()) << any;
        EXPECT_EQ(bytes_of(home.file()), any);
    }
}

// The preferences are the user's alone whatever the umask allows: made 0600 in folders made 0700, an older
// part file's mode never carried over.
TEST(Settings, TheFileIsTheUsersAloneWhateverTheUmask) {
    ConfigHome home;
    // A zero umask masks nothing, so the modes seen below are exactly those the save asked for. It
    // is process-wide and must be restored at the end, which is why the checks here are EXPECT_
    // and not ASSERT_: a failed ASSERT_ would return first.
    const mode_t before = ::umask(0);
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    EXPECT_TRUE(await(settings::settings_save("{\"a\": 1}")).ok());
    EXPECT_EQ(mode(home.file()), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(mode(home.file().parent_path()), fs::perms::owner_all);
    EXPECT_EQ(mode(home.root), fs::perms::owner_all);

    const fs::path part = home.file().parent_path() / "settings.part.json";
    { std::ofstream(part) << "left by a killed run"; }
    // A leftover part file open to everybody: if the save reused it with its mode, the final file
    // would end up 0777.
    fs::permissions(part, fs::perms::all);
    EXPECT_TRUE(await(settings::settings_save("{\"a\": 2}")).ok());
    EXPECT_EQ(mode(home.file()), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(bytes_of(home.file()), "{\"a\": 2}");
    EXPECT_FALSE(fs::exists(part));
    ::umask(before);
}

TEST(Settings, BadJsonIsRefusedAndThePreviousFileStaysUntouched) {
    ConfigHome home;
    ASSERT_TRUE(await(settings::settings_save("{\"a\": 1}")).ok());
    auto before = fs::last_write_time(home.file());
    for (std::string bad : {"", "{", "{\"a\": }", "nul", "[1,]"}) {
        auto r = await(settings::settings_save(bad));
        ASSERT_FALSE(r.ok()) << bad;
        // rfind with start position 0 can only match at the very beginning, so this is a "starts
        // with" test.
        EXPECT_EQ(r.error().display().rfind("bad JSON: ", 0), 0u) << r.error().display();
        EXPECT_EQ(bytes_of(home.file()), "{\"a\": 1}");
        EXPECT_FALSE(fs::exists(home.file().parent_path() / "settings.part.json"));
    }
    // Catches a rewrite with the same bytes, which the content check in the loop would miss.
    EXPECT_EQ(fs::last_write_time(home.file()), before);

    // Refused before the folder is even made.
    ConfigHome fresh;
    // The second ConfigHome nests inside the first: it remembers home's root as the old value, and
    // destruction in reverse order restores that first and the real one last.
    EXPECT_FALSE(await(settings::settings_save("")).ok());
    EXPECT_FALSE(fs::exists(fresh.root));
}

// One strict reader with one wording for every JSON taken in: each refusal is "bad JSON: " with the line and
// the column of the fault, and nothing is written.
TEST(Settings, TheStrictReaderRefusesWithLineAndColumn) {
    ConfigHome home;
    struct Case {
        std::string text;
        const char* says;
    } cases[] = {
        {"{\"big\": 1e400}", "bad JSON: line 1, column 13: number overflow parsing '1e400'"},
        {"\xEF\xBB\xBF{}", "bad JSON: line 1, column 1: a byte-order mark before the value"},
        {"{\"a\": 1,\n \"a\": 2}", "bad JSON: line 2, column 4: duplicate field `a`"},
        {"{\"a\": {\"b\": 1, \"b\": 1}}", "bad JSON: line 1, column 18: duplicate field `b`"},
        {"{} {}",
         "bad JSON: line 1, column 4: syntax error while parsing value - unexpected '{'; expected end of input"},
        {std::string(129, '[') + std::string(129, ']'),
         "bad JSON: line 1, column 129: more than 128 levels of nesting"},
        {"",
         "bad JSON: line 1, column 1: syntax error while parsing value - unexpected end of input; expected '[', '{', "
         "or a literal"},
    };
    // The column is that of the last character read when the fault is known: in {"big": 1e400} the
    // number ends at column 13, and a duplicate field is reported at the closing quote of its
    // second name.
    for (const auto& c : cases) {
        auto r = await(settings::settings_save(c.text));
        ASSERT_FALSE(r.ok()) << c.text;
        EXPECT_EQ(r.error().display(), c.says) << c.text;
    }
    EXPECT_FALSE(fs::exists(home.file()));
    // At the bound, and integers beyond the double's precision, are taken as they are.
    for (std::string fine : {std::string(128, '[') + std::string(128, ']'), std::string("{\"n\": 9007199254740993}")}) {
        // 128 levels pass where 129 failed above. 9007199254740993 is 2^53 + 1, which a double
        // would round to an even neighbour.
        ASSERT_TRUE(await(settings::settings_save(fine)).ok()) << fine;
        EXPECT_EQ(bytes_of(home.file()), fine);
    }
}

TEST(Settings, AFileThatIsNotUtf8IsAFileError) {
    ConfigHome home;
    fs::create_directories(home.file().parent_path());
    // The byte FF never occurs in UTF-8, while the JSON around it is well formed, so the encoding
    // alone causes the refusal. The temporary stream closes at the end of the statement, so the
    // bytes are on disk before the load.
    std::ofstream(home.file(), std::ios::binary) << "{\"a\": \"\xFF\"}";
    auto r = await(settings::settings_load());
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().display().rfind("file error: ", 0), 0u);
    fs::remove(home.file());
    fs::create_directories(home.file());  // a folder of that name
    auto d = await(settings::settings_load());
    ASSERT_FALSE(d.ok());
    EXPECT_EQ(d.error().display().rfind("file error: ", 0), 0u);
}

TEST(Settings, TwentyConcurrentSavesEndWithOneWholeTextTheLastCalled) {
    ConfigHome home;
    std::vector<std::string> texts;
    // Each text has its own letter and length, from 100000 of 'a' to 118943 of 't', so a file
    // mixed from two saves or cut short equals none of them.
    for (int i = 0; i < 20; ++i)
        texts.push_back("{\"save\": " + std::to_string(i) + ", \"pad\": \"" + std::string(100000 + i * 997, 'a' + i) +
                        "\"}");

    // Called in order from one thread: the last call's text wins.
    {
        asio::io_context io;
        int done = 0;
        for (auto& t : texts)
            asio::co_spawn(
                io,
                [&, t]() -> asio::awaitable<void> {
                    auto r = co_await settings::settings_save(t);
                    // EXPECT_ is needed here, since ASSERT_ expands to a plain return, which a
                    // coroutine may not contain.
                    EXPECT_TRUE(r.ok());
                    ++done;
                },
                asio::detached);
        io.run_for(20s);
        // The coroutines are detached, so this count is what shows that they all finished within
        // the time limit.
        EXPECT_EQ(done, 20);
        EXPECT_EQ(bytes_of(home.file()), texts.back());
    }
    // From many threads at once: one of the texts, whole.
    {
        asio::io_context io;
        // Atomic here, unlike the counter above, because six threads run the handlers.
        std::atomic<int> done = 0;
        for (auto& t : texts)
            asio::co_spawn(
                io,
                [&, t]() -> asio::awaitable<void> {
                    auto r = co_await settings::settings_save(t);
                    EXPECT_TRUE(r.ok());
                    ++done;
                },
                asio::detached);
        std::vector<std::thread> th;
        for (int i = 0; i < 6; ++i) th.emplace_back([&] { io.run_for(20s); });
        for (auto& x : th) x.join();
        EXPECT_EQ(done.load(), 20);
        std::string final_text = bytes_of(home.file());
        // With six threads the order of the calls is open, so whichever text won is accepted as
        // long as it is whole.
        EXPECT_NE(std::find(texts.begin(), texts.end(), final_text), texts.end()) << "a mixed or cut text";
        EXPECT_FALSE(fs::exists(home.file().parent_path() / "settings.part.json"));
    }
}
