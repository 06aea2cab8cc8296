#pragma once
// Media for the tag tests, made at test time: MP3 files from the lame and ffmpeg
// commands, tags written and read by mutagen, facts from ffprobe.

#include <sys/fsuid.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace sonomorph::test {

/// A sine tone as a WAV file.
inline std::string makeWav(const TempDir& dir, const std::string& name, int rate, int channels,
                           double seconds) {
    const std::string path = dir.file(name);
    const auto r = run({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        "sine=frequency=440:duration=" + std::to_string(seconds) +
                            ":sample_rate=" + std::to_string(rate),
                        "-ac", std::to_string(channels), path});
    if (r.exitCode != 0) throw std::runtime_error("ffmpeg could not make a tone: " + r.err);
    return path;
}

/// An MP3 file from the lame command; `mode` is e.g. {"-b", "128"} or {"-V", "4"}.
inline std::string makeMp3(const TempDir& dir, const std::string& name, int rate, int channels,
                           const std::vector<std::string>& mode, double seconds = 1.0) {
    const std::string wav = makeWav(dir, name + ".wav", rate, channels, seconds);
    const std::string path = dir.file(name);
    std::vector<std::string> argv{"lame", "--quiet"};
    argv.insert(argv.end(), mode.begin(), mode.end());
    argv.push_back(wav);
    argv.push_back(path);
    const auto r = run(argv);
    if (r.exitCode != 0) throw std::runtime_error("lame failed: " + r.err);
    std::remove(wav.c_str());
    return path;
}

/// Runs a Python script with mutagen available; its arguments follow as sys.argv[1:].
inline CommandResult python(const std::string& script, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/python3", "-c", script};
    argv.insert(argv.end(), args.begin(), args.end());
    auto r = run(argv);
    if (r.exitCode != 0) throw std::runtime_error("python failed: " + r.err);
    return r;
}

/// What ffprobe reports about a file's first audio stream.
struct Probe {
    double duration = 0;  // of the whole file, seconds
    int sampleRate = 0;
    int channels = 0;
    double bitRate = 0;  // of the stream, bit/s (0 when not reported)
};

inline Probe ffprobe(const std::string& path) {
    const auto r =
        run({"ffprobe", "-v", "error", "-select_streams", "a:0", "-show_entries",
             "format=duration:stream=sample_rate,channels,bit_rate", "-of", "default=nw=1", path});
    if (r.exitCode != 0) throw std::runtime_error("ffprobe failed: " + r.err);
    Probe p;
    for (size_t start = 0; start < r.out.size();) {
        size_t end = r.out.find('\n', start);
        if (end == std::string::npos) end = r.out.size();
        const std::string line = r.out.substr(start, end - start);
        start = end + 1;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
        if (value.empty() || value == "N/A") continue;
        if (key == "duration") p.duration = std::stod(value);
        if (key == "sample_rate") p.sampleRate = std::stoi(value);
        if (key == "channels") p.channels = std::stoi(value);
        if (key == "bit_rate") p.bitRate = std::stod(value);
    }
    return p;
}

/// Copies a file below the shared test data into a scratch folder.
inline std::string copyTestdata(const TempDir& dir, const std::string& relative) {
    const std::string target = dir.file(relative.substr(relative.rfind('/') + 1));
    writeFile(target, readFile(testdata(relative)));
    return target;
}

/// File permission checks as an unprivileged user for the life of the object, also
/// when the tests run as root (the file-system uid drops the override capabilities).
class Unprivileged {
  public:
    Unprivileged() {
        if (::geteuid() == 0) {
            ::setfsuid(65534);
            active_ = true;
        }
    }
    ~Unprivileged() {
        if (active_) ::setfsuid(0);
    }
    Unprivileged(const Unprivileged&) = delete;
    Unprivileged& operator=(const Unprivileged&) = delete;

  private:
    bool active_ = false;
};

}  // namespace sonomorph::test
