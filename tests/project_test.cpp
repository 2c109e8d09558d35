// The project store against real SQLite files in temporary folders, real XDG folders, the real loopback
// server for the asset grants and, for the recent list, a real Secret Service in a private D-Bus session.
#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <curl/curl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "index/schema.hpp"
#include "platform/folders.hpp"
#include "project/database.hpp"
#include "project/director.hpp"
#include "project/files.hpp"
#include "project/recent.hpp"
#include "project/store.hpp"
#include "shell/scope.hpp"
#include "shell/server.hpp"
#include "state/state.hpp"
#include "support/command_host.hpp"
#include "support/shell_tools.hpp"

namespace fs = std::filesystem;
using namespace zuv;
using namespace zuv::project;
using nlohmann::json;

namespace {

// The keyring test starts this executable a second time with the variable set. The environment
// below and the two recent-list tests use it to tell which of the two runs they are in.
bool in_keyring() { return std::getenv("ZUV_KEYRING_INNER") != nullptr; }

fs::path make_temp(const std::string& tag) { return zuv::testing::temp_folder("project-" + tag); }

// Private HOME and XDG folders for the whole run; no session bus unless the keyring run set one up.
class Env : public ::testing::Environment {
public:
    void SetUp() override { zuv::testing::private_home(home = make_temp("home"), !in_keyring()); }
    void TearDown() override { fs::remove_all(home); }
    fs::path home;
};
// Registered during static initialisation, so SetUp has moved the home and XDG folders before the
// first test runs. googletest takes ownership of the object and deletes it.
auto* const g_env = ::testing::AddGlobalTestEnvironment(new Env);

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Makes the parent folders first, so tests can name deep paths directly. An existing file is
// replaced.
void spit(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

std::string err(const AppError& e) { return e.display(); }
template <class T>
std::string err_of(const Result<T>& r) {
    // The fixed text "(ok)" lets a test compare messages without asking first whether the call
    // failed; an unexpected success then shows up as a readable mismatch.
    return r.ok() ? std::string("(ok)") : r.error().display();
}

// googletest builds a new fixture for each test, so every one starts with its own folder, no open
// project and an empty asset scope. The helpers below go through the same calls as the
// application.
struct ProjectTest : ::testing::Test {
    fs::path dir = make_temp("t");
    state::AppState state;
    shell::AssetScope scope;

    // The project is closed before its folder is removed, so SQLite finishes with its files while
    // they still exist.
    void TearDown() override {
        project::project_close(state);
        zuv::testing::remove_tree(dir);
    }
    // Returns a value, which rules out ASSERT. A failure is recorded and an empty ProjectInfo
    // comes back, so the test goes on to its own checks.
    ProjectInfo create(const std::string& name, const fs::path& parent = {}) {
        auto r = project::project_create(scope, state, (parent.empty() ? dir : parent).string(), name);
        EXPECT_TRUE(r.ok()) << err_of(r);
        return r.ok() ? *r : ProjectInfo{};
    }
    // Dereferences the result without a check, so a project must be open.
    fs::path root() { return *state.project_root(); }
    template <class F>
    auto on_db(F f) {
        // Runs f on the open project's own connection, from inside with_project_slot. The slot is
        // dereferenced without a check, so use it only while a project is open.
        return state.with_project_slot([&](std::optional<state::OpenProject>& slot) { return f(*slot->db); });
    }
    int64_t count(const std::string& sql) {
        return on_db([&](SQLite::Database& db) { return db.execAndGet(sql).getInt64(); });
    }
    Status save(const std::string& doc, int64_t version, std::vector<OpLogEntry> ops = {}) {
        return project::project_save(state, doc, version, ops);
    }
};

}  // namespace

// ---- the database ------------------------------------------------------------------------------------

TEST_F(ProjectTest, CreateMakesTheFoldersTheTablesAndTheMetaRows) {
    auto info = create("  Trip  ");
    EXPECT_EQ(info.name, "Trip");
    EXPECT_EQ(info.dir, (dir / "Trip").string());
    for (const char* sub : {"proxies", "thumbs", "peaks", "exports", "speech", "asr"})
        EXPECT_TRUE(fs::is_directory(dir / "Trip" / sub)) << sub;
    EXPECT_FALSE(fs::exists(dir / "Trip" / "downloads"));

    std::vector<std::pair<std::string, std::string>> tables;
    on_db([&](SQLite::Database& db) {
        // Row ids of sqlite_master follow the order of creation here, so the fixed positions
        // checked below also pin that order.
        SQLite::Statement q(db, "SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY rowid");
        while (q.executeStep()) tables.emplace_back(q.getColumn(0).getString(), q.getColumn(1).getString());
    });
    // Guards the indexing below: with fewer tables the test stops here instead of reading past the
    // end.
    ASSERT_GE(tables.size(), 4u);
    // SQLite keeps the text of a CREATE statement as it was written. Comparing it in full
    // therefore also catches a changed column, constraint or line break in the schema.
    EXPECT_EQ(tables[0], std::make_pair(std::string("meta"),
                                        std::string("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL)")));
    EXPECT_EQ(tables[1].second,
              "CREATE TABLE document (\n  id INTEGER PRIMARY KEY CHECK (id = 1),\n  version INTEGER "
              "NOT NULL,\n  json TEXT NOT NULL,\n  saved_at INTEGER NOT NULL\n)");
    EXPECT_EQ(tables[2].second,
              "CREATE TABLE op_log (\n  seq INTEGER PRIMARY KEY AUTOINCREMENT,\n  doc_version "
              "INTEGER NOT NULL,\n  label TEXT NOT NULL,\n  source TEXT NOT NULL,\n  ops_json TEXT "
              "NOT NULL,\n  created_at INTEGER NOT NULL\n)");
    std::set<std::string> names;
    for (auto& t : tables) names.insert(t.first);
    for (const char* t : {"transcripts", "words", "silences", "scenes", "shots", "beats", "analysis"})
        EXPECT_TRUE(names.count(t)) << t;
    // The table for Director chats is left out at creation; it appears with the first saved chat.
    EXPECT_FALSE(names.count("director_chats"));
    EXPECT_EQ(std::string(project_schema_sql()).front(), '\n');

    EXPECT_EQ(count("SELECT COUNT(*) FROM document"), 0);
    on_db([&](SQLite::Database& db) {
        EXPECT_EQ(db.execAndGet("PRAGMA journal_mode").getString(), "wal");
        EXPECT_EQ(db.execAndGet("PRAGMA synchronous").getInt(), 1);  // NORMAL
        EXPECT_EQ(db.execAndGet("SELECT value FROM meta WHERE key = 'name'").getString(), "Trip");
        EXPECT_EQ(db.execAndGet("SELECT value FROM meta WHERE key = 'schema_version'").getString(), "1");
        EXPECT_EQ(db.execAndGet("SELECT value FROM meta WHERE key = 'app_version'").getString(), "0.1.0");
        int64_t created = std::stoll(db.execAndGet("SELECT value FROM meta WHERE key = 'created_at'").getString());
        // A minute of tolerance is enough to tell milliseconds from seconds or from an unset
        // value, and leaves room for a slow machine.
        EXPECT_NEAR(double(created), double(unix_millis_now()), 60'000);
        // The CHECK on id allows the single row 1, so the document table cannot hold a second
        // document even when written to directly.
        EXPECT_THROW(db.exec("INSERT INTO document (id, version, json, saved_at) VALUES (2, 1, '{}', 0)"),
                     SQLite::Exception);
    });
    // Sequence numbers are never reused.
    ASSERT_TRUE(save("{}", 1, {{"a", "user", "[]"}, {"b", "user", "[]"}}).ok());
    on_db([](SQLite::Database& db) { db.exec("DELETE FROM op_log"); });
    ASSERT_TRUE(save("{}", 2, {{"c", "user", "[]"}}).ok());
    EXPECT_EQ(count("SELECT seq FROM op_log"), 3);
}

TEST_F(ProjectTest, AnOldDatabaseGainsTheMissingTablesAndKeepsItsRows) {
    fs::create_directories(dir / "Old");
    {
        // Only two tables and no meta rows, as a stand-alone connection leaves them. It closes at
        // the end of the block, so the project is opened from finished files.
        SQLite::Database db((dir / "Old" / "project.db").string(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
        db.exec(
            "CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);"
            "CREATE TABLE document (id INTEGER PRIMARY KEY CHECK (id = 1), version INTEGER NOT NULL, json TEXT "
            "NOT NULL, saved_at INTEGER NOT NULL);"
            "INSERT INTO document VALUES (1, 7, '{\"assets\":{}}', 5);");
    }
    auto r = project::project_open(scope, state, (dir / "Old").string());
    ASSERT_TRUE(r.ok()) << err_of(r);
    EXPECT_EQ(r->info.name, "Old");  // no name in meta: the folder's name
    ASSERT_TRUE(r->doc);
    EXPECT_EQ(r->doc->version, 7);
    EXPECT_EQ(r->doc->json, "{\"assets\":{}}");
    // Opening added these three tables beside the old ones, while the version 7 row above came
    // through untouched.
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name IN ('op_log', 'scenes', 'analysis')"), 3);
    EXPECT_EQ(to_json(*r).dump(), R"({"info":{"dir":")" + (dir / "Old").string() +
                                      R"(","name":"Old"},"docJson":"{\"assets\":{}}","version":7})");
}

TEST_F(ProjectTest, AFileThatIsNoDatabaseFailsAndLeavesTheOpenProjectOpen) {
    create("A");
    // The content has the right name and a plausible size but no SQLite header, so the failure
    // comes from reading the database and not from a missing file.
    spit(dir / "B" / "project.db", std::string(4096, 'x'));
    auto r = project::project_open(scope, state, (dir / "B").string());
    EXPECT_EQ(err_of(r), "database error: file is not a database");
    // The new project has to open completely before it replaces the current one. A is still the
    // root, and the save that follows shows that its connection also works.
    EXPECT_EQ(root(), dir / "A");
    EXPECT_TRUE(save("{}", 1).ok());

    // A document that is not JSON: "bad JSON: …", and A stays open too.
    create("C");
    // Written straight into the table, because project_save checks the JSON first and would refuse
    // this text.
    on_db([](SQLite::Database& db) { db.exec("INSERT INTO document VALUES (1, 1, '{not json', 0)"); });
    create("D");
    auto c = project::project_open(scope, state, (dir / "C").string());
    EXPECT_EQ(err_of(c).rfind("bad JSON: line 1, column 3: syntax error while parsing object key", 0), 0u) << err_of(c);
    EXPECT_EQ(root(), dir / "D");
}

TEST_F(ProjectTest, AFolderWhoseTextBeginsWithFileStaysAPlainFolder) {
    // A relative "file:x?mode=memory" is refused outright (it would land below the working folder, and could
    // be read as a URI); a folder of that name given in full stays a plain folder.
    fs::path cwd = fs::current_path();
    // With the test folder as working folder, a relative path that was accepted would leave a
    // trace at a known place, which is checked below. The old folder is restored before the first
    // expectation.
    fs::current_path(dir);
    auto relative = project::project_create(scope, state, "file:x?mode=memory", "P");
    fs::current_path(cwd);
    EXPECT_EQ(err_of(relative),
              "Type the location as a full folder path, starting with / or ~ (\"file:x?mode=memory\" isn't one)");
    EXPECT_FALSE(fs::exists(dir / "file:x?mode=memory"));
    auto r = project::project_create(scope, state, (dir / "file:x?mode=memory").string(), "P");
    ASSERT_TRUE(r.ok()) << err_of(r);
    EXPECT_TRUE(fs::is_regular_file(dir / "file:x?mode=memory" / "P" / "project.db"));
}

TEST_F(ProjectTest, TheLocationIsAFullPathOrBelowTheHomeFolder) {
    const fs::path home = *platform::home_dir();
    // A leading ~ stands for the home folder alone or before a slash, and a path from the root is
    // kept as typed.
    for (auto [typed, want] : std::vector<std::pair<std::string, fs::path>>{
             {"~", home}, {"~/Videos/trips", home / "Videos" / "trips"}, {"/srv/x", "/srv/x"}}) {
        auto p = parent_folder_resolve(typed);
        ASSERT_TRUE(p.ok()) << typed;
        EXPECT_EQ(*p, want) << typed;
    }
    for (std::string typed : {"relative/folder", "~other/x", "", "./here"})
        EXPECT_FALSE(parent_folder_resolve(typed).ok()) << typed;
    // A project made under "~" is made in the home folder, and its folder is given back in full.
    fs::create_directories(home);
    // The home folder is shared by the whole test run, so the project is closed and removed again
    // at the end of this part.
    auto info = project::project_create(scope, state, "~", "Home project");
    ASSERT_TRUE(info.ok()) << err_of(info);
    EXPECT_EQ(info->dir, (home / "Home project").string());
    EXPECT_TRUE(fs::is_regular_file(home / "Home project" / "project.db"));
    project::project_close(state);
    fs::remove_all(home / "Home project");
    // No project is open at this point, yet the message is about the location. Save as therefore
    // checks the typed folder before it asks for an open project.
    EXPECT_EQ(err_of(project::project_save_as(state, "relative/folder", "Copy"))
                  .rfind("Type the location as a full folder path", 0),
              0u);
}

// ---- names and messages --------------------------------------------------------------------------------

TEST(ProjectName, Rules) {
    std::string k27(27 * 3, 'x');
    std::string three = "\xE2\x82\xAC";  // €
    std::string s81, s80;
    // The limit counts bytes, not characters. The euro sign takes three bytes, so 27 of them make
    // 81 and are refused, while 26 of them and two ASCII letters make exactly 80 and are accepted.
    for (int i = 0; i < 27; ++i) s81 += three;
    for (int i = 0; i < 26; ++i) s80 += three;
    s80 += "xx";
    // An empty out means the name is refused. White space is trimmed before the other rules apply,
    // so a name of blanks counts as empty, and a dot is refused at the end but not inside, as
    // "Trip 2.0 final" shows.
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"  Trip  ", "Trip"},
        {"\xE3\x80\x80Trip\t\n", "Trip"},  // ideographic space and ASCII white space
        {"Trip.", std::nullopt},
        {"a:b", std::nullopt},
        {"a/b", std::nullopt},
        {"a\\b", std::nullopt},
        {"a\"b", std::nullopt},
        {"a|b", std::nullopt},
        {"a?b", std::nullopt},
        {"a*b", std::nullopt},
        {"<a>", std::nullopt},
        {"a\x01", std::nullopt},
        {"a\xC2\x85z", std::nullopt},  // U+0085 inside the name
        {"a\x7F", std::nullopt},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"..", std::nullopt},
        {s81, std::nullopt},
        {s80, s80},
        {"Trip 2.0 final", "Trip 2.0 final"},
    };
    for (auto& c : cases) {
        auto r = project_name_check(c.in);
        if (c.out) {
            ASSERT_TRUE(r.ok()) << c.in;
            EXPECT_EQ(*r, *c.out);
        } else {
            // Every refusal has the same wording, whether the cause is a character, the length or
            // the final dot.
            EXPECT_EQ(err_of(r), "Use a project name without < > : \" / \\ | ? *") << c.in;
        }
    }
    EXPECT_EQ(std::string(kNameMessage).size(), 44u);
}

TEST_F(ProjectTest, CreateAndOpenRefuseWhatIsNotThere) {
    create("Trip");
    EXPECT_EQ(err_of(project::project_create(scope, state, dir.string(), "Trip")),
              "A project with that name already exists there");
    // An existing folder is no obstacle by itself. What counts is whether it holds a project
    // already; other contents are left where they are.
    fs::create_directories(dir / "Empty" / "stuff");
    auto e = project::project_create(scope, state, dir.string(), "Empty");
    ASSERT_TRUE(e.ok()) << err_of(e);
    EXPECT_TRUE(fs::is_directory(dir / "Empty" / "stuff"));
    // A folder that bears the database's name does not make its parent a project, so the check
    // must ask for a regular file and not merely for existence.
    fs::create_directories(dir / "Folder" / "project.db");
    for (auto d : {dir / "Nothing", dir / "Folder", dir / "missing"})
        EXPECT_EQ(err_of(project::project_open(scope, state, d.string())),
                  "That folder isn't a Zuv project (no project.db inside)");
    auto o = project::project_open(scope, state, (dir / "Trip").string());
    ASSERT_TRUE(o.ok());
    // A new project has no document until the first save. In the reply both fields are then null
    // and are not left out.
    EXPECT_FALSE(o->doc);
    EXPECT_EQ(to_json(*o)["docJson"], nullptr);
    EXPECT_EQ(to_json(*o)["version"], nullptr);
    project::project_close(state);
    // A second close with nothing open has no effect and does not fail.
    project::project_close(state);
    EXPECT_EQ(err_of(state.project_root()), "No project is open");
}

// ---- saving --------------------------------------------------------------------------------------------

TEST_F(ProjectTest, AnOlderVersionNeverReplacesANewerOneButItsEntriesAreKept) {
    EXPECT_EQ(err(save("{}", 1).error()), "No project is open");
    EXPECT_EQ(err(save("{", 1).error()).rfind("bad JSON: ", 0), 0u);  // the JSON check comes first
    create("P");
    // The text is stored exactly as given, with its leading blank and final line end. The JSON
    // check reads it but does not write it out again.
    ASSERT_TRUE(save(" {\"v\":5}\n", 5, {{"Cut", "user", "[1]"}}).ok());
    // Version 3 is below the stored 5, so the document stays, but its two entries are added under
    // doc_version 3. The third entry's ops text is not JSON and is stored all the same: the check
    // covers the document alone.
    ASSERT_TRUE(save("{\"v\":3}", 3, {{"Undo Cut", "user", "[]"}, {"Trim", "ai", "not json"}}).ok());
    on_db([](SQLite::Database& db) {
        SQLite::Statement d(db, "SELECT version, json FROM document");
        ASSERT_TRUE(d.executeStep());
        EXPECT_EQ(d.getColumn(0).getInt64(), 5);
        EXPECT_EQ(d.getColumn(1).getString(), " {\"v\":5}\n");
        SQLite::Statement q(db, "SELECT seq, doc_version, label, source, ops_json FROM op_log ORDER BY seq");
        std::vector<std::string> rows;
        while (q.executeStep())
            rows.push_back(q.getColumn(0).getString() + "|" + q.getColumn(1).getString() + "|" +
                           q.getColumn(2).getString() + "|" + q.getColumn(3).getString() + "|" +
                           q.getColumn(4).getString());
        // The sequence numbers run on across both saves, 1 and then 2 and 3, although the second
        // save did not change the document.
        EXPECT_EQ(rows, (std::vector<std::string>{"1|5|Cut|user|[1]", "2|3|Undo Cut|user|[]", "3|3|Trim|ai|not json"}));
    });
    ASSERT_TRUE(save("{\"v\":\"5b\"}", 5).ok());  // equal versions replace
    EXPECT_EQ(count("SELECT COUNT(*) FROM document WHERE json = '{\"v\":\"5b\"}'"), 1);
    for (const char* bad : {"{}{}", "", "[1] x", "{\"a\":}"})
        EXPECT_EQ(err(save(bad, 9).error()).rfind("bad JSON: ", 0), 0u) << bad;
    // 128 levels is the limit. The 129th opening bracket, at column 129, is the one reported; a
    // document of exactly 128 passes further down.
    std::string deep(129, '['), deep_end(129, ']');
    EXPECT_EQ(err(save(deep + deep_end, 9).error()), "bad JSON: line 1, column 129: more than 128 levels of nesting");
    // The column is where the repeated key ends: in {"a":1,"a":2} the closing quote of the second
    // key is character 10. A plain parser would keep one of the two values without a word.
    EXPECT_EQ(err(save("{\"a\":1,\"a\":2}", 9).error()), "bad JSON: line 1, column 10: duplicate field `a`");
    EXPECT_EQ(err(save("[1e400]", 9).error()), "bad JSON: line 1, column 6: number overflow parsing '1e400'");
    // Accepted as JSON, but version 4 is older than the stored 5. The version read on the next
    // line has not moved for that reason.
    EXPECT_TRUE(save(std::string(128, '[') + std::string(128, ']'), 4).ok());
    EXPECT_EQ(count("SELECT version FROM document"), 5);
}

TEST_F(ProjectTest, AFailedSaveRollsEverythingBack) {
    create("P");
    ASSERT_TRUE(save("{\"v\":1}", 1).ok());
    {
        // A second connection removes the log table behind the open project's back, so a save that
        // carries entries must fail part way through its work.
        SQLite::Database other((dir / "P" / "project.db").string(), SQLite::OPEN_READWRITE);
        other.exec("DROP TABLE op_log");
    }
    auto s = save("{\"v\":2}", 2, {{"Cut", "user", "[]"}});
    EXPECT_EQ(err(s.error()), "database error: no such table: op_log");
    // The document still has version 1, so document and entries are written in one transaction:
    // either both arrive or neither does.
    EXPECT_EQ(count("SELECT version FROM document"), 1);
    // SQLite is back in autocommit mode, which means that the failed transaction was ended. One
    // left open would hold its lock and break later saves.
    on_db([](SQLite::Database& db) { EXPECT_TRUE(sqlite3_get_autocommit(db.getHandle())); });
}

TEST_F(ProjectTest, ALockHeldByAnotherConnectionFailsAfterTheBusyTimeout) {
    EXPECT_EQ(busy_timeout_ms(), 5000);
    // The timeout is set before the project is created, because its connection is opened there. It
    // goes back to the normal value right after, so later connections get that while this one
    // keeps 150 ms.
    project::testing::set_busy_timeout_ms(150);
    create("P");
    project::testing::set_busy_timeout_ms(5000);
    SQLite::Database other((dir / "P" / "project.db").string(), SQLite::OPEN_READWRITE);
    // BEGIN IMMEDIATE takes the write lock at once. A plain BEGIN would take no lock before its
    // first statement, and the save would go through.
    other.exec("BEGIN IMMEDIATE");
    auto t0 = std::chrono::steady_clock::now();
    auto s = save("{}", 1, {{"Cut", "user", "[]"}});
    EXPECT_EQ(err(s.error()), "database error: database is locked");
    // The bound is below the 150 ms timeout to allow for imprecise waiting, yet high enough to
    // rule out an immediate failure.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(100));  // it waited
    other.exec("ROLLBACK");
    // The refused save left no entry behind, and the next line shows that the same connection can
    // save once the other transaction is gone.
    EXPECT_EQ(count("SELECT COUNT(*) FROM op_log"), 0);
    EXPECT_TRUE(save("{}", 1).ok());
}

// Another process holding the project (here a child of the test, which holds it until told to end): opening
// is refused; within one process the open project opens again; the lock goes with the process.
TEST_F(ProjectTest, AProjectOpenInAnotherProcessIsRefused) {
    create("Shared");
    const fs::path shared = dir / "Shared";
    // Closed before the fork, so that the child finds the project free and inherits no open
    // database from its parent.
    project::project_close(state);
    int ready[2], quit[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(quit), 0);
    // Output still waiting in stdio buffers would be copied into the child and could be written
    // twice.
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        state::AppState mine;
        shell::AssetScope my_scope;
        // The child reports whether it could open the project as one byte. It then waits on the
        // second pipe, to which nothing is written, so it holds the project until it is killed.
        char c = project::project_open(my_scope, mine, shared.string()).ok() ? '1' : '0';
        (void)!::write(ready[1], &c, 1);
        (void)!::read(quit[0], &c, 1);
        ::_exit(0);
    }
    char c = 0;
    // Waits until the child has tried to open the project. Without this step the parent could come
    // first and the refusal would not be tested.
    ASSERT_EQ(::read(ready[0], &c, 1), 1);
    ASSERT_EQ(c, '1');
    EXPECT_EQ(err_of(project::project_open(scope, state, shared.string())), project::kOpenElsewhere);
    // Being refused leaves this process without an open project, and not with a half-opened one.
    EXPECT_EQ(err_of(state.project_root()), "No project is open");
    ::kill(child, SIGKILL);  // a crash leaves no lock behind
    int status = 0;
    ::waitpid(child, &status, 0);
    // This comes after waitpid, so the other process has certainly ended and the system has
    // released what it held.
    ASSERT_TRUE(project::project_open(scope, state, shared.string()).ok());
    // Opened again by this process, it stays locked for others until its last holder closes it.
    ASSERT_TRUE(project::project_open(scope, state, shared.string()).ok());
    for (int fd : {ready[0], ready[1], quit[0], quit[1]}) ::close(fd);
}

TEST_F(ProjectTest, ASaveAfterASwitchReachesOnlyTheProjectOpenNow) {
    create("A");
    create("B");
    ASSERT_TRUE(save("{\"b\":1}", 1).ok());
    // Closing the old connection checkpointed it: A has no log left beside it.
    EXPECT_FALSE(fs::exists(dir / "A" / "project.db-wal"));
    SQLite::Database a((dir / "A" / "project.db").string(), SQLite::OPEN_READONLY);
    // The save went to B alone. Switching replaced the connection, so a late save cannot land in
    // the project that was open before.
    EXPECT_EQ(a.execAndGet("SELECT COUNT(*) FROM document").getInt(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM document"), 1);
}

// ---- activation ----------------------------------------------------------------------------------------

TEST_F(ProjectTest, ActivationRestoresOnlyAUsableExportTarget) {
    fs::create_directories(dir / "out");
    // A target is kept when its folder exists, its name has a part before the extension, and the
    // extension is a supported one in either case. The other rows break one of these conditions
    // each: the type, an empty stem, a missing folder and an empty extension.
    struct Case {
        std::string target;
        bool kept;
    } cases[] = {
        {(dir / "out" / "cut.MP4").string(), true},   {(dir / "out" / "cut.m4a").string(), true},
        {(dir / "out" / "cut.avi").string(), false},  {(dir / "out" / ".mp4").string(), false},
        {(dir / "gone" / "cut.mp4").string(), false}, {(dir / "out" / "cut.").string(), false},
    };
    create("P");
    for (auto& c : cases) {
        {
            // Every round starts with some other target in place. A refused row must therefore
            // clear it actively, not merely leave it unset. The lock is released before the
            // project is opened.
            std::lock_guard lk(state.export_mu);
            state.export_target_path = dir / "previous.mp4";
        }
        // The value goes into meta directly, past whatever checks a normal choice of target would
        // make, so opening has to judge it by itself.
        on_db([&](SQLite::Database& db) {
            SQLite::Statement q(db, "INSERT OR REPLACE INTO meta (key, value) VALUES ('export_target', ?1)");
            q.bind(1, c.target);
            q.exec();
        });
        ASSERT_TRUE(project::project_open(scope, state, (dir / "P").string()).ok());
        std::lock_guard lk(state.export_mu);
        if (c.kept)
            EXPECT_EQ(state.export_target_path, fs::path(c.target)) << c.target;
        else
            EXPECT_EQ(state.export_target_path, std::nullopt) << c.target;
    }
    // Closing leaves the target in place.
    project::project_close(state);
    std::lock_guard lk(state.export_mu);
    EXPECT_EQ(state.export_target_path, std::nullopt);
}

TEST_F(ProjectTest, ActivationCancelsJobsAndKnowsTheDocumentsFiles) {
    create("P");
    spit(dir / "media" / "clip.mp4", "x");
    // The document names the link, while the known paths are asked for the file it leads to. That
    // works only if links are resolved when the document is read.
    fs::create_symlink(dir / "media" / "clip.mp4", dir / "media" / "link.mp4");
    // a3 has a number where a path belongs and a4 has no path at all. Both are passed over without
    // an error, which leaves two known paths, one of them for a file that does not exist.
    json doc = {{"assets",
                 {{"a1", {{"path", (dir / "media" / "link.mp4").string()}}},
                  {"a2", {{"path", (dir / "media" / "missing.mp4").string()}}},
                  {"a3", {{"path", 5}}},
                  {"a4", {{"name", "x"}}}}}};
    ASSERT_TRUE(save(doc.dump(), 1).ok());
    // Opening the project that is already open counts as an activation too, so the job registered
    // here is cancelled by the next call.
    state::JobHandle job = state.job_register("prepare:a1");
    ASSERT_TRUE(project::project_open(scope, state, (dir / "P").string()).ok());
    EXPECT_TRUE(job.signalled());
    EXPECT_TRUE(state.known_path_contains(dir / "media" / "clip.mp4"));
    EXPECT_TRUE(state.known_path_contains(dir / "media" / "missing.mp4"));
    EXPECT_EQ(state.with_project_slot([](std::optional<state::OpenProject>& slot) { return slot->known_paths.size(); }),
              2u);
    // Valid JSON of an unexpected shape, a list of assets or no object at all, gives an empty
    // result and not an error.
    for (const char* text : {R"({"assets":[{"path":"/x"}]})", "[]", "1", "{}"}) {
        auto p = document_asset_paths(text);
        ASSERT_TRUE(p.ok());
        EXPECT_TRUE(p->empty()) << text;
    }
}

namespace {

// The libcurl callback for both body and headers. It has to return the full number of bytes, since
// a smaller number makes libcurl abort the transfer.
size_t collect(char* p, size_t s, size_t n, void* out) {
    static_cast<std::string*>(out)->append(p, s * n);
    return s * n;
}

// One blocking GET. Redirects are not followed, which lets the caller see a 302 and its headers,
// and a transfer without an answer gives status 0.
long http_get(const std::string& url, const std::string& cookie, std::string* body = nullptr,
              std::string* headers = nullptr) {
    std::string b, h;
    CURL* c = curl_easy_init();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &b);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &h);
    // Keeps proxy settings in the environment from sending these loopback requests elsewhere.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    if (!cookie.empty()) curl_easy_setopt(c, CURLOPT_COOKIE, cookie.c_str());
    curl_easy_perform(c);
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    if (body) *body = b;
    if (headers) *headers = h;
    return status;
}

// Escapes the slashes as well, so a full path travels as one piece of the URL: "/a b" becomes
// "%2Fa%20b". The text comes from libcurl and must go back through curl_free.
std::string escape(const std::string& s) {
    CURL* c = curl_easy_init();
    char* e = curl_easy_escape(c, s.c_str(), static_cast<int>(s.size()));
    std::string out(e);
    curl_free(e);
    curl_easy_cleanup(c);
    return out;
}

}  // namespace

TEST_F(ProjectTest, OpeningGrantsTheAssetProtocolExactlyTheFolderAndTheDocumentsFiles) {
    boost::asio::io_context io;
    // Without the work guard, run() could return as soon as the context had nothing to do, and
    // later requests would find nobody serving them.
    auto guard = boost::asio::make_work_guard(io);
    shell::ServerOptions o;
    o.pages = [](const std::string&) { return std::optional<shell::Page>(shell::Page{{'h'}, "text/html"}); };
    // The server gets the fixture's scope, the same object that is passed to project_create and
    // project_open. That shared scope is how a grant made by opening a project reaches the asset
    // requests.
    shell::Server server(io.get_executor(), o, scope);
    server.start();
    // The server needs a thread of its own because the requests below block the test's thread.
    std::thread t([&] { io.run(); });
    std::string headers;
    // The launch address answers with a redirect that sets the session cookie. The asset requests
    // send that cookie along, so a 403 below speaks of the file and not of a missing session.
    ASSERT_EQ(http_get(server.launch_url(), "", nullptr, &headers), 302);
    auto pos = headers.find("zuv_session=");
    ASSERT_NE(pos, std::string::npos);
    std::string cookie = headers.substr(pos, headers.find(';', pos) - pos);
    auto get = [&](const fs::path& p) { return http_get(server.origin() + "/asset/" + escape(p.string()), cookie); };

    create("P");
    spit(dir / "P" / "proxies" / "a.mp4", "proxy");
    spit(dir / "media" / "used.mp4", "used");
    spit(dir / "media" / "other.mp4", "other");
    spit(dir / "P2" / "sibling.mp4", "sibling");
    json doc = {{"assets",
                 {{"a", {{"path", (dir / "media" / "used.mp4").string()}}},
                  {"b", {{"path", (dir / "media" / "later.mp4").string()}}}}}};
    ASSERT_TRUE(save(doc.dump(), 1).ok());
    // Creating the project has already granted its folder. Clearing the scope leaves just the
    // grants that opening adds.
    scope.clear();
    ASSERT_TRUE(project::project_open(scope, state, (dir / "P").string()).ok());
    spit(dir / "media" / "later.mp4", "later");  // missing at open: no grant

    std::string body;
    EXPECT_EQ(http_get(server.origin() + "/asset/" + escape((dir / "P" / "proxies" / "a.mp4").string()), cookie, &body),
              200);
    EXPECT_EQ(body, "proxy");
    EXPECT_EQ(get(dir / "media" / "used.mp4"), 200);
    EXPECT_EQ(get(dir / "media" / "other.mp4"), 403);
    EXPECT_EQ(get(dir / "media" / "later.mp4"), 403);
    // The path of P2 begins with the text of P's path. The refusal shows that folders are compared
    // as whole names and not as text prefixes.
    EXPECT_EQ(get(dir / "P2" / "sibling.mp4"), 403);

    // The server is stopped first, then the context is released and stopped, and the thread is
    // joined last. The thread refers to the context on this stack frame, so it must have ended
    // before the test returns.
    server.stop();
    guard.reset();
    io.stop();
    t.join();
}

// ---- the recent list without a session -------------------------------------------------------------------

TEST(RecentKey, KeepsLettersDigitsAndHyphens) {
    // The key becomes part of a file name. Dots, underscores and the bytes of non-ASCII letters
    // are dropped, not replaced, so an id made of such characters alone gives an empty key.
    EXPECT_EQ(recent_account_key("u_12.AB-c"), "u12AB-c");
    EXPECT_EQ(recent_account_key("___"), "");
    EXPECT_EQ(recent_account_key("\xC3\xA9t\xC3\xA9"), "t");
}

TEST_F(ProjectTest, WithoutASessionThereIsNoListAndNothingIsWritten) {
    if (in_keyring()) GTEST_SKIP() << "runs outside the keyring session";
    EXPECT_EQ(saved_account_id(), std::nullopt);
    auto cfg = *platform::config_dir();
    // An older list is present but no account is. It must stay under its own name and must not be
    // shown.
    spit(cfg / "recent-projects.json", R"([{"dir":"/x","name":"X","openedAt":1}])");
    create("P");
    // Creating and renaming are two of the actions that touch the recent list. Both must succeed
    // although there is no list to write to.
    ASSERT_TRUE(project::project_rename(state, "Q").ok());
    EXPECT_TRUE(project::recent_projects().empty());
    EXPECT_TRUE(project::recent_clear().ok());
    std::vector<std::string> files;
    for (auto& e : fs::directory_iterator(cfg)) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"recent-projects.json"});  // no carry-over without an account
    fs::remove_all(cfg);
}

// ---- the recent list with a session in a real Secret Service ----------------------------------------------

namespace {

// The shell's own lookup is used, and its exit code tells whether the tool was found.
bool have(const char* tool) {
    std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Makes one shell word of any text: it is put in single quotes, and a quote inside closes the
// word, adds an escaped quote and opens it again. a'b becomes 'a'\''b'.
std::string quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Puts a session with the given account id into the keyring, replacing the one stored under the
// same attributes. The secret goes through standard input. A failed ASSERT in here leaves this
// helper but not the test that called it.
void session_store(const std::string& account_id) {
    std::string secret =
        json{{"refresh_token", "r"}, {"account", {{"id", account_id}, {"name", "N"}, {"email", "n@example.test"}}}}
            .dump();
    std::string cmd =
        "printf %s " + quote(secret) +
        " | secret-tool store --label=Zuv xdg:schema com.talvor.zuv.Credential service com.talvor.zuv user "
        "talvor-session";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
}

void session_clear() { ASSERT_EQ(std::system("secret-tool clear service com.talvor.zuv user talvor-session"), 0); }

}  // namespace

TEST_F(ProjectTest, RecentListPerAccountInARealSecretService) {
    // The test has two halves. The outer one checks for the tools, starts this executable again
    // for this single test and judges the result; the inner one, which begins after the return,
    // does the actual checks.
    if (!in_keyring()) {
        for (const char* tool : {"dbus-run-session", "gnome-keyring-daemon", "secret-tool"})
            if (!have(tool)) GTEST_SKIP() << tool << " is not installed: the Secret Service test cannot run";
        // Again, inside a private session bus with an unlocked keyring in fresh folders.
        fs::path data = dir / "data", run = dir / "run";
        fs::create_directories(data);
        fs::create_directories(run);
        // The runtime folder holds the session's sockets, and programs that use it expect it to
        // belong to the user alone.
        fs::permissions(run, fs::perms::owner_all);
        std::string self = fs::read_symlink("/proc/self/exe").string();
        // The private bus ends with the command it runs, and fresh data and runtime folders keep
        // the keyring apart from the user's own. The path of this executable is passed as $0, so
        // it needs no further quoting inside the script.
        std::string cmd = "env ZUV_KEYRING_INNER=1 XDG_DATA_HOME=" + quote(data.string()) +
                          " XDG_RUNTIME_DIR=" + quote(run.string()) +
                          " dbus-run-session -- bash -c 'echo -n ci-password | gnome-keyring-daemon --unlock "
                          "--components=secrets >/dev/null; exec \"$0\" "
                          "--gtest_filter=ProjectTest.RecentListPerAccountInARealSecretService' " +
                          quote(self) + " > " + quote((dir / "inner.log").string()) + " 2>&1";
        int rc = std::system(cmd.c_str());
        std::string log = slurp(dir / "inner.log");
        EXPECT_EQ(rc, 0) << log;
        // An exit code of 0 is not enough, because a skipped test or a filter that matches nothing
        // gives it too. The log must say that one test passed.
        EXPECT_NE(log.find("[  PASSED  ] 1 test"), std::string::npos) << log;
        return;
    }

    fs::path cfg = *platform::config_dir();
    fs::remove_all(cfg);
    // A session bus, but no session saved.
    EXPECT_EQ(saved_account_id(), std::nullopt);
    create("NoSession");
    EXPECT_TRUE(project::recent_projects().empty());
    // Without a session not even the configuration folder is made, although a project was created
    // just before.
    EXPECT_FALSE(fs::exists(cfg));

    // The older account-less list is carried over once, to the first account that loads.
    spit(cfg / "recent-projects.json", R"([{"dir":"/gone","name":"Gone","openedAt":3}, {"dir":")" +
                                           (dir / "NoSession").string() +
                                           R"(","name":"N","openedAt":2,"exists":false,"extra":1}])");
    // A file left by an earlier carry-over stands in the way, so moving the older list aside has
    // to replace it.
    spit(cfg / "recent-projects.migrated.json", "old");
    session_store("u_12.AB-c");
    EXPECT_EQ(saved_account_id(), "u_12.AB-c");
    // Reading the list is enough to bring the older one over; no project needs to be opened.
    auto list = project::recent_projects();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].dir, "/gone");
    EXPECT_FALSE(list[0].exists);
    EXPECT_TRUE(list[1].exists);  // computed afresh
    EXPECT_TRUE(fs::exists(cfg / "recent-projects-u12AB-c.json"));
    EXPECT_FALSE(fs::exists(cfg / "recent-projects.json"));
    // The older file was moved to this name: the text "old" is gone and the list's own beginning
    // is there.
    EXPECT_EQ(slurp(cfg / "recent-projects.migrated.json").substr(0, 2), "[{");

    // Open, create and rename touch the list; the file has the documented layout.
    auto a = create("A");
    ASSERT_TRUE(project::project_rename(state, "A2").ok());
    auto file = slurp(cfg / "recent-projects-u12AB-c.json");
    // The first 20 characters are 18 of layout, an indent of two blanks per level, and then the
    // start of the temporary path.
    EXPECT_EQ(file.substr(0, 20), "[\n  {\n    \"dir\": \"" + std::string("/t"));
    EXPECT_NE(file.find("\"name\": \"A2\",\n    \"openedAt\": "), std::string::npos) << file;
    EXPECT_EQ(file.back(), ']');
    list = project::recent_projects();
    // Three entries and not four: an entry is identified by its folder, so the rename changed the
    // name of A's entry and did not add another.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].dir, a.dir);
    // The same list as the page gets it, compared as text, because parsing it would hide the order
    // of the keys.
    const std::string sent = zuv::testing::CommandHost(state).reply("recent_projects");
    const std::string head = R"([{"dir":)" + json(a.dir).dump() + R"(,"name":"A2","openedAt":)";
    EXPECT_EQ(sent.substr(0, head.size()), head) << sent;
    EXPECT_NE(sent.find(R"(,"exists":true},{"dir":"/gone","name":"Gone","openedAt":3,"exists":false},)"),
              std::string::npos)
        << sent;
    EXPECT_EQ(list[0].name, "A2");
    EXPECT_EQ(list[2].dir, (dir / "NoSession").string());
    // The list is written under a part name and then moved into place, so nothing of that name may
    // remain after a successful write.
    EXPECT_FALSE(fs::exists(part_path(cfg / "recent-projects-u12AB-c.json")));

    // Concurrent touches from many threads lose nothing; the list keeps 12.
    std::vector<std::thread> threads;
    // Eight threads touch one folder each, four times over. Repeated touches merge, so the three
    // entries become eleven, which is still below the limit. A lost update would show as a missing
    // folder.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([i] {
            for (int k = 0; k < 4; ++k) recent_touch({"/p/" + std::to_string(i), "P" + std::to_string(i)});
        });
    for (auto& t : threads) t.join();
    list = project::recent_projects();
    ASSERT_EQ(list.size(), 11u);
    std::set<std::string> dirs;
    for (auto& r : list) dirs.insert(r.dir);
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(dirs.count("/p/" + std::to_string(i))) << i;
    // Eleven entries and two new folders would make 13, and the limit of 12 drops one.
    recent_touch({"/p/8", "P8"});
    recent_touch({"/p/9", "P9"});
    EXPECT_EQ(project::recent_projects().size(), 12u);

    // Another account sees its own (empty) list; the older file is not carried over again.
    session_store("other");
    // The list follows the account saved at the moment of the call. Switching back below brings
    // the first account's 12 entries back unchanged.
    EXPECT_TRUE(project::recent_projects().empty());
    recent_touch({"/o", "O"});
    EXPECT_EQ(project::recent_projects().size(), 1u);
    session_store("u_12.AB-c");
    EXPECT_EQ(project::recent_projects().size(), 12u);

    // Clearing deletes the account's file only; signed out, the list is empty and nothing is written.
    EXPECT_TRUE(project::recent_clear().ok());
    EXPECT_TRUE(project::recent_projects().empty());
    EXPECT_FALSE(fs::exists(cfg / "recent-projects-u12AB-c.json"));
    EXPECT_TRUE(fs::exists(cfg / "recent-projects-other.json"));
    session_clear();
    EXPECT_EQ(saved_account_id(), std::nullopt);
    // A touch without a session does nothing and reports nothing, so opening projects while signed
    // out leaves no file.
    recent_touch({"/x", "X"});
    EXPECT_FALSE(fs::exists(cfg / "recent-projects-u12AB-c.json"));
    EXPECT_TRUE(project::recent_clear().ok());

    // A folder (even an empty one) standing at the list's path is left alone; a link goes, not what it names.
    session_store("u_12.AB-c");
    // An empty folder could be deleted by a general remove, which is why one is used here.
    // Clearing must still report success.
    fs::create_directory(cfg / "recent-projects-u12AB-c.json");
    EXPECT_TRUE(project::recent_clear().ok());
    EXPECT_TRUE(fs::is_directory(cfg / "recent-projects-u12AB-c.json"));
    fs::remove(cfg / "recent-projects-u12AB-c.json");
    spit(dir / "kept.json", "[]");
    fs::create_symlink(dir / "kept.json", cfg / "recent-projects-u12AB-c.json");
    EXPECT_TRUE(project::recent_clear().ok());
    // is_symlink looks at the link itself. exists would follow it and could not tell a removed
    // link from one whose target is gone.
    EXPECT_FALSE(fs::is_symlink(cfg / "recent-projects-u12AB-c.json"));
    EXPECT_TRUE(fs::exists(dir / "kept.json"));

    // A file that is no list reads as empty and the next touch replaces it.
    session_store("u_12.AB-c");
    // openedAt is text where a number belongs, and that one wrong entry makes the whole file count
    // as no list.
    spit(cfg / "recent-projects-u12AB-c.json", "[{\"dir\":\"/a\",\"name\":\"A\",\"openedAt\":\"1\"}]");
    EXPECT_TRUE(project::recent_projects().empty());
    recent_touch({"/b", "B"});
    EXPECT_EQ(project::recent_projects().size(), 1u);

    // The list (the user's projects, the account id in its name) is the user's alone whatever the umask
    // allows: made 0600 in a folder made 0700, a carried-over older list included.
    const mode_t umask_before = ::umask(0);
    auto mode = [](const fs::path& p) { return fs::status(p).permissions() & fs::perms::all; };
    const auto owner_rw = fs::perms::owner_read | fs::perms::owner_write;
    fs::remove_all(cfg);
    recent_touch({"/c", "C"});
    EXPECT_EQ(mode(cfg), fs::perms::owner_all);
    EXPECT_EQ(mode(cfg / "recent-projects-u12AB-c.json"), owner_rw);
    session_store("carried");
    spit(cfg / "recent-projects.json", R"([{"dir":"/old","name":"Old","openedAt":1}])");
    // The older list is deliberately open to everybody. The account's file must still come out as
    // 0600, so the carry-over cannot simply keep the old mode.
    fs::permissions(cfg / "recent-projects.json", fs::perms::all);
    ASSERT_EQ(project::recent_projects().size(), 1u);
    EXPECT_EQ(mode(cfg / "recent-projects-carried.json"), owner_rw);
    ::umask(umask_before);
}

// ---- save as, rename, project files ----------------------------------------------------------------------

TEST(PathRewrite, ReplacesOnlyWholeFolders) {
    // Gives the path as it stands inside a JSON string: without the surrounding quotes, with
    // quotes and backslashes escaped, and without a final slash. Rewriting works on the document's
    // text, so it has to search for this form.
    EXPECT_EQ(path_json_body("/home/u/Trip"), "/home/u/Trip");
    EXPECT_EQ(path_json_body("/home/u/Trip/"), "/home/u/Trip");
    EXPECT_EQ(path_json_body("/home/u/a\"b\\c"), "/home/u/a\\\"b\\\\c");
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {R"({"p":"/home/u/Trip/clip.mp4"})", R"({"p":"/new/T2/clip.mp4"})"},
        {R"({"p":"/home/u/Trip"})", R"({"p":"/new/T2"})"},
        {R"({"p":"/home/u/Trip2/clip.mp4"})", R"({"p":"/home/u/Trip2/clip.mp4"})"},
        {R"({"p":"/home/u/Trip.old/x"})", R"({"p":"/home/u/Trip.old/x"})"},
        {R"({"p":"/home/u/Trip\/x"})", R"({"p":"/new/T2\/x"})"},
        {R"(["/home/u/Trip/a","/home/u/Trips","x /home/u/Trip/b"])", R"(["/new/T2/a","/home/u/Trips","x /new/T2/b"])"},
    };
    // A match counts when the folder name ends there, at a slash, an escaped slash or the closing
    // quote. Trip2 and Trip.old go on with other characters and stay, while a path in the middle
    // of a longer string is rewritten too.
    for (auto& c : cases) EXPECT_EQ(rewrite_folder(c.in, "/home/u/Trip", "/new/T2"), c.out) << c.in;
}

TEST_F(ProjectTest, SaveAsCopiesTheProjectAndRewritesOnlyPathsIntoIt) {
    EXPECT_EQ(err_of(project::project_save_as(state, dir.string(), "Copy")), "No project is open");
    // A parent that cannot even be looked up is no existing project.
    EXPECT_EQ(err_of(project::project_save_as(state, (dir / std::string(300, 'x')).string(), "Copy")),
              "No project is open");
    create("Trip");
    fs::path src = dir / "Trip";
    spit(src / "media" / "in.mp4", "inside");
    spit(src / "proxies" / "p.mp4", "proxy");
    spit(src / "exports" / "final.mp4", "final");
    // A folder called exports further down the tree is also copied without its contents, so the
    // rule goes by the name and not by the place.
    spit(src / "thumbs" / "exports" / "deep.jpg", "deep");
    spit(dir / "Trip2" / "sibling.mp4", "sibling");
    spit(dir / "outside.mp4", "outside");
    // The name ends like a database side file. It is left out of the copy although it does not
    // belong to the database.
    spit(src / "stale-wal", "x");
    // Followed blindly, this link would lead the copy back into its own source without end. It is
    // left out, while the link to a file below is copied as that file's contents.
    fs::create_symlink(src, src / "thumbs" / "loop");  // a link back up the tree
    fs::create_symlink(src / "media" / "in.mp4", src / "media" / "link.mp4");
    json doc = {{"assets",
                 {{"a", {{"path", (src / "media" / "in.mp4").string()}}},
                  {"b", {{"path", (dir / "Trip2" / "sibling.mp4").string()}}},
                  {"c", {{"path", (dir / "outside.mp4").string()}}}}},
                {"note", "kept in " + src.string()}};
    ASSERT_TRUE(save(doc.dump(), 4, {{"Cut", "user", "[]"}}).ok());
    // The chat table is made here, so the copy also has to carry a table that a new project does
    // not have.
    ASSERT_TRUE(project::director_chat_save(state, "c1", "Chat", "[]").ok());
    fs::path target_parent = dir / "Elsewhere";

    // The parent folder does not exist yet and is made by the call. The name is trimmed by the
    // same rules as at creation.
    auto r = project::project_save_as(state, target_parent.string(), " Trip copy ");
    ASSERT_TRUE(r.ok()) << err_of(r);
    fs::path dst = target_parent / "Trip copy";
    EXPECT_EQ(*r, dst.string());
    // Save as does not switch projects: the original stays open and further saves still go to it.
    EXPECT_EQ(root(), src);  // the open project stays
    EXPECT_EQ(slurp(dst / "media" / "in.mp4"), "inside");
    EXPECT_EQ(slurp(dst / "media" / "link.mp4"), "inside");
    EXPECT_EQ(slurp(dst / "proxies" / "p.mp4"), "proxy");
    EXPECT_TRUE(fs::is_directory(dst / "exports"));
    EXPECT_TRUE(fs::is_empty(dst / "exports"));
    EXPECT_TRUE(fs::is_empty(dst / "thumbs" / "exports"));
    EXPECT_FALSE(fs::exists(dst / "stale-wal"));
    EXPECT_FALSE(fs::exists(dst / "thumbs" / "loop"));
    EXPECT_FALSE(fs::exists(dst / "project.db-wal"));
    EXPECT_FALSE(fs::exists(dst / "project.db-shm"));

    // The copy opens and holds the saved document with the inside paths rewritten.
    state::AppState other;
    shell::AssetScope other_scope;
    auto o = project::project_open(other_scope, other, dst.string());
    ASSERT_TRUE(o.ok()) << err_of(o);
    EXPECT_EQ(o->info.name, "Trip copy");
    ASSERT_TRUE(o->doc);
    EXPECT_EQ(o->doc->version, 4);
    json copied = json::parse(o->doc->json);
    EXPECT_EQ(copied["assets"]["a"]["path"], (dst / "media" / "in.mp4").string());
    EXPECT_EQ(copied["assets"]["b"]["path"], (dir / "Trip2" / "sibling.mp4").string());
    EXPECT_EQ(copied["assets"]["c"]["path"], (dir / "outside.mp4").string());
    // The rewriting is not tied to asset paths. This free text ends with the project folder, which
    // is a whole-folder match, so it changes as well.
    EXPECT_EQ(copied["note"], "kept in " + dst.string());
    auto chat = project::director_chat_get(other, "c1");
    ASSERT_TRUE(chat.ok());
    EXPECT_EQ(*chat, std::optional<std::string>("[]"));
    other.with_project_slot([](std::optional<state::OpenProject>& slot) {
        EXPECT_EQ(slot->db->execAndGet("SELECT COUNT(*) FROM op_log").getInt(), 1);
    });
    project::project_close(other);
    // The original is unchanged.
    EXPECT_EQ(on_db([](SQLite::Database& db) { return db.execAndGet("SELECT json FROM document").getString(); }),
              doc.dump());

    // An existing target, even an empty folder, is refused; a target inside the project leaves itself out.
    fs::create_directories(dir / "Taken");
    EXPECT_EQ(err_of(project::project_save_as(state, dir.string(), "Taken")),
              "A project with that name already exists there");
    EXPECT_EQ(err_of(project::project_save_as(state, dir.string(), "a:b")),
              "Use a project name without < > : \" / \\ | ? *");
    // The new folder lies inside the one being copied. The copy must pass over itself, or it would
    // find its own output and nest without end.
    auto inner = project::project_save_as(state, (src / "media").string(), "Inner");
    ASSERT_TRUE(inner.ok()) << err_of(inner);
    EXPECT_TRUE(fs::exists(src / "media" / "Inner" / "project.db"));
    EXPECT_EQ(slurp(src / "media" / "Inner" / "media" / "in.mp4"), "inside");
    EXPECT_FALSE(fs::exists(src / "media" / "Inner" / "media" / "Inner"));
}

TEST_F(ProjectTest, RenameChangesTheNameAndKeepsTheFolder) {
    EXPECT_EQ(err_of(project::project_rename(state, "X")), "No project is open");
    auto info = create("Trip");
    EXPECT_EQ(err_of(project::project_rename(state, "bad.")), "Use a project name without < > : \" / \\ | ? *");
    auto r = project::project_rename(state, "  Holiday ");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->dir, info.dir);
    EXPECT_EQ(r->name, "Holiday");
    EXPECT_TRUE(fs::is_directory(dir / "Trip"));
    // Opening the project again reads the name from the database, so this shows that the new name
    // was stored and not just returned. The folder still has the old one.
    auto o = project::project_open(scope, state, info.dir);
    ASSERT_TRUE(o.ok());
    EXPECT_EQ(o->info.name, "Holiday");
}

// The page receives every reply's keys in the documented order, whatever their alphabetical order.
TEST_F(ProjectTest, RepliesAsThePageReceivesThemKeepTheirKeyOrder) {
    zuv::testing::CommandHost host(state);
    // Dumped as a JSON string so that the expected replies have the same quoting and escaping as
    // the real ones.
    const std::string folder = json((dir / "Keys").string()).dump();
    // Replies are compared as text. For project_open the order info, docJson, version is not
    // alphabetical, so a JSON type that sorts its keys would fail here.
    EXPECT_EQ(host.reply("project_create", {{"parentDir", dir.string()}, {"name", "Keys"}}),
              R"({"dir":)" + folder + R"(,"name":"Keys"})");
    EXPECT_EQ(host.reply("project_open", {{"dir", (dir / "Keys").string()}}),
              R"({"info":{"dir":)" + folder + R"(,"name":"Keys"},"docJson":null,"version":null})");
    ASSERT_TRUE(save(R"({"assets":{}})", 3).ok());
    EXPECT_EQ(host.reply("project_open", {{"dir", (dir / "Keys").string()}}),
              R"({"info":{"dir":)" + folder + R"(,"name":"Keys"},"docJson":"{\"assets\":{}}","version":3})");
    EXPECT_EQ(host.reply("project_rename", {{"name", "Zed"}}), R"({"dir":)" + folder + R"(,"name":"Zed"})");
    EXPECT_EQ(host.reply("project_save_as", {{"parentDir", dir.string()}, {"name", "Copy"}}),
              json((dir / "Copy").string()).dump());

    ASSERT_TRUE(project::director_chat_save(state, "c1", "T", "[]").ok());
    // The save stamps the current time, which no fixed text could match, so the column is set to a
    // known value.
    on_db([](SQLite::Database& db) { db.exec("UPDATE director_chats SET updated_at = 42"); });
    EXPECT_EQ(host.reply("director_chats_list"), R"([{"id":"c1","title":"T","updatedAt":42}])");
    // The chat comes back as a JSON string that holds its stored text, hence the quotes around the
    // brackets; an unknown id gives null.
    EXPECT_EQ(host.reply("director_chat_get", {{"id", "c1"}}), R"("[]")");
    EXPECT_EQ(host.reply("director_chat_get", {{"id", "c2"}}), "null");

    // The recent list's entries, from a hand-made list.
    std::vector<RecentProject> list{{"/p/b", "B", 7, true}, {"/p/a", "A", 5, false}};
    EXPECT_EQ(to_json(list).dump(), R"([{"dir":"/p/b","name":"B","openedAt":7,"exists":true},)"
                                    R"({"dir":"/p/a","name":"A","openedAt":5,"exists":false}])");
}

TEST_F(ProjectTest, ReadProjectFileReadsInsideOnly) {
    EXPECT_EQ(err_of(project::read_project_file(state, "/etc/hostname")), "No project is open");
    create("P2");
    create("P");
    std::string bytes;
    // The factor is odd, so 256 steps in a row produce all 256 byte values. Zeros, line ends and
    // bytes that are not UTF-8 all have to come through unchanged.
    for (int i = 0; i < 300000; ++i) bytes += static_cast<char>((i * 7919) & 0xff);
    spit(dir / "P" / "peaks" / "a.peaks", bytes);
    spit(dir / "P2" / "secret.bin", "secret");
    spit(dir / "outside.bin", "outside");
    // The link is inside the project but its target is not. The refusal below depends on checking
    // the resolved path and not the one that was asked for.
    fs::create_symlink(dir / "outside.bin", dir / "P" / "peaks" / "link.bin");
    auto r = project::read_project_file(state, (dir / "P" / "peaks" / "a.peaks").string());
    ASSERT_TRUE(r.ok()) << err_of(r);
    EXPECT_EQ(std::string(r->begin(), r->end()), bytes);
    // A path with .. in it is accepted when it resolves to a place inside, so the dots by
    // themselves are no reason to refuse.
    auto via = project::read_project_file(state, (dir / "P" / "thumbs" / ".." / "peaks" / "a.peaks").string());
    EXPECT_TRUE(via.ok());
    for (auto p : {dir / "P" / ".." / "outside.bin", dir / "P" / "peaks" / "link.bin", dir / "P2" / "secret.bin"})
        EXPECT_EQ(err_of(project::read_project_file(state, p.string())), "Only files inside the project can be read")
            << p;
    EXPECT_EQ(err_of(project::read_project_file(state, (dir / "P" / "missing").string())),
              "file error: No such file or directory");
    // A folder inside the project passes the location check and fails in the read, with the
    // system's own message.
    EXPECT_EQ(err_of(project::read_project_file(state, (dir / "P" / "peaks").string())), "file error: Is a directory");
    // A pipe nobody writes to is refused at once: opening it plainly would wait forever.
    ASSERT_EQ(::mkfifo((dir / "P" / "peaks" / "pipe").c_str(), 0600), 0);
    EXPECT_EQ(err_of(project::read_project_file(state, (dir / "P" / "peaks" / "pipe").string())), "Not a file");
}

namespace {

// Runs f on a thread of its own that cannot read past file modes even as root: the thread's effective
// capabilities (which are per thread) lose the two that override them.
template <class F>
void without_mode_override(F f) {
    // Capabilities are held per thread on Linux, so the test's own thread keeps its rights.
    // Without root there is nothing to drop and f simply runs.
    std::thread t([&] {
        if (::geteuid() == 0) {
            // Version 3 of this interface splits the capability bits over two 32-bit words, hence
            // the array of two. Process id 0 in the header means the calling thread.
            __user_cap_header_struct head{_LINUX_CAPABILITY_VERSION_3, 0};
            __user_cap_data_struct caps[2]{};
            ASSERT_EQ(::syscall(SYS_capget, &head, caps), 0);
            // cap / 32 picks the word and cap % 32 the bit. Both capabilities have low numbers, 1
            // and 2, so bits 1 and 2 of the first word are cleared in the effective set.
            for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) caps[cap / 32].effective &= ~(1u << (cap % 32));
            ASSERT_EQ(::syscall(SYS_capset, &head, caps), 0);
        }
        f();
    });
    // Joined before returning, because f usually refers to locals of the caller.
    t.join();
}

// The entries of `folder` whose names begin with `prefix`.
std::vector<std::string> entries_named(const fs::path& folder, const std::string& prefix) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
    return out;
}

}  // namespace

TEST_F(ProjectTest, SaveAsSkipsWhatHasNoContentsAndNamesThePathOfAFailure) {
    create("Trip");
    fs::path src = dir / "Trip";
    spit(src / "media" / "in.mp4", "inside");
    spit(dir / "locked" / "x.mp4", "locked");
    ASSERT_EQ(::mkfifo((src / "media" / "pipe").c_str(), 0600), 0);
    fs::create_symlink(dir / "gone.mp4", src / "media" / "gone.mp4");    // leads nowhere
    fs::create_symlink(src / "media" / "self", src / "media" / "self");  // a loop of links
    fs::create_symlink(dir / "locked", src / "media" / "locked");        // a linked folder that cannot be read
    // Access is taken away after the file inside has been written, since the test itself may not
    // be root. It is given back near the end, or the clean-up could not empty the folder.
    fs::permissions(dir / "locked", fs::perms::none);
    without_mode_override([&] {
        // The things that cannot be copied here are links and a pipe, and they do not fail the
        // call. An ordinary file without read access does, as the second half shows.
        auto r = project::project_save_as(state, dir.string(), "Copy");
        ASSERT_TRUE(r.ok()) << err_of(r);
    });
    EXPECT_EQ(slurp(dir / "Copy" / "media" / "in.mp4"), "inside");
    // symlink_status looks at the name itself. A dead link copied as a link would go unnoticed by
    // exists, which follows it.
    for (const char* left_out : {"pipe", "gone.mp4", "self", "locked"})
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "Copy" / "media" / left_out))) << left_out;

    // A file that cannot be read fails the call with its path, and leaves neither a copy nor its part folder.
    fs::remove(src / "media" / "locked");
    spit(src / "media" / "private.mp4", "private");
    fs::permissions(src / "media" / "private.mp4", fs::perms::none);
    without_mode_override([&] {
        // The message names the file that failed, which the bare system text would not tell in a
        // project of many files.
        EXPECT_EQ(err_of(project::project_save_as(state, dir.string(), "Again")),
                  "file error: " + (src / "media" / "private.mp4").string() + ": Permission denied");
    });
    EXPECT_FALSE(fs::exists(dir / "Again"));
    // The copy is built in a hidden folder whose name starts with a dot and the project's name.
    // Nothing of it may stay behind, so the same name can be used again right away.
    EXPECT_TRUE(entries_named(dir, ".Again").empty());
    fs::permissions(src / "media" / "private.mp4", fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(dir / "locked", fs::perms::owner_all);
    // Once the file can be read, the same call works, which also shows that the failure left
    // nothing in its way.
    auto again = project::project_save_as(state, dir.string(), "Again");
    ASSERT_TRUE(again.ok()) << err_of(again);
    EXPECT_TRUE(fs::exists(dir / "Again" / "project.db"));
    // Someone else's folder of that name is never removed.
    EXPECT_EQ(err_of(project::project_save_as(state, dir.string(), "Again")),
              "A project with that name already exists there");
    EXPECT_TRUE(fs::exists(dir / "Again" / "project.db"));
}

// A save as killed part way leaves only its hidden part folder: nothing under the new name opens as a project.
TEST_F(ProjectTest, SaveAsKilledPartWayLeavesNoProjectUnderTheNewName) {
    create("Big");
    fs::path src = dir / "Big";
    {
        // Large enough that the copy is still running when the part folder is seen.
        std::ofstream big(src / "proxies" / "big.mp4", std::ios::binary);
        std::string block(1 << 20, 'x');
        // 64 blocks of 1 MiB make 64 MiB.
        for (int i = 0; i < 64; ++i) big << block;
    }
    std::fflush(nullptr);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child works on the project it inherited through the fork. _exit skips the
        // destructors and the test runner's own ending, which belong to the parent.
        auto r = project::project_save_as(state, dir.string(), "Copy");
        ::_exit(r.ok() ? 0 : 1);
    }
    bool seen = false;
    // Up to 30000 looks with 200 microseconds between them give the copy at least six seconds to
    // show its part folder. The short pause keeps the kill close to that moment.
    for (int i = 0; i < 30000 && !seen; ++i) {
        seen = !entries_named(dir, ".Copy.part-").empty();
        if (!seen) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(seen) << "the copy never showed its part folder";
    // If the child had ended by itself, the copy might have been complete and the checks below
    // would prove nothing about an interrupted one.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the copy ended before it was killed";
    EXPECT_FALSE(fs::exists(dir / "Copy"));
    state::AppState other;
    shell::AssetScope other_scope;
    EXPECT_EQ(err_of(project::project_open(other_scope, other, (dir / "Copy").string())),
              "That folder isn't a Zuv project (no project.db inside)");
}

// ---- Director chats and notes ------------------------------------------------------------------------------

TEST_F(ProjectTest, DirectorChats) {
    EXPECT_EQ(err_of(project::director_chats_list(state)), "No project is open");
    EXPECT_EQ(err(project::director_chat_save(state, "a", "t", "[]").error()), "No project is open");
    // Still without a project, but the message is about the JSON, so the text is checked before
    // the project is asked for.
    EXPECT_EQ(err(project::director_chat_save(state, "a", "t", "[").error()), "The chat isn't valid JSON");
    create("P");
    auto table_exists = [&] { return count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'director_chats'"); };
    ASSERT_TRUE(project::director_notes_set(state, "{}").ok());
    EXPECT_EQ(table_exists(), 0);  // notes never make the chat table

    // An id is 1 to 64 ASCII letters, digits, hyphens or underscores. Reading and deleting apply
    // the same check as saving, so a bad id is an error there and not just an unknown chat.
    struct IdCase {
        std::string id;
        bool ok;
    } ids[] = {{std::string(64, 'a'), true},
               {"A-z_09", true},
               {std::string(65, 'a'), false},
               {"", false},
               {"a.b", false},
               {"a b", false},
               {"\xC3\xA9", false}};
    for (auto& c : ids) {
        auto s = project::director_chat_save(state, c.id, "t", "1");
        EXPECT_EQ(s.ok(), c.ok) << c.id;
        if (!c.ok) {
            EXPECT_EQ(err(s.error()), "Bad chat id");
            EXPECT_EQ(err_of(project::director_chat_get(state, c.id)), "Bad chat id");
            EXPECT_EQ(err(project::director_chat_delete(state, c.id).error()), "Bad chat id");
        }
    }
    EXPECT_EQ(table_exists(), 1);

    // Any JSON value will do, not just a list, and blanks around it are stored as they came. A
    // byte order mark, a form feed and a repeated key are refused. The oversized text is all
    // blanks and yet called too long, so its size is checked before its syntax.
    struct RunsCase {
        std::string runs;
        const char* error;
    } runs[] = {{"42", nullptr},
                {"null", nullptr},
                {"\"text\"", nullptr},
                {" [1]\n", nullptr},
                {"", "The chat isn't valid JSON"},
                {"[1] x", "The chat isn't valid JSON"},
                {"\xEF\xBB\xBFnull", "The chat isn't valid JSON"},
                {"\f[1]", "The chat isn't valid JSON"},
                {"[{\"q\":1,\"q\":2}]", "The chat isn't valid JSON"},
                {"[1e400]", "The chat isn't valid JSON"},
                {std::string(kChatMaxBytes + 1, ' '), "This chat is too long to save"}};
    for (auto& c : runs) {
        auto s = project::director_chat_save(state, "r", "t", c.runs);
        if (c.error)
            EXPECT_EQ(err(s.error()), c.error);
        else {
            ASSERT_TRUE(s.ok()) << c.runs;
            EXPECT_EQ(*project::director_chat_get(state, "r"), std::optional<std::string>(c.runs));
        }
    }
    // Two quotes and the limit minus two letters make a text of exactly the allowed length, so the
    // limit itself is still accepted.
    std::string exact = "\"" + std::string(kChatMaxBytes - 2, 'x') + "\"";
    EXPECT_TRUE(project::director_chat_save(state, "big", "t", exact).ok());

    std::string title;
    // 200 two-byte letters make 400 bytes. The stored title is the first 240 of them, which is 120
    // whole letters.
    for (int i = 0; i < 200; ++i) title += "\xC3\xA9";
    ASSERT_TRUE(project::director_chat_save(state, "long", title, "[]").ok());
    auto list = project::director_chats_list(state);
    ASSERT_TRUE(list.ok());
    EXPECT_EQ(list->front().id, "long");  // newest first
    EXPECT_EQ(list->front().title, title.substr(0, 240));
    EXPECT_EQ(*project::director_chat_get(state, "nobody"), std::nullopt);
    // Deleting a chat that does not exist succeeds, so the caller need not look first.
    EXPECT_TRUE(project::director_chat_delete(state, "nobody").ok());
    EXPECT_TRUE(project::director_chat_delete(state, "long").ok());
    EXPECT_EQ(*project::director_chat_get(state, "long"), std::nullopt);

    // 250 chats: the list holds the 200 newest.
    on_db([](SQLite::Database& db) {
        // The rows are written directly so that updated_at is simply the number in the id. The 200
        // newest of 250 then run from c249 down to c50.
        db.exec("DELETE FROM director_chats");
        for (int i = 0; i < 250; ++i)
            db.exec("INSERT INTO director_chats VALUES ('c" + std::to_string(i) + "', 't', " + std::to_string(i) +
                    ", '[]')");
    });
    list = project::director_chats_list(state);
    ASSERT_EQ(list->size(), 200u);
    EXPECT_EQ(list->front().id, "c249");
    EXPECT_EQ(list->back().id, "c50");
    EXPECT_EQ(to_json(*list)[0].dump(), R"({"id":"c249","title":"t","updatedAt":249})");
}

TEST_F(ProjectTest, DirectorNotes) {
    EXPECT_EQ(err_of(project::director_notes_get(state)), "No project is open");
    // The three failures before a project exists show the order of the checks: size first, then
    // syntax, then the open project.
    EXPECT_EQ(err(project::director_notes_set(state, std::string(kNotesMaxBytes + 1, ' ')).error()),
              "The Director's notes are too long");
    EXPECT_EQ(err(project::director_notes_set(state, "{").error()), "The Director's notes aren't valid JSON");
    EXPECT_EQ(err(project::director_notes_set(state, "{}").error()), "No project is open");
    create("P");
    // No notes yet is a success without a value, which is different from the error given when no
    // project is open.
    EXPECT_EQ(*project::director_notes_get(state), std::nullopt);
    std::string exact = "\"" + std::string(kNotesMaxBytes - 2, 'n') + "\"";
    ASSERT_TRUE(project::director_notes_set(state, exact).ok());
    EXPECT_EQ(*project::director_notes_get(state), std::optional<std::string>(exact));
    // The text null is a stored value like others and must not be taken for missing notes.
    ASSERT_TRUE(project::director_notes_set(state, "null").ok());
    EXPECT_EQ(*project::director_notes_get(state), std::optional<std::string>("null"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'director_chats'"), 0);
}
