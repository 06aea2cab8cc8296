#pragma once
// Test signals and outside-tool probes shared by the decoder and encoder tests.

#include <cmath>
#include <cstdint>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace sonomorph::test {

/// Interleaved 16-bit PCM that makes an encoder work: a tone, near-silence, then noise,
/// so a VBR encoder's frame sizes vary through the file. The same arguments always
/// give the same samples.
inline std::vector<int16_t> makeSignal(int rate, int channels, int frames) {
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    uint32_t seed = 0x1234567u;
    const double pi = std::acos(-1.0);
    for (int i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < channels; ++c) {
            double v;
            if (i < frames / 3) {
                v = 0.4 * std::sin(2 * pi * (440.0 + 220.0 * c) * t);
            } else if (i < frames / 2) {
                v = 0.001 * std::sin(2 * pi * 100.0 * t);
            } else {
                seed = seed * 1664525u + 1013904223u;
                v = 0.5 * (static_cast<double>(seed >> 8) / (1 << 24) - 0.5) +
                    0.2 * std::sin(2 * pi * 3000.0 * t);
            }
            pcm[static_cast<size_t>(i) * channels + c] =
                static_cast<int16_t>(std::lround(v * 32767));
        }
    }
    return pcm;
}

inline std::vector<uint8_t> asBytes(const std::vector<int16_t>& pcm) {
    std::vector<uint8_t> bytes(pcm.size() * 2);
    for (size_t i = 0; i < pcm.size(); ++i) {
        const auto v = static_cast<uint16_t>(pcm[i]);
        bytes[2 * i] = static_cast<uint8_t>(v & 0xFF);
        bytes[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    }
    return bytes;
}

/// A rate in kHz as the lame command takes it ("44.1", "8").
inline std::string kiloHertz(int rate) {
    std::ostringstream text;
    text << rate / 1000.0;
    return text.str();
}

/// The lame command line that encodes raw 16-bit little-endian PCM `raw` into `mp3`
/// (mono, or two channels in `stereoMode`: "j" joint, "s" plain stereo), with `options`
/// before the file names.
inline std::vector<std::string> lameRawCommand(int rate, int channels,
                                               const std::vector<std::string>& options,
                                               const std::string& raw, const std::string& mp3,
                                               const std::string& stereoMode = "j") {
    std::vector<std::string> argv = {"lame",
                                     "--quiet",
                                     "-r",
                                     "-s",
                                     kiloHertz(rate),
                                     "--bitwidth",
                                     "16",
                                     "--signed",
                                     "--little-endian",
                                     "-m",
                                     channels == 1 ? "m" : stereoMode};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(), {raw, mp3});
    return argv;
}

/// Runs a command and fails loudly when it does not succeed.
inline CommandResult mustRun(const std::vector<std::string>& argv) {
    CommandResult r = run(argv);
    if (r.exitCode != 0) {
        std::string line;
        for (const auto& a : argv) line += a + " ";
        throw std::runtime_error("command failed: " + line + "\n" + r.err);
    }
    return r;
}

/// Decodes a file with the ffmpeg command into several raw sample formats at once
/// ("s16le", "f32le", ...), one process for all of them.
inline std::vector<std::vector<uint8_t>> ffmpegDecodeAs(const std::string& path,
                                                        const std::vector<std::string>& formats) {
    TempDir dir;
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-i", path};
    for (size_t i = 0; i < formats.size(); ++i)
        argv.insert(argv.end(), {"-map", "0:a:0", "-f", formats[i], dir.file(std::to_string(i))});
    mustRun(argv);
    std::vector<std::vector<uint8_t>> outputs;
    for (size_t i = 0; i < formats.size(); ++i)
        outputs.push_back(readFile(dir.file(std::to_string(i))));
    return outputs;
}

/// What ffprobe reports of a file's first audio stream.
struct Probe {
    /// Keyed "stream.sample_rate", "stream.channels", "stream.bit_rate",
    /// "stream.codec_name", "format.duration", "format.format_name", ...
    std::map<std::string, std::string> facts;
    /// File offsets of the stream's packets (MPEG audio: every audio frame, not the info
    /// frame); filled when asked for.
    std::vector<size_t> packetPositions;
    /// Sample frames ffprobe's decoder delivers (trimmed as ffmpeg trims); -1 unless asked.
    int64_t decodedSamples = -1;
    /// False when decoding failed (with `strictCrc`: a wrong checksum); `errors` says why.
    bool decodedCleanly = true;
    std::string errors;
};

struct ProbeRequest {
    bool packets = false;
    bool decode = false;
    bool strictCrc = false;  // decode with checksum checks that stop at the first error
};

/// One ffprobe run for everything asked, since starting the tool costs more than a
/// short file's decoding.
inline Probe probeFile(const std::string& path, ProbeRequest request = {}) {
    std::string entries =
        "stream=codec_name,sample_rate,channels,bit_rate,duration:format=duration,bit_rate,"
        "format_name";
    if (request.packets) entries += ":packet=pos";
    if (request.decode || request.strictCrc) entries += ":frame=nb_samples";
    std::vector<std::string> argv = {"ffprobe", "-v", "error"};
    if (request.strictCrc) argv.insert(argv.end(), {"-err_detect", "crccheck+explode"});
    argv.insert(argv.end(),
                {"-select_streams", "a:0", "-show_entries", entries, "-of", "flat", path});
    const CommandResult r = run(argv);
    Probe result;
    result.errors = r.err;
    result.decodedCleanly = r.exitCode == 0 && r.err.empty();
    if (request.decode || request.strictCrc) result.decodedSamples = 0;
    std::istringstream lines(r.out);
    std::string line;
    while (std::getline(lines, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = line.substr(0, eq);
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"') value = value.substr(1, value.size() - 2);
        const auto endsWith = [&](const char* tail) {
            const std::string t(tail);
            return key.size() >= t.size() && key.compare(key.size() - t.size(), t.size(), t) == 0;
        };
        // Packets and frames asked together come as one "packets_and_frames" section.
        if (key.rfind("packets.packet.", 0) == 0 ||
            key.rfind("packets_and_frames.packet.", 0) == 0) {
            if (endsWith(".pos")) result.packetPositions.push_back(std::stoul(value));
        } else if (key.rfind("frames.frame.", 0) == 0 ||
                   key.rfind("packets_and_frames.frame.", 0) == 0) {
            if (endsWith(".nb_samples")) result.decodedSamples += std::stoll(value);
        } else {
            if (key.rfind("streams.stream.0.", 0) == 0) key = "stream." + key.substr(17);
            result.facts[key] = value;
        }
    }
    if (r.exitCode != 0 && result.facts.empty())
        throw std::runtime_error("ffprobe cannot read " + path + ": " + r.err);
    return result;
}

inline std::map<std::string, std::string> probe(const std::string& path) {
    return probeFile(path).facts;
}

}  // namespace sonomorph::test
