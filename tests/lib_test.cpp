#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "lib/error.hpp"

using namespace zuv;

TEST(PartPath, NamesTheTemporarySibling) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"settings.json", "settings.part.json"},
        {"clip.final.mov", "clip.final.part.mov"},
        {"model", "model.part."},
        {".hidden", ".hidden.part."},
        {"name.", "name.part."},
        {"/a/b/x.zip", "/a/b/x.part.zip"},
        {"/a/.cfg.json", "/a/.cfg.part.json"},
        {"ggml-small.bin", "ggml-small.part.bin"},
    };
    for (const auto& c : cases) EXPECT_EQ(part_path(c.in).string(), c.out) << c.in;
}

TEST(PartPath, InvalidBytesBecomeReplacementCharacters) {
    EXPECT_EQ(part_path("/t/a\xff.txt").string(), "/t/a\xEF\xBF\xBD.part.txt");
}

TEST(AppError, TextsCarryTheirKindsPrefix) {
    EXPECT_EQ(app_error_display(app_error_message("Cancelled")), "Cancelled");
    EXPECT_TRUE(app_error_message("Cancelled").is_cancelled());
    EXPECT_EQ(AppError::io("No such file or directory").display(), "file error: No such file or directory");
    EXPECT_EQ(AppError::database("disk I/O error").display(), "database error: disk I/O error");
    EXPECT_EQ(AppError::json("line 1, column 2").display(), "bad JSON: line 1, column 2");
    EXPECT_EQ(AppError::shell("unknown path").display(), "unknown path");
    EXPECT_EQ(app_error_ipc(app_error_message("No project is open")), nlohmann::json("No project is open"));
}

TEST(AppError, IoFromAnErrorCodeUsesTheSystemsText) {
    auto e = AppError::io(std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_EQ(e.display(), "file error: No such file or directory");
}

TEST(Clock, BeforeTheEpochIsZero) {
    using namespace std::chrono;
    EXPECT_EQ(unix_millis_of(system_clock::time_point(milliseconds(-5000))), 0);
    EXPECT_EQ(unix_millis_of(system_clock::time_point(milliseconds(1234567))), 1234567);
    int64_t now = unix_millis_now();
    EXPECT_GT(now, 1700000000000);  // a sane clock on the test machine
}
