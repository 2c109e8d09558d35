// The updater against the stand-in platform server: the manifest, the package, its signature and the
// program's replacement, with a throw-away signing key made here and written in minisign's file formats.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>
#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/builtin.hpp"
#include "support/platform_standin.hpp"
#include "support/release_server.hpp"
#include "update/commands.hpp"
#include "update/signature.hpp"
#include "update/updater.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using namespace zuv;
using namespace zuv::update;

namespace {

// Puts the updater through three levels: the signature, manifest and address readers on plain
// text, then update_check and update_install over HTTP, then both steps through the shell's
// built-in commands. TestKey signs the bytes that package_bytes makes, offer publishes the two,
// check reads the offer back, and update_install runs on a program file inside a TempDir. SetUp
// has to move TMPDIR before it lists the updater's folders, because expect_untouched and the
// install test compare a later listing with that one. A TempDir owns its folder and deletes the
// whole tree when it goes out of scope.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string t = (fs::temp_directory_path() / "zuv-updater-test-XXXXXX").string();
        path = ::mkdtemp(t.data());
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path& p, const std::string& bytes,
                fs::perms mode = fs::perms::owner_read | fs::perms::owner_write) {
    std::ofstream(p, std::ios::binary) << bytes;
    fs::permissions(p, mode);
}

std::string bytes_of(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// A signing key pair of the test's own, written the way the signing tool writes its files.
struct TestKey {
    unsigned char pk[crypto_sign_PUBLICKEYBYTES];
    unsigned char sk[crypto_sign_SECRETKEYBYTES];
    // Eight random bytes that go into both the public key file and the signature files. They let
    // the reader tell a signature by another key from a bad signature by this one.
    unsigned char id[8];

    TestKey() {
        // sodium_init returns 1 when the library is already set up, so only a negative value is a
        // failure. It has to come before the key and the random id are made.
        if (sodium_init() < 0) throw std::runtime_error("sodium");
        crypto_sign_keypair(pk, sk);
        randombytes_buf(id, sizeof id);
    }

    std::string id_hex() const {
        // Prints the id from its last byte to its first: bytes 01 02 03 04 05 06 07 08 give
        // 0807060504030201. Each snprintf writes two digits and a zero that the next one
        // overwrites; the last zero lands in hex[16], which is why the buffer has 17 places.
        char hex[17];
        for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02X", id[7 - i]);
        return hex;
    }

    // The public key file, and its base64 (the build setting's form).
    std::string public_file() const {
        return "untrusted comment: minisign public key " + id_hex() + "\n" +
               base64_encode("Ed" + bytes_of(id, 8) + bytes_of(pk, 32)) + "\n";
    }
    std::string public_base64() const { return base64_encode(public_file()); }

    // The signature file of `file`: prehashed ("ED") or over the file itself ("Ed").
    std::string sign(const std::string& file, bool prehashed = true,
                     const std::string& comment = "timestamp:1765000000\tfile:zuv") const {
        std::string message = file;
        // The prehashed form signs the 64-byte unkeyed BLAKE2b hash in place of the file, and the
        // other form signs the file's own bytes. The verifier has to rebuild the same message,
        // going by the mark in the signature line.
        if (prehashed) {
            unsigned char h[crypto_generichash_BYTES_MAX];
            crypto_generichash(h, sizeof h, reinterpret_cast<const unsigned char*>(file.data()), file.size(), nullptr,
                               0);
            message = bytes_of(h, sizeof h);
        }
        unsigned char sig[64];
        crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk);
        // The second signature covers the 64 signature bytes followed by the trusted comment,
        // without its label. A changed comment therefore breaks this signature while the one over
        // the file still holds.
        std::string global_msg = bytes_of(sig, 64) + comment;
        unsigned char global[64];
        crypto_sign_detached(global, nullptr, reinterpret_cast<const unsigned char*>(global_msg.data()),
                             global_msg.size(), sk);
        // The mark must match the form chosen above, since it is what tells the two forms apart
        // for the reader. Mark, id and signature make 74 bytes, or 100 base64 characters.
        return "untrusted comment: signature from minisign secret key\n" +
               base64_encode(std::string(prehashed ? "ED" : "Ed") + bytes_of(id, 8) + bytes_of(sig, 64)) + "\n" +
               "trusted comment: " + comment + "\n" + base64_encode(bytes_of(global, 64)) + "\n";
    }
};

// A program of a few kilobytes that is not the running one.
std::string package_bytes(const std::string& tag) {
    std::string s = "#!/bin/sh\n# " + tag + "\n";
    // The fixed seed makes the same tag give the same bytes in every run, and the tag line makes
    // packages of different versions differ. The loop fills up to 200,000 bytes and the last line
    // end makes 200,001.
    std::mt19937 rng(7);
    while (s.size() < 200'000) s += static_cast<char>('a' + rng() % 26);
    return s + "\n";
}

Status verify_bytes(const TestKey& key, const std::string& sig_file, const std::string& bytes) {
    TempDir d;
    write_file(d.path / "f", bytes);
    auto k = public_key_from_base64(key.public_base64());
    if (!k.ok()) return k.error();
    auto s = signature_read(sig_file);
    if (!s.ok()) return s.error();
    int fd = ::open((d.path / "f").c_str(), O_RDONLY);
    Status r = signature_verify_fd(k.value(), s.value(), fd);
    ::close(fd);
    return r;
}

// The updater's folders in the temporary folder.
std::vector<fs::path> update_leftovers() {
    std::vector<fs::path> out;
    // temp_directory_path looks at TMPDIR on each call, so the answer depends on whether SetUp has
    // moved it. rfind from position 0 compares only the start of the name.
    for (auto& e : fs::directory_iterator(fs::temp_directory_path()))
        if (e.path().filename().string().rfind("zuv-update-", 0) == 0) out.push_back(e.path());
    return out;
}

}  // namespace

TEST(UpdateSignature, AcceptsOnlyTheSignatureOfTheseBytesByThisKey) {
    TestKey key, other;
    const std::string file = package_bytes("one");
    std::string tampered = file;
    tampered[100] ^= 1;
    std::string sig = key.sign(file);
    std::string comment_changed = sig;
    // The new text has the same length and the signature over the file is left alone, so this case
    // can fail only at the second signature.
    comment_changed.replace(comment_changed.find("file:zuv"), 8, "file:zux");
    struct Case {
        const char* what;
        std::string sig;
        std::string bytes;
        const char* error;  // nullptr: accepted
    } cases[] = {
        {"prehashed", sig, file, nullptr},
        {"legacy, over the file itself", key.sign(file, false), file, nullptr},
        {"CRLF line ends",
         [&] {
             std::string s;
             for (char c : sig) s += c == '\n' ? std::string("\r\n") : std::string(1, c);
             return s;
         }(),
         file, nullptr},
        {"one bit of the file changed", sig, tampered, "the update's signature does not match the downloaded file"},
        {"legacy, file changed", key.sign(file, false), tampered,
         "the update's signature does not match the downloaded file"},
        {"another key's signature", other.sign(file), file, "the update is signed with another key"},
        {"trusted comment changed", comment_changed, file, "the update's signature does not match its trusted comment"},
        {"not a signature file", "hello\n", file, "the update's signature is not a signature file"},
        {"damaged key line", "untrusted comment: x\nRUQ=\ntrusted comment: y\nAAAA\n", file,
         "the update's signature is damaged"},
    };
    for (const auto& c : cases) {
        Status r = verify_bytes(key, c.sig, c.bytes);
        // A null error marks a case that must pass. In the other branch an unexpected success is
        // turned into the word accepted, so error() is not called on a good result and the failure
        // still says what happened.
        if (!c.error)
            EXPECT_TRUE(r.ok()) << c.what << ": " << r.error().display();
        else
            EXPECT_EQ(r.ok() ? std::string("accepted") : r.error().display(), c.error) << c.what;
    }
}

TEST(UpdateSignature, ReadsTheBuildSettingsKeyForm) {
    TestKey key;
    // The comment line is 56 characters with its line end and the key line is 57, so the file has
    // 113 bytes. Base64 makes 38 groups of 4 from them, which is 152.
    EXPECT_EQ(key.public_base64().size(), 152u);  // the size of the build setting
    auto k = public_key_from_base64(key.public_base64());
    ASSERT_TRUE(k.ok()) << k.error().display();
    EXPECT_EQ(0, std::memcmp(k.value().key.data(), key.pk, 32));
    for (const char* bad : {"", "not base64!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgK"})
        EXPECT_FALSE(public_key_from_base64(bad).ok()) << bad;
}

// The running version is 0.1.0 throughout, and an equal version is refused like an older one. A
// repeated field is an error rather than the last one winning: column 28 in its message is the
// closing quote of the second version name. The accepted rows carry a signature text far too short
// to be real, as manifest_read does not judge it.
TEST(UpdateManifest, OffersOnlyANewerVersion) {
    struct Case {
        const char* body;
        const char* error;
    } cases[] = {
        {R"({"version":"0.2.0","url":"https://h/p","signature":"c2ln","notes":"New","pub_date":"2026-12-01"})",
         nullptr},
        {R"({"version":"0.1.1","url":"https://h/p","signature":"c2ln"})", nullptr},
        {R"({"version":"0.1.0","url":"https://h/p","signature":"c2ln"})",
         "the update server offered version 0.1.0, which is not newer than this Zuv (0.1.0)"},
        {R"({"version":"0.0.9","url":"https://h/p","signature":"c2ln"})",
         "the update server offered version 0.0.9, which is not newer than this Zuv (0.1.0)"},
        {R"({"version":"v0.2","url":"https://h/p","signature":"c2ln"})",
         "the update server offered \"v0.2\", which is not a version"},
        {R"({"version":"0.2.0","signature":"c2ln"})", "the update description has no `url`"},
        {R"({"version":"0.2.0","url":"https://h/p","signature":5})",
         "the update description's `signature` is not a text"},
        {R"({"version":"0.2.0","version":"0.3.0","url":"https://h/p","signature":"c2ln"})",
         "the update server's answer is unreadable: bad JSON: line 1, column 28: duplicate field `version`"},
    };
    for (const auto& c : cases) {
        auto r = manifest_read(c.body, "0.1.0");
        if (!c.error)
            EXPECT_TRUE(r.ok()) << c.body << ": " << r.error().display();
        else
            EXPECT_EQ(r.ok() ? std::string("accepted") : r.error().display(), c.error) << c.body;
    }
}

TEST(UpdateAddress, HttpsOnlyAndLoopbackHttpOnlyWhenTheTrustAllowsIt) {
    Trust release{"", false}, test{"", true};
    EXPECT_TRUE(address_check("https://platform.example/api", release).ok());
    EXPECT_EQ(address_check("http://127.0.0.1:8080/x", release).error().display(),
              "the update address http://127.0.0.1:8080/x is not an https address");
    for (const char* bad : {"http://platform.example/x", "ftp://127.0.0.1/x", "file:///usr/bin/zuv", "not an address"})
        EXPECT_FALSE(address_check(bad, test).ok()) << bad;
    for (const char* ok : {"http://127.0.0.1:8080/x", "http://localhost/x", "http://[::1]:9/x"})
        EXPECT_TRUE(address_check(ok, test).ok()) << ok;
    EXPECT_EQ(update_endpoint("https://p.example", "0.1.0"),
              "https://p.example/api/releases/zuv/update/linux/x86_64/0.1.0");
}

class UpdaterWithStandIn : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(platform.port(), 0);
        trust = Trust{key.public_base64(), true};
        program = prefix.path / "bin" / "zuv";
        fs::create_directories(program.parent_path());
        write_file(program, "the installed program\n",
                   fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                       fs::perms::others_exec);
        // The updater's private folders go below the test's own temporary folder, so tests that run at
        // the same time never see each other's.
        const char* tmp = std::getenv("TMPDIR");
        // Copied into a string because setenv may invalidate the pointer from getenv. An empty
        // optional means the variable was not set, which differs from set to nothing.
        saved_tmpdir = tmp ? std::optional<std::string>(tmp) : std::nullopt;
        fs::create_directories(prefix.path / "tmp");
        ::setenv("TMPDIR", (prefix.path / "tmp").c_str(), 1);
        // Taken after TMPDIR points at the new folder, since a listing of the old one would not
        // compare with later calls.
        before = update_leftovers();
    }
    void TearDown() override {
        if (saved_tmpdir)
            ::setenv("TMPDIR", saved_tmpdir->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

    std::string endpoint() const { return update_endpoint(platform.url(), "0.1.0"); }

    // Serves `bytes` as the package of version `version` with the signature file `sig`.
    void offer(const std::string& version, const std::string& bytes, const std::string& sig) {
        platform.control("files", {{"zuv-" + version, base64_encode(bytes)}});
        // The signature file is base64-encoded once more as a whole for the manifest. Nothing here
        // compares sig with bytes, which is how the tests publish pairs that do not belong
        // together.
        platform.control("update", {{"default",
                                     {{"version", version},
                                      {"notes", "Faster export"},
                                      {"pub_date", "2026-12-01T00:00:00Z"},
                                      {"url", platform.url() + "/releases/zuv/files/zuv-" + version},
                                      {"signature", base64_encode(sig)}}}});
    }

    Result<std::optional<Offer>> check() { return update_check(endpoint(), "0.1.0", trust, std::chrono::seconds(10)); }

    // Looks for three traces an install could leave: changed program text, a second file beside
    // the program, and a private folder of the updater. It holds only while the test has not
    // installed anything.
    void expect_untouched() {
        EXPECT_EQ(read_file(program), "the installed program\n");
        EXPECT_EQ(std::distance(fs::directory_iterator(program.parent_path()), fs::directory_iterator()), 1);
        EXPECT_EQ(update_leftovers(), before);
    }

    zuv::testing::PlatformStandIn platform;
    TestKey key;
    Trust trust;
    // Built before SetUp runs and destroyed after TearDown, so it lies in the original temporary
    // folder and contains the one TMPDIR points to during the test.
    TempDir prefix;
    fs::path program;
    std::vector<fs::path> before;
    std::optional<std::string> saved_tmpdir;
};

TEST_F(UpdaterWithStandIn, NoUpdateIsNothingOnOffer) {
    auto r = check();
    ASSERT_TRUE(r.ok()) << r.error().display();
    EXPECT_FALSE(r.value().has_value());
    auto asked = platform.requests();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0]["path"], "/api/releases/zuv/update/linux/x86_64/0.1.0");
    EXPECT_EQ(asked[0]["headers"]["user-agent"], "Zuv/0.1.0");
}

TEST_F(UpdaterWithStandIn, ASignedUpdateReplacesTheProgramKeepingItsMode) {
    const std::string bytes = package_bytes("0.2.0");
    offer("0.2.0", bytes, key.sign(bytes));
    auto r = check();
    ASSERT_TRUE(r.ok()) << r.error().display();
    ASSERT_TRUE(r.value().has_value());
    EXPECT_EQ(r.value()->version, "0.2.0");
    EXPECT_EQ(r.value()->notes, "Faster export");

    std::optional<uint64_t> length;
    uint64_t received = 0;
    int finished = 0;
    // While the body arrives, the download sits in a folder of its own that only this user can enter.
    std::vector<fs::perms> private_dirs;
    // Looks at the folders from inside the callback because they are gone again when
    // update_install returns. Only those missing from before count, and symlink_status reports on
    // the entry itself, so a link to a private folder would not pass for one.
    auto started = [&](std::optional<uint64_t> n) {
        length = n;
        for (auto& p : update_leftovers())
            if (std::find(before.begin(), before.end(), p) == before.end())
                private_dirs.push_back(fs::symlink_status(p).permissions() & fs::perms::all);
    };
    // The callbacks stand in the order start, bytes received, end. The middle one gets the size of
    // each piece, not a running total, so the test adds them up.
    InstallEvents ev{started, [&](uint64_t n) { received += n; }, [&] { ++finished; }};
    Status s = update_install(*r.value(), trust, program, ev, std::chrono::seconds(30));
    ASSERT_TRUE(s.ok()) << s.error().display();
    EXPECT_EQ(read_file(program), bytes);
    EXPECT_EQ(fs::status(program).permissions() & fs::perms::all, fs::perms::owner_all | fs::perms::group_read |
                                                                      fs::perms::group_exec | fs::perms::others_read |
                                                                      fs::perms::others_exec);
    EXPECT_EQ(private_dirs, std::vector<fs::perms>{fs::perms::owner_all});
    EXPECT_EQ(length, bytes.size());
    EXPECT_EQ(received, bytes.size());
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(std::distance(fs::directory_iterator(program.parent_path()), fs::directory_iterator()), 1);
    EXPECT_EQ(update_leftovers(), before);
}

TEST_F(UpdaterWithStandIn, RefusalsInstallNothing) {
    TestKey other;
    const std::string bytes = package_bytes("0.2.0");
    std::string tampered = bytes;
    tampered[5000] ^= 0x20;
    struct Case {
        const char* what;
        std::string served;
        std::string sig;
        const char* error;
    } cases[] = {
        {"tampered package", tampered, key.sign(bytes), "the update's signature does not match the downloaded file"},
        {"another key's signature", bytes, other.sign(bytes), "the update is signed with another key"},
        {"legacy signature, tampered package", tampered, key.sign(bytes, false),
         "the update's signature does not match the downloaded file"},
    };
    for (const auto& c : cases) {
        offer("0.2.0", c.served, c.sig);
        auto r = check();
        ASSERT_TRUE(r.ok() && r.value()) << c.what;
        Status s = update_install(*r.value(), trust, program, {}, std::chrono::seconds(30));
        EXPECT_EQ(s.ok() ? std::string("installed") : s.error().display(), c.error) << c.what;
        expect_untouched();
    }
    // A package the server cannot find.
    auto r = check();
    ASSERT_TRUE(r.ok() && r.value());
    Offer gone = *r.value();
    gone.url = platform.url() + "/releases/zuv/files/missing";
    Status s = update_install(gone, trust, program, {}, std::chrono::seconds(30));
    EXPECT_EQ(s.ok() ? std::string("installed") : s.error().display(),
              "the update server answered 404 for the package");
    expect_untouched();
}

// A package larger than the largest allowed, or than the length its answer states, stops the download: one
// that states more than 512 MiB is refused at its head, before its body is read.
TEST_F(UpdaterWithStandIn, APackageOverItsSizeStopsTheDownload) {
    TempDir served;
    write_file(served.path / "big", std::string(2 << 20, 'p'));
    write_file(served.path / "small", std::string(1000, 'p'));
    zuv::testing::ReleaseServer files(served.path);
    const std::string bytes = package_bytes("0.2.0");
    offer("0.2.0", bytes, key.sign(bytes));
    auto r = check();
    ASSERT_TRUE(r.ok() && r.value());
    // The first two sizes are 600 MiB and 512 MiB plus one byte, while the files behind them have
    // 1000 bytes and 2 MiB, so only the stated length can cause the refusal. The last two messages
    // give no stated size: there the 2 MiB body is counted as it comes and runs over the 1 MiB
    // limit.
    struct Case {
        std::string route;
        uint64_t largest;
        const char* error;
    } cases[] = {
        {"/claim/small?length=629145600", kPackageLargest,
         "the update is larger than 512 MiB (the server said 629145600 bytes)"},
        {"/claim/big?length=536870913", kPackageLargest,
         "the update is larger than 512 MiB (the server said 536870913 bytes)"},
        {"/chunked/big", 1 << 20, "the update is larger than 1 MiB"},
        {"/close/big", 1 << 20, "the update is larger than 1 MiB"},
    };
    for (const auto& c : cases) {
        Offer o = *r.value();
        // The offer keeps its good signature and gets another address. The size error has to win,
        // since these files do not match that signature either.
        o.url = files.url(c.route);
        uint64_t received = 0;
        InstallEvents ev{{}, [&](uint64_t n) { received += n; }, {}};
        Status s = update_install(o, trust, program, ev, std::chrono::seconds(30), c.largest);
        EXPECT_EQ(s.ok() ? std::string("installed") : s.error().display(), c.error) << c.route;
        EXPECT_LE(received, c.largest) << c.route;
        expect_untouched();
    }
}

TEST_F(UpdaterWithStandIn, VersionsNotNewerAndPlainHttpAreRefusedBeforeAnyDownload) {
    const std::string bytes = package_bytes("old");
    // Both packages are correctly signed, so the version is the sole ground for refusing them.
    for (const char* version : {"0.1.0", "0.0.9"}) {
        offer(version, bytes, key.sign(bytes));
        auto r = check();
        EXPECT_EQ(
            r.ok() ? std::string("offered") : r.error().display(),
            std::string("the update server offered version ") + version + ", which is not newer than this Zuv (0.1.0)");
    }
    // A release build's trust: the stand-in's http address is not asked at all.
    platform.control("requests/clear");
    Trust release{key.public_base64(), false};
    auto r = update_check(endpoint(), "0.1.0", release, std::chrono::seconds(10));
    EXPECT_EQ(r.ok() ? std::string("asked") : r.error().display(),
              "the update address " + endpoint() + " is not an https address");
    // A manifest that points the package at plain http elsewhere.
    platform.control("update", {{"default",
                                 {{"version", "0.2.0"},
                                  {"url", "http://downloads.example/zuv"},
                                  {"signature", base64_encode(key.sign(bytes))}}}});
    // The package's address is checked along with the manifest, so the refusal comes from the
    // check and not from a later install.
    auto elsewhere = check();
    EXPECT_EQ(elsewhere.ok() ? std::string("offered") : elsewhere.error().display(),
              "the update address http://downloads.example/zuv is not an https address");
    EXPECT_EQ(platform.requests_to("/releases/zuv/files/zuv-0.1.0").size(), 0u);
    EXPECT_EQ(platform.requests_to("/releases/zuv/files/zuv-0.0.9").size(), 0u);
    expect_untouched();
}

TEST_F(UpdaterWithStandIn, ABuildWithoutAKeyChecksButInstallsNothing) {
    const std::string bytes = package_bytes("0.2.0");
    offer("0.2.0", bytes, key.sign(bytes));
    Trust keyless{"", true};
    auto r = update_check(endpoint(), "0.1.0", keyless, std::chrono::seconds(10));
    ASSERT_TRUE(r.ok() && r.value());
    Status s = update_install(*r.value(), keyless, program, {}, std::chrono::seconds(30));
    EXPECT_EQ(s.ok() ? std::string("installed") : s.error().display(),
              "this copy of Zuv has no key to check updates with");
    expect_untouched();
}

namespace {

// The page's end of the bridge: every text frame, in order.
struct Page : command::Peer {
    std::mutex mu;
    std::vector<json> frames;
    bool send_text(std::string t) override {
        std::lock_guard lk(mu);
        frames.push_back(json::parse(t));
        return true;
    }
    bool send_binary(std::string, const command::Bytes&) override { return false; }
    bool is_open() const override { return true; }
    // The answer is the first frame with an id; frames with a channel are progress messages and
    // are passed over. It returns a copy made under the lock.
    std::optional<json> reply() {
        std::lock_guard lk(mu);
        for (auto& f : frames)
            if (f.contains("id")) return f;
        return std::nullopt;
    }
};

// One built-in call through the shell's dispatch to the updater, answered within 20 s.
json builtin_call(shell::App& app, boost::asio::io_context& io, const std::string& cmd, json args,
                  std::vector<json>* messages = nullptr) {
    auto page = std::make_shared<Page>();
    auto call = std::make_shared<command::Call>(page, 1, cmd, std::move(args), command::Bytes{},
                                                std::map<std::string, std::string>{});
    call->set_caller({"main", true});  // the application's own page in its window
    EXPECT_TRUE(shell::builtin_handle(app, call));
    // Gives up this function's hold on the call, so from here it lives only as long as the side
    // that handles it keeps it.
    call.reset();
    // An io_context that has run out of work stays stopped, and run_for would then return at once.
    // This helper is called several times on the same context, so it has to be restarted each
    // time.
    io.restart();
    for (int i = 0; i < 2000 && !page->reply(); ++i) io.run_for(std::chrono::milliseconds(10));
    if (messages)
        for (auto& f : page->frames)
            if (f.contains("channel")) messages->push_back(f["message"]);
    auto r = page->reply();
    return r ? *r : json("no answer");
}

}  // namespace

TEST_F(UpdaterWithStandIn, TheBuiltInCommandsCheckAndInstall) {
    boost::asio::io_context io;
    shell::App app;
    EXPECT_EQ(builtin_call(app, io, "plugin:updater|check", json::object()),
              json({{"id", 1}, {"err", "plugin:updater|check is not available yet"}}));

    Updater updater(io.get_executor(), program, platform.url(), trust);
    // The handler refers to updater by reference, so updater must stay alive as long as app can
    // pass calls on.
    app.set_updater([&](const command::CallPtr& c) { return updater.handle(c); });
    EXPECT_EQ(builtin_call(app, io, "plugin:updater|check", {{"timeout", 12000}}), json({{"id", 1}, {"ok", nullptr}}));

    const std::string bytes = package_bytes("0.3.0");
    offer("0.3.0", bytes, key.sign(bytes));
    json found = builtin_call(app, io, "plugin:updater|check", {{"timeout", 12000}});
    ASSERT_TRUE(found.contains("ok")) << found;
    EXPECT_EQ(found["ok"]["version"], "0.3.0");
    EXPECT_EQ(found["ok"]["currentVersion"], "0.1.0");
    EXPECT_EQ(found["ok"]["body"], "Faster export");
    // The number under which the updater keeps this offer; the install names it instead of sending
    // an address or a signature of its own.
    const int64_t rid = found["ok"]["rid"];

    json stale =
        builtin_call(app, io, "plugin:updater|download_and_install", {{"rid", rid + 1}, {"onEvent", {{"channel", 3}}}});
    EXPECT_EQ(stale["err"], "this update is no longer on offer; check for updates again");
    // A good rid with a missing argument is refused before the install starts, and neither failed
    // call uses the offer up: the same rid still works below.
    EXPECT_EQ(builtin_call(app, io, "plugin:updater|download_and_install", {{"rid", rid}})["err"],
              "invalid args `onEvent` for command `plugin:updater|download_and_install`: missing required key");
    expect_untouched();

    std::vector<json> events;
    json done = builtin_call(app, io, "plugin:updater|download_and_install",
                             {{"rid", rid}, {"onEvent", {{"channel", 3}}}, {"timeout", 900000}}, &events);
    EXPECT_EQ(done, json({{"id", 1}, {"ok", nullptr}}));
    EXPECT_EQ(read_file(program), bytes);
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), json({{"event", "Started"}, {"data", {{"contentLength", bytes.size()}}}}));
    EXPECT_EQ(events.back(), json({{"event", "Finished"}}));
    uint64_t sum = 0;
    // Skips the first and last event. Writing i + 1 < size avoids size - 1, which would wrap round
    // on an empty list.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i]["event"], "Progress");
        sum += events[i]["data"]["chunkLength"].get<uint64_t>();
    }
    EXPECT_EQ(sum, bytes.size());
}
