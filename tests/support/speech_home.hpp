// A private application data folder for speech tests: XDG_DATA_HOME points at a fresh temporary folder for
// the fixture's life, with helpers to place engines and models by hand the way a user would.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zuv::testing {

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_bytes(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class SpeechHome {
public:
    SpeechHome() {
        static int counter = 0;
        base_ = std::filesystem::temp_directory_path() /
                ("zuv-speech-" + std::to_string(::getpid()) + "-" + std::to_string(++counter));
        std::filesystem::remove_all(base_);
        std::filesystem::create_directories(base_);
        if (const char* old = std::getenv("XDG_DATA_HOME")) old_ = old, had_ = true;
        ::setenv("XDG_DATA_HOME", base_.c_str(), 1);
    }
    ~SpeechHome() {
        if (had_)
            ::setenv("XDG_DATA_HOME", old_.c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        std::error_code ec;
        std::filesystem::remove_all(base_, ec);
    }
    SpeechHome(const SpeechHome&) = delete;
    SpeechHome& operator=(const SpeechHome&) = delete;

    std::filesystem::path base() const { return base_; }
    std::filesystem::path root() const { return base_ / "com.talvor.zuv" / "asr"; }
    std::filesystem::path engines() const { return root() / "engines"; }
    std::filesystem::path models() const { return root() / "models"; }

#ifdef ZUV_FAKE_WHISPER
    // The stand-in engine copied to engines/<folder>/<relative>, with its scenario beside it.
    std::filesystem::path engine_place(const std::string& folder = "cpu", const std::string& scenario = "",
                                       const std::string& relative = "whisper-cli") {
        std::filesystem::path program = engines() / folder / relative;
        std::filesystem::create_directories(program.parent_path());
        std::filesystem::copy_file(ZUV_FAKE_WHISPER, program, std::filesystem::copy_options::overwrite_existing);
        if (!scenario.empty()) write_bytes(program.parent_path() / "scenario.txt", scenario);
        return program;
    }
#endif

    // A model file of `size` bytes in the models folder.
    std::filesystem::path model_place(const std::string& name, size_t size = 64) {
        std::filesystem::path p = models() / name;
        write_bytes(p, std::string(size, 'm'));
        return p;
    }

private:
    std::filesystem::path base_;
    std::string old_;
    bool had_ = false;
};

}  // namespace zuv::testing
