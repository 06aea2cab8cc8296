#pragma once
// Running sonomorph-cli in tests: a private settings store per test, started processes
// that can be interrupted, and the header facts ffprobe reads.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/testsupport.h"

extern char** environ;

namespace sonomorph::test {

/// FNV-1a of a file's bytes; nothing when it cannot be read.
inline std::optional<uint64_t> fileChecksum(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return std::nullopt;
    uint64_t hash = 1469598103934665603ull;
    unsigned char buffer[65536];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
        for (size_t i = 0; i < n; ++i) hash = (hash ^ buffer[i]) * 1099511628211ull;
    }
    std::fclose(f);
    return hash;
}

/// Checksums of the source files a conversion names, taken when made and compared when
/// checked: a conversion must never change its sources.
class SourceChecksums {
  public:
    explicit SourceChecksums(const std::vector<std::string>& convertArgs) {
        for (size_t i = 0; i < convertArgs.size(); ++i) {
            const std::string& a = convertArgs[i];
            if (a == "-o" || a == "--set" || a == "-f" || a == "--overwrite") {
                ++i;  // an option's value, not a source
                continue;
            }
            std::error_code ec;
            if (!std::filesystem::is_regular_file(a, ec)) continue;
            if (auto sum = fileChecksum(a)) sums_.emplace_back(a, *sum);
        }
    }
    void expectUnchanged() const {
        for (const auto& [path, sum] : sums_)
            EXPECT_EQ(fileChecksum(path), std::optional<uint64_t>(sum))
                << "source changed: " << path;
    }

  private:
    std::vector<std::pair<std::string, uint64_t>> sums_;
};

/// sonomorph-cli with its settings store inside `home` (never the user's own). A
/// conversion's source files are checked to be unchanged afterwards.
inline CommandResult cli(const TempDir& home, std::vector<std::string> args) {
    const bool converting = !args.empty() && args[0] == "convert";
    const SourceChecksums sources(converting ? args : std::vector<std::string>());
    args.insert(args.begin(), program("sonomorph-cli"));
    CommandResult r =
        run(args, {"XDG_CONFIG_HOME=" + home.file("config"), "HOME=" + home.path().string()});
    sources.expectUnchanged();
    return r;
}

/// A started sonomorph-cli whose standard streams go to files; stdin from `input`.
class CliProcess {
  public:
    /// Standard input is `input` as a file, or the file or pipe at `inputPath`; `binary`
    /// runs a copy of the program from elsewhere.
    CliProcess(const TempDir& home, std::vector<std::string> args,
               std::optional<std::string> input = std::string(), const std::string& inputPath = "",
               const std::string& binary = "")
        : out_(home.file("stdout.txt")), err_(home.file("stderr.txt")) {
        std::string in = inputPath;
        if (input) {
            in = home.file("stdin.txt");
            writeFile(in, *input);
        }
        args.insert(args.begin(), binary.empty() ? program("sonomorph-cli") : binary);
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) env.emplace_back(*e);
        env.push_back("XDG_CONFIG_HOME=" + home.file("config"));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        std::vector<char*> argv, envp;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~CliProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
    }

    void interrupt() const { ::kill(pid_, SIGINT); }
    /// The running process, or -1 once it has been waited for.
    pid_t pid() const { return pid_; }
    bool running() {
        if (pid_ <= 0) return false;
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == 0) return true;
        pid_ = -1;
        status_ = status;
        return false;
    }
    /// Waits for the end; the exit code, or 128 + the signal that ended it.
    int wait() {
        if (pid_ > 0) {
            ::waitpid(pid_, &status_, 0);
            pid_ = -1;
        }
        return WIFEXITED(status_) ? WEXITSTATUS(status_) : 128 + WTERMSIG(status_);
    }
    std::string out() const {
        const auto b = readFile(out_);
        return {b.begin(), b.end()};
    }
    std::string err() const {
        const auto b = readFile(err_);
        return {b.begin(), b.end()};
    }

  private:
    std::string out_, err_;
    pid_t pid_ = -1;
    int status_ = 0;
};

/// The first audio stream's fields as ffprobe reports them ("codec_name", "sample_rate",
/// "channels", "duration_ts", ...).
inline std::map<std::string, std::string> probe(const std::string& path) {
    const auto r = run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
                        "stream=codec_name,sample_rate,channels,duration_ts,bits_per_sample", "-of",
                        "default=noprint_wrappers=1", path});
    std::map<std::string, std::string> fields;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq != std::string::npos) fields[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return fields;
}

/// Header facts of many files from one ffmpeg run (its input dump): for each path its
/// "codec", "rate" and "channels", and "kbps" where ffmpeg states a bitrate; empty when
/// ffmpeg could not read it.
inline std::vector<std::map<std::string, std::string>> probeMany(
    const std::vector<std::string>& paths) {
    std::vector<std::string> cmd{"ffmpeg", "-hide_banner", "-nostdin"};
    for (const auto& p : paths) {
        cmd.push_back("-i");
        cmd.push_back(p);
    }
    const auto r = run(cmd);
    std::vector<std::map<std::string, std::string>> facts(paths.size());
    std::istringstream in(r.err);
    std::string line;
    while (std::getline(in, line)) {
        // "  Stream #3:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, stereo, s16, ..."
        const auto at = line.find("Stream #");
        const auto audio = line.find(": Audio: ");
        if (at == std::string::npos || audio == std::string::npos) continue;
        const size_t input = std::stoul(line.substr(at + 8));
        if (input >= facts.size() || line.find(':', at) >= audio) continue;
        std::vector<std::string> parts;
        std::string rest = line.substr(audio + 9), part;
        int depth = 0;
        for (char c : rest) {
            if (c == '(') ++depth;
            if (c == ')') --depth;
            if (c == ',' && depth == 0) {
                parts.push_back(part);
                part.clear();
            } else {
                part += c;
            }
        }
        parts.push_back(part);
        auto trim = [](std::string t) {
            t.erase(0, t.find_first_not_of(' '));
            t.erase(t.find_last_not_of(' ') + 1);
            return t;
        };
        if (parts.size() < 3) continue;
        auto& f = facts[input];
        const std::string codec = trim(parts[0]);
        f["codec"] = codec.substr(0, codec.find(' '));
        const std::string rate = trim(parts[1]);
        f["rate"] = rate.substr(0, rate.find(' '));
        const std::string layout = trim(parts[2]);
        f["channels"] = layout == "mono"     ? "1"
                        : layout == "stereo" ? "2"
                                             : layout.substr(0, layout.find(' '));
        for (size_t p = 3; p < parts.size(); ++p) {
            const std::string rateText = trim(parts[p]);
            if (rateText.size() > 5 && rateText.compare(rateText.size() - 5, 5, " kb/s") == 0)
                f["kbps"] = rateText.substr(0, rateText.size() - 5);
        }
    }
    return facts;
}

/// Decodes many files with one ffmpeg run into raw PCM of `sampleFormat` ("s16le", ...);
/// empty for a file ffmpeg could not decode.
inline std::vector<std::vector<uint8_t>> decodeMany(const std::vector<std::string>& paths,
                                                    const std::string& sampleFormat) {
    TempDir tmp;
    std::vector<std::string> cmd{"ffmpeg", "-v", "error", "-nostdin"};
    for (const auto& p : paths) cmd.insert(cmd.end(), {"-i", p});
    for (size_t i = 0; i < paths.size(); ++i)
        cmd.insert(cmd.end(), {"-map", std::to_string(i) + ":a:0", "-f", sampleFormat,
                               tmp.file(std::to_string(i) + ".raw")});
    const auto r = run(cmd);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::vector<uint8_t>> out;
    for (size_t i = 0; i < paths.size(); ++i) {
        const std::string f = tmp.file(std::to_string(i) + ".raw");
        out.push_back(std::filesystem::exists(f) ? readFile(f) : std::vector<uint8_t>{});
    }
    return out;
}

/// The bytes of the "data" chunk of a RIFF/WAVE file; empty when there is none.
inline std::vector<uint8_t> waveData(const std::string& path) {
    const auto b = readFile(path);
    auto u32 = [&](size_t at) {
        return static_cast<uint32_t>(b[at] | b[at + 1] << 8 | b[at + 2] << 16 |
                                     static_cast<uint32_t>(b[at + 3]) << 24);
    };
    for (size_t at = 12; at + 8 <= b.size();) {
        const uint32_t size = u32(at + 4);
        if (std::string(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at) + 4) ==
            "data") {
            const size_t end = std::min(b.size(), at + 8 + size);
            return {b.begin() + static_cast<long>(at) + 8, b.begin() + static_cast<long>(end)};
        }
        at += 8 + size + (size & 1);
    }
    return {};
}

/// Lower-case hexadecimal of the bytes of `s`.
inline std::string hexOf(const std::string& s) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

/// Parses the JSON lines of `info --json` with Python's json module: per object, "file"
/// as UTF-8 hex, every other field as its JSON text (strings keep their quotes) and the
/// tags as tag.key=value (plain UTF-8).
inline std::vector<std::map<std::string, std::string>> parseInfoJson(const std::string& text) {
    TempDir tmp;
    writeFile(tmp.file("lines.json"), text);
    const auto r = run({"/usr/bin/python3", "-c",
                        "import json,sys\n"
                        "out = sys.stdout.buffer\n"
                        "def put(s): out.write((s + '\\n').encode('utf-8', 'surrogateescape'))\n"
                        "for line in open(sys.argv[1], encoding='utf-8'):\n"
                        "    o = json.loads(line)\n"
                        "    put('file=' + o.pop('file').encode('utf-8').hex())\n"
                        "    for k, v in o.pop('tags', {}).items(): put('tag.%s=%s' % (k, v))\n"
                        "    for k, v in o.items(): put('%s=%s' % (k, json.dumps(v)))\n"
                        "    put('--')\n",
                        tmp.file("lines.json")});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::map<std::string, std::string>> objects(1);
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "--") {
            objects.emplace_back();
            continue;
        }
        const auto eq = line.find('=');
        objects.back()[line.substr(0, eq)] = line.substr(eq + 1);
    }
    objects.pop_back();
    return objects;
}

/// An encoder's command line with "{in}" and "{out}" replaced by the two paths.
inline std::vector<std::string> substituted(std::vector<std::string> cmd, const std::string& in,
                                            const std::string& out) {
    for (auto& a : cmd) a = a == "{in}" ? in : a == "{out}" ? out : a;
    return cmd;
}

/// The sox command that writes `seconds` of two tones and then 0.9 s of noise to `path`,
/// 44.1 kHz signed integer, so lossless coders get work.
inline std::vector<std::string> toneAndNoiseCommand(const std::string& path, int channels, int bits,
                                                    const std::string& seconds) {
    return {"sox",
            "-R",
            "-n",
            "-r",
            "44100",
            "-c",
            std::to_string(channels),
            "-b",
            std::to_string(bits),
            "-e",
            "signed-integer",
            path,
            "synth",
            seconds,
            "sine",
            "440",
            "sine",
            "1500",
            "gain",
            "-3",
            ":",
            "synth",
            "0.9",
            "whitenoise",
            "gain",
            "-8"};
}

/// Each channel's RMS level in dB as ffmpeg's astats filter measures it.
inline std::vector<double> channelRms(const std::string& path) {
    const auto r =
        run({"ffmpeg", "-v", "info", "-nostdin", "-i", path, "-af",
             "astats=measure_overall=none:measure_perchannel=RMS_level", "-f", "null", "-"});
    std::vector<double> levels;
    const std::regex line("RMS level dB: (-?[0-9.]+)");
    for (auto it = std::sregex_iterator(r.err.begin(), r.err.end(), line);
         it != std::sregex_iterator(); ++it)
        levels.push_back(std::stod((*it)[1].str()));
    return levels;
}

/// Runs `fn(0) .. fn(n - 1)` on a few threads; the tests start many short processes.
inline void parallelFor(size_t n, const std::function<void(size_t)>& fn) {
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; ++w)
        workers.emplace_back([&] {
            for (size_t i = next++; i < n; i = next++) fn(i);
        });
    for (auto& t : workers) t.join();
}

}  // namespace sonomorph::test
