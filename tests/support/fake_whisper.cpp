// A stand-in for the speech engine's command-line program, for tests only (never installed or shipped).
// Placed as "whisper-cli" in an engine folder, it takes the real program's argument list, writes its kind
// of progress lines to standard error, exits with its exit codes and writes its tab-indented JSON output
// (segments with their special timing tokens) to "<-of>.json". What it does is read from "scenario.txt"
// in its own folder, one command a line ("#" starts a comment):
//
//   record                        writes "call.txt" beside the program: "cwd=<working folder>", then each
//                                 argument on a line of its own; and its process id to "pid.txt"
//   progress <text>               "whisper_print_progress_callback: progress = <text>" on standard error
//   stderr <text>                 a line on standard error
//   stderr-hex <hex>              raw bytes on standard error (nothing added)
//   lines <n> <prefix>            n lines "<prefix> <i>" (i from 1) on standard error
//   sleep <ms>
//   language <code>|null|none     result.language of the output; null: written as null; none: no "result"
//   segment <from> <to> <p>|- <text>   one segment; the text is everything after the single blank that
//                                 follows the probability (so " Hello" keeps its leading blank); "-": the
//                                 tokens carry no probability
//   write                         writes the output with the segments so far
//   write-raw <file>              copies <file> (beside the program) to the output as it is
//   flood <n>                     n bytes "x" on standard error, no line end
//   close-stderr                  closes standard error
//   spawn                         starts a helper process of its own that sleeps until killed, its process
//                                 id in "helper.txt" beside the program
//   hang                          sleeps until killed
//   signal <n>                    dies by signal n
//   exit <n>                      exits with code n
//
// Without a scenario file it transcribes a short greeting with progress 0 to 100 and exits 0. With a missing
// model or input file it fails the way the real program does.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Segment {
    long long from = 0, to = 0;
    bool has_p = true;
    double p = 1.0;
    std::string text;
};

struct Options {
    std::string model, input, language = "en", threads = "4", out_base;
    bool json_full = false, progress = false, split_words = false;
    std::string max_len;
};

void err_line(const std::string& s) {
    std::fwrite(s.data(), 1, s.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

std::string escape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c < 0x20) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out;
}

std::string stamp(long long ms) {
    if (ms < 0) ms = 0;
    char buf[32];
    std::snprintf(buf, sizeof buf, "%02lld:%02lld:%02lld,%03lld", ms / 3600000, (ms / 60000) % 60, (ms / 1000) % 60,
                  ms % 1000);
    return buf;
}

void times(std::ostream& o, const std::string& ind, long long from, long long to) {
    o << ind << "\"timestamps\": {\n"
      << ind << "\t\"from\": \"" << stamp(from) << "\",\n"
      << ind << "\t\"to\": \"" << stamp(to) << "\"\n"
      << ind << "},\n"
      << ind << "\"offsets\": {\n"
      << ind << "\t\"from\": " << from << ",\n"
      << ind << "\t\"to\": " << to << "\n"
      << ind << "},\n";
}

void token(std::ostream& o, const std::string& text, int id, bool has_p, double p, long long from, long long to,
           bool last) {
    const std::string ind = "\t\t\t\t\t";
    o << "\t\t\t\t{\n" << ind << "\"text\": \"" << escape(text) << "\",\n";
    times(o, ind, from, to);
    o << ind << "\"id\": " << id << ",\n";
    if (has_p) o << ind << "\"p\": " << p << ",\n";
    o << ind << "\"t_dtw\": -1\n"
      << "\t\t\t\t}" << (last ? "\n" : ",\n");
}

void write_output(const Options& opt, const std::string& language, const std::vector<Segment>& segs) {
    std::ofstream o(opt.out_base + ".json", std::ios::binary | std::ios::trunc);
    o.precision(6);
    o << "{\n"
      << "\t\"systeminfo\": \"AVX = 1 | AVX2 = 1 | FMA = 1 | SSE3 = 1 | SSSE3 = 1\",\n"
      << "\t\"model\": {\n\t\t\"type\": \"small\",\n\t\t\"multilingual\": true,\n\t\t\"vocab\": 51865\n\t},\n"
      << "\t\"params\": {\n\t\t\"model\": \"" << escape(opt.model) << "\",\n\t\t\"language\": \""
      << escape(opt.language) << "\",\n\t\t\"translate\": false\n\t},\n";
    if (language != "none") {
        o << "\t\"result\": {\n\t\t\"language\": ";
        if (language == "null")
            o << "null";
        else
            o << "\"" << escape(language) << "\"";
        o << "\n\t},\n";
    }
    o << "\t\"transcription\": [";
    for (size_t i = 0; i < segs.size(); ++i) {
        const Segment& s = segs[i];
        o << (i ? ",\n" : "\n") << "\t\t{\n";
        times(o, "\t\t\t", s.from, s.to);
        o << "\t\t\t\"text\": \"" << escape(s.text) << "\",\n\t\t\t\"tokens\": [\n";
        token(o, "[_BEG_]", 50365, s.has_p, 0.97, s.from, s.from, false);
        token(o, s.text, 2425, s.has_p, s.p, s.from, s.to, false);
        token(o, "[_TT_" + std::to_string(s.to / 20) + "]", 50365 + static_cast<int>(s.to / 20), s.has_p, 0.5, s.to,
              s.to, true);
        o << "\t\t\t]\n\t\t}";
    }
    o << (segs.empty() ? "]\n" : "\n\t]\n") << "}\n";
}

void print_progress(const std::string& text) { err_line("whisper_print_progress_callback: progress = " + text); }

int usage_error(const std::string& arg) {
    err_line("error: unknown argument: " + arg);
    err_line("usage: whisper-cli [options] file0 file1 ...");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    std::vector<std::string> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= args.size()) return false;
            into = args[++i];
            return true;
        };
        bool ok = true;
        if (a == "-m")
            ok = value(opt.model);
        else if (a == "-f")
            ok = value(opt.input);
        else if (a == "-l")
            ok = value(opt.language);
        else if (a == "-t")
            ok = value(opt.threads);
        else if (a == "-ml")
            ok = value(opt.max_len);
        else if (a == "-of")
            ok = value(opt.out_base);
        else if (a == "-sow")
            opt.split_words = true;
        else if (a == "-ojf")
            opt.json_full = true;
        else if (a == "-pp")
            opt.progress = true;
        else
            return usage_error(a);
        if (!ok) return usage_error(a);
    }

    const fs::path self = fs::path(argv[0]).parent_path();
    const fs::path dir = self.empty() ? fs::current_path() : self;

    err_line("whisper_init_from_file_with_params_no_state: loading model from '" + opt.model + "'");
    if (!std::ifstream(opt.model)) {
        err_line("whisper_init_from_file_with_params_no_state: failed to open '" + opt.model + "'");
        err_line("error: failed to initialize whisper context");
        return 3;
    }
    if (!std::ifstream(opt.input)) {
        err_line("error: input file not found '" + opt.input + "'");
        return 2;
    }
    err_line("system_info: n_threads = " + opt.threads + " / 8 | AVX = 1 | AVX2 = 1 | FMA = 1 |");
    err_line("main: processing '" + opt.input + "' (16000 samples, 1.0 sec), " + opt.threads +
             " threads, 1 processors, 5 beams + best of 5, lang = " + opt.language +
             ", task = transcribe, timestamps = 1 ...");

    std::ifstream scenario(dir / "scenario.txt");
    std::vector<std::string> lines;
    if (scenario) {
        for (std::string line; std::getline(scenario, line);) lines.push_back(line);
    } else {
        lines = {"progress 0%",
                 "segment 0 400 0.91  Hello",
                 "segment 400 900 0.88  world",
                 "segment 900 950 0.95 .",
                 "progress 50%",
                 "segment 2000 2300 0.9  This",
                 "segment 2300 2500 0.93  is",
                 "segment 2500 2600 0.97  a",
                 "segment 2600 3100 0.8  test",
                 "segment 3100 3150 0.96 .",
                 "progress 100%",
                 "write"};
    }

    std::string language = opt.language == "auto" ? "en" : opt.language;
    std::vector<Segment> segs;
    for (const std::string& line : lines) {
        if (line.empty() || line[0] == '#') continue;
        const size_t sp = line.find(' ');
        const std::string cmd = line.substr(0, sp);
        const std::string rest = sp == std::string::npos ? "" : line.substr(sp + 1);
        if (cmd == "record") {
            std::ofstream rec(dir / "call.txt", std::ios::trunc);
            rec << "cwd=" << fs::current_path().string() << "\n";
            for (const auto& a : args) rec << a << "\n";
            std::ofstream(dir / "pid.txt", std::ios::trunc) << ::getpid();
        } else if (cmd == "progress") {
            print_progress(rest);
        } else if (cmd == "stderr") {
            err_line(rest);
        } else if (cmd == "stderr-hex") {
            std::string bytes;
            for (size_t i = 0; i + 1 < rest.size(); i += 2)
                bytes += static_cast<char>(std::stoi(rest.substr(i, 2), nullptr, 16));
            std::fwrite(bytes.data(), 1, bytes.size(), stderr);
            std::fflush(stderr);
        } else if (cmd == "lines") {
            std::istringstream in(rest);
            int n = 0;
            std::string prefix;
            in >> n >> prefix;
            for (int i = 1; i <= n; ++i) err_line(prefix + " " + std::to_string(i));
        } else if (cmd == "sleep") {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(rest)));
        } else if (cmd == "language") {
            language = rest;
        } else if (cmd == "segment") {
            std::istringstream in(rest);
            Segment s;
            std::string p;
            in >> s.from >> s.to >> p;
            if (p == "-")
                s.has_p = false;
            else
                s.p = std::stod(p);
            // The text: whatever follows the single blank after the probability.
            size_t at = 0;
            for (int field = 0; field < 3; ++field) {
                at = rest.find(' ', at);
                if (at == std::string::npos) break;
                ++at;
            }
            s.text = at == std::string::npos ? "" : rest.substr(at);
            segs.push_back(s);
        } else if (cmd == "write") {
            write_output(opt, language, segs);
            err_line("output_json: saving output to '" + opt.out_base + ".json'");
        } else if (cmd == "write-raw") {
            std::ifstream in(dir / rest, std::ios::binary);
            std::ofstream out(opt.out_base + ".json", std::ios::binary | std::ios::trunc);
            out << in.rdbuf();
        } else if (cmd == "flood") {
            const std::string block(1 << 16, 'x');
            for (long long left = std::stoll(rest); left > 0; left -= static_cast<long long>(block.size()))
                std::fwrite(block.data(), 1, static_cast<size_t>(std::min<long long>(left, block.size())), stderr);
            std::fflush(stderr);
        } else if (cmd == "close-stderr") {
            std::fclose(stderr);
        } else if (cmd == "spawn") {
            pid_t helper = ::fork();
            if (helper == 0) {
                for (;;) ::pause();
            }
            std::ofstream(dir / "helper.txt", std::ios::trunc) << helper;
        } else if (cmd == "hang") {
            for (;;) ::pause();
        } else if (cmd == "signal") {
            std::fflush(stderr);
            ::raise(std::stoi(rest));
            return 128 + std::stoi(rest);
        } else if (cmd == "exit") {
            return std::stoi(rest);
        }
    }
    return 0;
}
