// sonomorph-cli with the last-resort reader: formats only FFmpeg decodes (AC-3, DTS, DSD,
// Shorten, TAK, Matroska, Wave64), fragmented MP4, FLAC in Ogg, Speex and Opus named ".ogg" are
// listed with their length and converted, lossless ones bit for bit as ffmpeg decodes them, lossy
// ones to ffmpeg's length (ALS in MP4 too, which the MP4 reader takes); playlists, concatenation
// scripts and URLs are never followed.
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clikit.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

struct MadeSource {
    std::string name;                  // the extension picks the reader
    std::vector<std::string> encoder;  // "{in}" and "{out}" are replaced
    bool lossless;
    std::string format;  // what the listed format text starts with
};

// A DSF file (DSD64, stereo, 2.5 s of the DSD idle pattern) as its format description
// lays it out: no Debian tool writes one. "python3 -c SCRIPT IN OUT".
const char* kDsfWriter = R"PY(
import struct, sys
rate, seconds, channels, block = 2822400, 2.5, 2, 4096
samples = int(rate * seconds)
blocks = (samples // 8 + block - 1) // block
data = bytes([0x69]) * (block * channels * blocks)
fmt = b'fmt ' + struct.pack('<QIIIIIIQII', 52, 1, 0, 2, channels, rate, 1, samples, block, 0)
body = b'data' + struct.pack('<Q', 12 + len(data)) + data
dsd = b'DSD ' + struct.pack('<QQQ', 28, 28 + len(fmt) + len(body), 0)
open(sys.argv[2], 'wb').write(dsd + fmt + body)
)PY";

// A Shorten file (version 2, first-order prediction, Rice-coded residuals) of a 16-bit
// WAV as the format lays it out: Debian has no Shorten encoder. "python3 -c SCRIPT IN OUT".
const char* kShortenWriter = R"PY(
import struct, sys, wave
w = wave.open(sys.argv[1]); ch, rate = w.getnchannels(), w.getframerate()
assert w.getsampwidth() == 2
raw = w.readframes(w.getnframes()); pcm = struct.unpack('<%dh' % (len(raw) // 2), raw)
bits = []
def ur(v, k):  # unary quotient (zeros ended by a one), then the k low bits
    bits.append('0' * (v >> k) + '1' + (format(v & ((1 << k) - 1), '0%db' % k) if k else ''))
def uint(v):
    ur(v.bit_length(), 2); ur(v, v.bit_length())
bits.append(''.join(format(b, '08b') for b in b'ajkg\x02'))
for v in (5, ch, 256, 0, 0, 0): uint(v)  # s16 LE, channels, block, no LPC, no mean, no skip
head = b'RIFF' + struct.pack('<I', 36 + len(raw)) + b'WAVEfmt ' + struct.pack(
    '<IHHIIHH', 16, 1, ch, rate, rate * ch * 2, ch * 2, 16) + b'data' + struct.pack('<I', len(raw))
ur(9, 2); ur(len(head), 5)
for b in head: ur(b, 8)
frames = len(pcm) // ch; last = [0] * ch; pos = 0; block = 256
while pos < frames:
    n = min(256, frames - pos)
    if n != block: ur(5, 2); uint(n); block = n
    for c in range(ch):
        res = []
        for i in range(pos, pos + n):
            res.append(pcm[i * ch + c] - last[c]); last[c] = pcm[i * ch + c]
        k = max(0, (sum(abs(r) for r in res) // n + 1).bit_length() - 1)
        ur(1, 2); ur(k, 3)
        for r in res: ur(2 * r if r >= 0 else -2 * r - 1, k + 1)
    pos += n
ur(4, 2)
s = ''.join(bits); s += '0' * (-len(s) % 8 + 32)
open(sys.argv[2], 'wb').write(int(s, 2).to_bytes(len(s) // 8, 'big'))
)PY";

// An MPEG-4 ALS stream in MP4 (one block per channel and frame, no prediction, Rice-coded
// samples) as the format lays it out: no Debian tool encodes ALS. "python3 -c SCRIPT IN OUT".
const char* kAlsWriter = R"PY(
import struct, sys, wave
w = wave.open(sys.argv[1]); ch, rate = w.getnchannels(), w.getframerate()
assert w.getsampwidth() == 2
raw = w.readframes(w.getnframes()); pcm = struct.unpack('<%dh' % (len(raw) // 2), raw)
frames, flen = len(pcm) // ch, 2048
def pack(bits):
    bits += '0' * (-len(bits) % 8)
    return int(bits, 2).to_bytes(len(bits) // 8, 'big') if bits else b''
def rice(v, k):  # sign in the bit after the unary part, k >= 1
    q = v if v >= 0 else -v - 1
    return '1' * (q >> (k - 1)) + '0' + ('1' if v >= 0 else '0') + (
        format(q & ((1 << (k - 1)) - 1), '0%db' % (k - 1)) if k > 1 else '')
packets = []
for start in range(0, frames, flen):
    n = min(flen, frames - start); out = b''
    for c in range(ch):  # one block per channel, no prediction, Rice-coded samples
        s = [pcm[(start + i) * ch + c] for i in range(n)]
        k = min(15, max(1, (sum(abs(v) for v in s) // n + 1).bit_length()))
        out += pack('1' + '0' + format(k, '04b') + '0' + ''.join(rice(v, k) for v in s))
    packets.append(out)
rates = [96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350]
asc = '11111' + format(36 - 32, '06b')
asc += format(rates.index(rate), '04b') if rate in rates else '1111' + format(rate, '024b')
asc += format(ch if ch <= 2 else 0, '04b') + '00000'
als = b'ALS\0' + struct.pack('>IIH', rate, frames, ch - 1)
als += pack('000' + '001' + '0' + '0' + format(flen - 1, '016b') + format(1, '08b') + '00' + '0' +
            '00' + '0' + format(0, '010b') + '00' + '0' * 8 + '0' * 5 + '0')
als += struct.pack('>II', 0xFFFFFFFF, 0xFFFFFFFF)
cfg = pack(asc + ''.join(format(b, '08b') for b in als))
def box(kind, *parts): body = b''.join(parts); return struct.pack('>I', 8 + len(body)) + kind + body
def full(kind, *parts): return box(kind, b'\0\0\0\0', *parts)
def desc(tag, body): return bytes([tag, len(body)]) + body
esds = full(b'esds', desc(3, b'\0\1\0' + desc(4, bytes([0x40, 0x15]) + b'\0\0\0' + b'\0' * 8 +
            desc(5, cfg)) + desc(6, b'\2')))
mp4a = box(b'mp4a', b'\0' * 6 + b'\0\1' + b'\0' * 8 + struct.pack('>HHHHI', ch, 16, 0, 0,
           (rate << 16) & 0xFFFFFFFF), esds)
durs = [(len(packets) - 1, flen), (1, frames - (len(packets) - 1) * flen)]
durs = [d for d in durs if d[0]]
ftyp = box(b'ftyp', b'mp42\0\0\0\0mp42isom')
def moov(offset):
    stbl = box(b'stbl', full(b'stsd', struct.pack('>I', 1), mp4a),
               full(b'stts', struct.pack('>I', len(durs)), *[struct.pack('>II', *d) for d in durs]),
               full(b'stsc', struct.pack('>IIII', 1, 1, len(packets), 1)),
               full(b'stsz', struct.pack('>II', 0, len(packets)), *[struct.pack('>I', len(p)) for p in packets]),
               full(b'stco', struct.pack('>II', 1, offset)))
    minf = box(b'minf', full(b'smhd', b'\0' * 4), box(b'dinf', full(b'dref', struct.pack('>I', 1),
               box(b'url ', b'\0\0\0\1'))), stbl)
    matrix = struct.pack('>9I', 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000)
    mdia = box(b'mdia', full(b'mdhd', struct.pack('>IIIIHH', 0, 0, rate, frames, 0x55c4, 0)),
               full(b'hdlr', struct.pack('>I4s12s', 0, b'soun', b''), b'SoundHandler\0'), minf)
    tkhd = box(b'tkhd', b'\0\0\0\7', struct.pack('>IIIII', 0, 0, 1, 0, frames), b'\0' * 8,
               struct.pack('>HHHH', 0, 0, 0x100, 0), matrix, b'\0' * 8)
    mvhd = full(b'mvhd', struct.pack('>IIII', 0, 0, rate, frames), struct.pack('>IH', 0x10000, 0x100),
                b'\0' * 10, matrix, b'\0' * 24, struct.pack('>I', 2))
    return box(b'moov', mvhd, box(b'trak', tkhd, mdia))
size = len(ftyp) + len(moov(0)) + 8
open(sys.argv[2], 'wb').write(ftyp + moov(size) + box(b'mdat', *packets))
)PY";

const std::vector<MadeSource>& sources() {
    static const std::vector<MadeSource> rows{
        {"ac3.ac3",
         {"ffmpeg", "-v", "error", "-i", "{in}", "-c:a", "ac3", "{out}"},
         false,
         "ATSC A/52A (AC-3)"},
        {"dts.dts",
         {"ffmpeg", "-v", "error", "-i", "{in}", "-strict", "-2", "-c:a", "dca", "{out}"},
         false,
         "DCA (DTS Coherent Acoustics)"},
        {"alac.m4a",
         {"ffmpeg", "-v", "error", "-i", "{in}", "-c:a", "alac", "{out}"},
         true,
         "Apple Lossless"},
        {"alacfrag.m4a",
         {"ffmpeg", "-v", "error", "-i", "{in}", "-c:a", "alac", "-movflags",
          "frag_keyframe+empty_moov", "{out}"},
         true,
         "ALAC (Apple Lossless Audio Codec)"},
        {"aacfrag.mp4",
         {"ffmpeg", "-v", "error", "-i", "{in}", "-c:a", "aac", "-movflags",
          "frag_keyframe+empty_moov", "{out}"},
         false,
         "AAC (Advanced Audio Coding)"},
        {"flacogg.ogg",
         {"flac", "-s", "--ogg", "-o", "{out}", "{in}"},
         true,
         "FLAC (Free Lossless"},
        {"flacoga.oga",
         {"flac", "-s", "--ogg", "-o", "{out}", "{in}"},
         true,
         "FLAC (Free Lossless"},
        {"speex.ogg", {"speexenc", "--quiet", "{in}", "{out}"}, false, "Speex"},
        {"opus.ogg", {"opusenc", "--quiet", "{in}", "{out}"}, false, "Ogg Opus"},
        {"flacmka.mka",
         {"ffmpeg", "-v", "error", "-i", "{in}", "-c:a", "flac", "{out}"},
         true,
         "FLAC (Free Lossless"},
        {"wave.w64", {"ffmpeg", "-v", "error", "-i", "{in}", "{out}"}, true, "PCM signed 16-bit"},
        {"dsd.dsf",
         {"/usr/bin/python3", "-c", kDsfWriter, "{in}", "{out}"},
         false,
         "DSD (Direct Stream Digital)"},
        {"shorten.shn",
         {"/usr/bin/python3", "-c", kShortenWriter, "{in}", "{out}"},
         true,
         "Shorten"},
        // Our MP4 analyser names the object type ("MPEG-4 " before its profile name).
        {"als.mp4",
         {"/usr/bin/python3", "-c", kAlsWriter, "{in}", "{out}"},
         true,
         "MPEG-4 MPEG-4 Audio Lossless"},
    };
    return rows;
}

class FallbackCli : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        // A tone and a noise burst, so lossless coders get work.
        const auto r = run(toneAndNoiseCommand(dir->file("source.wav"), 2, 16, "1.6"));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto& rows = sources();
        parallelFor(rows.size(), [&](size_t i) {
            const auto e =
                run(substituted(rows[i].encoder, dir->file("source.wav"), dir->file(rows[i].name)));
            EXPECT_EQ(e.exitCode, 0) << rows[i].name << e.err;
        });
    }
    static void TearDownTestSuite() { delete dir; }

    static inline TempDir* dir = nullptr;
    TempDir home_;
};

TEST_F(FallbackCli, ListsEachWithItsLengthAndConvertsAsFfmpegDecodes) {
    const auto& rows = sources();
    std::vector<std::string> paths;
    for (const auto& row : rows) paths.push_back(dir->file(row.name));
    std::vector<std::string> args{"info", "--json"};
    args.insert(args.end(), paths.begin(), paths.end());
    const auto listed = cli(home_, args);
    auto info = parseInfoJson(listed.out);
    ASSERT_EQ(info.size(), rows.size()) << listed.out << listed.err;

    // A dry run over their folder finds every one of them by its extension.
    const auto planned = cli(home_, {"convert", "--dry-run", "-f", "wav", "-o", home_.file("out"),
                                     dir->path().string()});
    EXPECT_EQ(planned.exitCode, 0) << planned.out << planned.err;

    fs::create_directories(home_.file("out"));
    std::vector<std::string> convert{"convert", "-q",       "-f", "wav",
                                     "--set",   "wavbps=2", "-o", home_.file("out")};
    convert.insert(convert.end(), paths.begin(), paths.end());
    const auto converted = cli(home_, convert);
    EXPECT_EQ(converted.exitCode, 0) << converted.out << converted.err;

    const auto decoded = decodeMany(paths, "s16le");
    const auto original = ffmpegDecode(dir->file("source.wav"), "s16le");
    ASSERT_FALSE(original.empty());
    for (size_t i = 0; i < rows.size(); ++i) {
        const MadeSource& row = rows[i];
        SCOPED_TRACE(row.name);
        auto o = info[i];
        ASSERT_EQ(o["valid"], "true") << listed.out;
        EXPECT_EQ(o.count("damage"), 0u) << o["damage"];
        EXPECT_EQ(o["format"].rfind("\"" + row.format, 0), 0u) << o["format"];
        EXPECT_EQ(o["channels"], "2");
        // 2.5 s of sound: whole seconds, cut or rounded.
        EXPECT_GE(std::stoi(o["duration"]), 2);
        EXPECT_LE(std::stoi(o["duration"]), 3);
        EXPECT_NE(planned.out.find(row.name), std::string::npos) << planned.out;

        const auto data =
            waveData(home_.file("out/" + fs::path(row.name).stem().string() + ".wav"));
        ASSERT_FALSE(decoded[i].empty());
        if (row.lossless) {
            EXPECT_TRUE(data == decoded[i]) << "the PCM differs from ffmpeg's decode";
            EXPECT_TRUE(data == original) << "not lossless";
        } else {
            EXPECT_EQ(data.size(), decoded[i].size()) << "the length differs from ffmpeg's";
        }
    }
}

// No Debian tool writes TAK: a file from a public test suite is listed with its length
// and converts bit for bit as ffmpeg decodes it.
TEST_F(FallbackCli, TakFromAPublicTestSuiteConvertsAsFfmpegDecodes) {
    const std::string tak = owntestdata("silence-44-s.tak");
    const auto listed = cli(home_, {"info", "--json", tak});
    auto info = parseInfoJson(listed.out);
    ASSERT_EQ(info.size(), 1u) << listed.out << listed.err;
    EXPECT_EQ(info[0]["valid"], "true");
    EXPECT_EQ(info[0]["format"].rfind("\"TAK", 0), 0u) << info[0]["format"];
    EXPECT_EQ(info[0]["duration"], "3");  // 3.68 s

    const auto converted =
        cli(home_, {"convert", "-q", "-f", "wav", "--verify", "-o", home_.file("out"), tak});
    EXPECT_EQ(converted.exitCode, 0) << converted.out << converted.err;
    const auto data = waveData(home_.file("out/silence-44-s.wav"));
    const auto decoded = ffmpegDecode(tak, "s16le");
    ASSERT_FALSE(decoded.empty());
    EXPECT_TRUE(data == decoded) << "the PCM differs from ffmpeg's decode";
}

// Files FFmpeg would follow elsewhere if it were let: each names a real local file (and
// a URL) in a form some FFmpeg demuxer understands, under a name a reader claims.
TEST_F(FallbackCli, NeverFollowsPlaylistsConcatenationOrUrls) {
    const std::string target = dir->file("source.wav");
    const struct {
        std::string name;
        std::string text;
    } cases[] = {
        {"list.ac3", "ffconcat version 1.0\nfile '" + target + "'\n"},
        {"list.mka", "ffconcat version 1.0\nfile '" + target + "'\n"},
        {"live.dts",
         "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3.0,\n" + target + "\n#EXT-X-ENDLIST\n"},
        {"live.ogg",
         "#EXTM3U\n#EXT-X-TARGETDURATION:3\n#EXTINF:3.0,\nhttp://127.0.0.1:9/a.wav\n"
         "#EXT-X-ENDLIST\n"},
        {"link.mp3", "http://127.0.0.1:9/a.mp3\n"},
        {"link.w64", "[playlist]\nFile1=" + target + "\nNumberOfEntries=1\n"},
        {"sub.mka", "1\n00:00:00,000 --> 00:00:01,000\nhello\n"},
    };
    std::vector<std::string> paths;
    for (const auto& c : cases) {
        paths.push_back(home_.file(c.name));
        std::ofstream(paths.back()) << c.text;
    }
    std::vector<std::string> args{"info", "--json"};
    args.insert(args.end(), paths.begin(), paths.end());
    auto info = parseInfoJson(cli(home_, args).out);
    ASSERT_EQ(info.size(), std::size(cases));
    for (size_t i = 0; i < info.size(); ++i) EXPECT_EQ(info[i]["valid"], "false") << paths[i];
}

}  // namespace
}  // namespace sonomorph
