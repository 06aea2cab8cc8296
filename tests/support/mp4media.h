#pragma once
// MP4/M4A and AAC media for tests: files made by the ffmpeg command from a generated
// signal, items written and read by mutagen, and a small builder of atom trees for the
// shapes no tool writes (damaged sizes, odd sample descriptions).

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/media.h"
#include "support/mutagen.h"
#include "support/testsupport.h"

namespace sonomorph::test {

/// A 16-bit WAV of makeSignal's samples.
inline std::string signalWav(const TempDir& dir, const std::string& name, int rate, int channels,
                             int frames) {
    const auto pcm = asBytes(makeSignal(rate, channels, frames));
    std::vector<uint8_t> wav;
    auto put = [&](uint32_t v, int n) {
        for (int i = 0; i < n; ++i) wav.push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    auto id = [&](const char* s) { wav.insert(wav.end(), s, s + 4); };
    id("RIFF");
    put(static_cast<uint32_t>(36 + pcm.size()), 4);
    id("WAVE");
    id("fmt ");
    put(16, 4);
    put(1, 2);
    put(static_cast<uint32_t>(channels), 2);
    put(static_cast<uint32_t>(rate), 4);
    put(static_cast<uint32_t>(rate * channels * 2), 4);
    put(static_cast<uint32_t>(channels * 2), 2);
    put(16, 2);
    id("data");
    put(static_cast<uint32_t>(pcm.size()), 4);
    wav.insert(wav.end(), pcm.begin(), pcm.end());
    const std::string path = dir.file(name);
    writeFile(path, wav);
    return path;
}

/// Encodes `wav` with the ffmpeg command and the given codec options into `name`.
inline std::string ffmpegEncode(const TempDir& dir, const std::string& wav, const std::string& name,
                                const std::vector<std::string>& options) {
    const std::string out = dir.file(name);
    std::vector<std::string> argv = {"ffmpeg", "-v", "error", "-nostdin", "-y", "-i", wav};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(out);
    mustRun(argv);
    return out;
}

/// Writes iTunes items with mutagen: keys title, artist, album, year, genre (text),
/// track ("N" or "N/M"), gnre (a numeric genre).
inline void mutagenWriteMp4(const std::string& path, const TagValues& values) {
    static const char* kWriter = R"PY(
import json, sys
from mutagen.mp4 import MP4
f = MP4(sys.argv[1])
if f.tags is None:
    f.add_tags()
names = {'title': '\xa9nam', 'artist': '\xa9ART', 'album': '\xa9alb', 'year': '\xa9day',
         'genre': '\xa9gen'}
for k, v in json.loads(sys.argv[2]).items():
    if k == 'track':
        n, _, t = v.partition('/')
        f.tags['trkn'] = [(int(n), int(t or 0))]
    elif k == 'gnre':
        f.tags['gnre'] = [int(v)]
    else:
        f.tags[names[k]] = [v]
f.save()
)PY";
    const auto r = python(kWriter, {path, jsonObject(values)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

/// The items mutagen reads: title, artist, album, year, genre, track ("N" or "N/M"), and
/// "smpb" for the iTunes gapless item.
inline TagValues mutagenReadMp4(const std::string& path) {
    static const char* kReader = R"PY(
import sys
from mutagen.mp4 import MP4
f = MP4(sys.argv[1])
names = {'\xa9nam': 'title', '\xa9ART': 'artist', '\xa9alb': 'album', '\xa9day': 'year',
         '\xa9gen': 'genre'}
for k, v in (f.tags or {}).items():
    if k in names:
        print(names[k] + '=' + v[0].encode('utf-8').hex())
    elif k == 'trkn':
        n, t = v[0]
        print('track=' + (str(n) + ('/' + str(t) if t else '')).encode().hex())
    elif k == '----:com.apple.iTunes:iTunSMPB':
        print('smpb=' + bytes(v[0]).hex())
)PY";
    const auto r = python(kReader, {path});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    TagValues values;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string value;
        for (size_t i = eq + 1; i + 1 < line.size(); i += 2)
            value += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        values[line.substr(0, eq)] = value;
    }
    return values;
}

/// Atom building for hand-made trees.
inline std::string be32Bytes(uint32_t v) {
    std::string s;
    for (int i = 3; i >= 0; --i) s.push_back(static_cast<char>(v >> (8 * i)));
    return s;
}
inline std::string be16Bytes(uint16_t v) {
    return std::string{static_cast<char>(v >> 8), static_cast<char>(v)};
}
inline std::string atom(const std::string& name, const std::string& payload) {
    return be32Bytes(static_cast<uint32_t>(8 + payload.size())) + name + payload;
}

/// An "esds" atom whose decoder configuration holds `config` (an AudioSpecificConfig).
inline std::string esdsAtom(const std::string& config, uint8_t objectType = 0x40) {
    std::string dsi = std::string{5, static_cast<char>(config.size())} + config;
    std::string dcd = std::string{static_cast<char>(objectType), 0x15, 0, 0, 0} +
                      be32Bytes(128000) + be32Bytes(128000) + dsi;
    dcd = std::string{4, static_cast<char>(dcd.size())} + dcd;
    std::string es = std::string{0, 1, 0} + dcd;
    es = std::string{3, static_cast<char>(es.size())} + es;
    return atom("esds", std::string(4, '\0') + es);
}

/// A sample entry: format, channels, sample size, rate, then its child atoms.
inline std::string soundEntry(const std::string& format, uint16_t channels, uint16_t bits,
                              uint32_t rate, const std::string& children) {
    std::string body = std::string(6, '\0') + be16Bytes(1) + std::string(8, '\0') +
                       be16Bytes(channels) + be16Bytes(bits) + std::string(4, '\0') +
                       be32Bytes(rate << 16) + children;
    return atom(format, body);
}

/// A track with the given handler, sample entry and length (in units of `timescale`).
inline std::string trackAtom(const std::string& handler, const std::string& entry,
                             uint32_t timescale, uint32_t length) {
    const std::string hdlr = atom("hdlr", std::string(8, '\0') + handler + std::string(13, '\0'));
    const std::string mdhd = atom("mdhd", std::string(12, '\0') + be32Bytes(timescale) +
                                              be32Bytes(length) + std::string(4, '\0'));
    const std::string stsd = atom("stsd", std::string(4, '\0') + be32Bytes(1) + entry);
    return atom("trak", atom("mdia", mdhd + hdlr + atom("minf", atom("stbl", stsd))));
}

inline std::string ftypAtom() { return atom("ftyp", "M4A " + be32Bytes(0) + "M4A mp42isom"); }

}  // namespace sonomorph::test
