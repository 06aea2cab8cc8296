// WAV to WAV through the real job, readers and writer table for every combination of
// the WAV rate, mode and width settings, from integer and float sources in mono and
// stereo. Every output is read back by ffmpeg, many files per run: its header must be
// the negotiated layout, untouched data a byte copy, width and channel changes the
// source's samples within the rounding of the output, rate changes the right length.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "engine/conversion_job.h"
#include "engine/filelist.h"
#include "engine/frontend.h"
#include "engine/intake.h"
#include "formats/reader_table.h"
#include "platform/state.h"
#include "support/pcmgen.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

constexpr int kSourceRate = 44100;
constexpr int kSourceFrames = 2205;  // 0.05 s
// The rate, mode and width lists of the WAV settings, index 0 meaning "as the source".
constexpr std::array<int, 8> kRates{96000, 48000, 44100, 32000, 22050, 16000, 11025, 8000};
constexpr int kModes = 3;
constexpr std::array<int, 5> kWidths{8, 16, 24, 32, 32};
constexpr int kFloatChoice = 5;

struct SourceKind {
    const char* name;
    int bits;
    bool isFloat;
    int channels;
};

constexpr std::array<SourceKind, 10> kSources{{
    {"u8_mono", 8, false, 1},
    {"u8_stereo", 8, false, 2},
    {"s16_mono", 16, false, 1},
    {"s16_stereo", 16, false, 2},
    {"s24_mono", 24, false, 1},
    {"s24_stereo", 24, false, 2},
    {"s32_mono", 32, false, 1},
    {"s32_stereo", 32, false, 2},
    {"f32_mono", 32, true, 1},
    {"f32_stereo", 32, true, 2},
}};

struct Source {
    SourceKind kind;
    std::string path;
    std::vector<uint8_t> data;   // the data chunk's bytes
    std::vector<double> values;  // the same samples at full scale 1.0, interleaved
};

struct Layout {
    int rate, channels, bits;
    bool isFloat;
    bool operator==(const Layout&) const = default;
};

struct Setting {
    int wavsrate, wavmode, wavbps;
    std::string label() const {
        return "wavsrate=" + std::to_string(wavsrate) + " wavmode=" + std::to_string(wavmode) +
               " wavbps=" + std::to_string(wavbps);
    }
};

// What the settings turn a source layout into, from the lists above.
Layout negotiated(const SourceKind& source, const Setting& s) {
    Layout out{kSourceRate, source.channels, source.bits, source.isFloat};
    if (s.wavsrate != 0) out.rate = kRates[static_cast<size_t>(s.wavsrate - 1)];
    if (s.wavmode == 1) out.channels = 2;
    if (s.wavmode == 2) out.channels = 1;
    if (s.wavbps != 0) {
        out.bits = kWidths[static_cast<size_t>(s.wavbps - 1)];
        out.isFloat = s.wavbps == kFloatChoice;
    }
    return out;
}

// ffmpeg's names for a layout: codec and decoded sample format.
std::string codecName(const Layout& l) {
    if (l.isFloat) return "pcm_f32le";
    if (l.bits == 8) return "pcm_u8";
    return "pcm_s" + std::to_string(l.bits) + "le";
}

std::string sampleFormatName(const Layout& l) {
    if (l.isFloat) return "flt";
    if (l.bits == 8) return "u8";
    if (l.bits == 16) return "s16";
    if (l.bits == 24) return "s32 (24 bit)";
    return "s32";
}

Source makeSource(const SourceKind& kind, const fs::path& folder) {
    Source s{kind, (folder / (std::string(kind.name) + ".wav")).string(), {}, {}};
    if (kind.isFloat) {
        // Off the 24-bit grid and inside +-1, so every integer output has to round.
        const auto ints = makeSamples(24, kind.channels, kSourceFrames, 7);
        std::vector<float> floats;
        for (int32_t v : ints) floats.push_back(static_cast<float>(v / 8388608.0 * 0.93));
        s.data.resize(floats.size() * 4);
        std::memcpy(s.data.data(), floats.data(), s.data.size());
        for (float f : floats) s.values.push_back(f);
    } else {
        const auto ints = makeSamples(kind.bits, kind.channels, kSourceFrames, kind.bits);
        s.data = packPcm(ints, kind.bits);
        const double scale = std::ldexp(1.0, -(kind.bits - 1));
        for (int32_t v : ints) s.values.push_back(v * scale);
    }
    writeFile(s.path, wavFile(s.data, kind.bits, kind.channels, kSourceRate, 0, kind.isFloat));
    return s;
}

// The source's samples in the output's channel layout: mono is doubled, stereo averaged.
std::vector<double> mapChannels(const Source& source, int channels) {
    const int from = source.kind.channels;
    if (from == channels) return source.values;
    std::vector<double> out;
    for (size_t f = 0; f < static_cast<size_t>(kSourceFrames); ++f) {
        if (channels == 2) {
            out.insert(out.end(), 2, source.values[f]);
        } else {
            out.push_back(0.5 * (source.values[2 * f] + source.values[2 * f + 1]));
        }
    }
    return out;
}

// Largest difference allowed between an output sample and the exact value: none when
// the output grid holds the value, else the output's rounding, plus its dither where
// narrowing to 16 or 8 bits adds it (triangular, up to one step).
double tolerance(double exact, const Layout& out) {
    if (out.isFloat) return std::abs(exact) * std::ldexp(1.0, -24);
    const double step = std::ldexp(1.0, -(out.bits - 1));
    if (std::nearbyint(exact / step) * step == exact) return 0;
    return (out.bits <= 16 ? 1.5 : 0.5) * step;
}

// --- An in-process front end: main-thread tasks run inline on the calling thread --------

class InlineFrontEnd : public TFrontEnd {
  public:
    void runOnMain(const std::function<void()>& task) override { task(); }
    void progress(int, int) override {}
    void messageBox(const std::string& title, const std::string& text, MessageIcon) override {
        std::lock_guard lock(mutex_);
        complaints_.push_back(title + ": " + text);
    }
    void showError(const std::string& text) override {
        std::lock_guard lock(mutex_);
        complaints_.push_back("error: " + text);
    }
    bool askOverwrite(const std::string&) override { return true; }
    std::optional<std::string> saveDialog(const std::string&, const std::string&,
                                          const std::string&) override {
        return std::nullopt;
    }
    void entryChanged(const std::shared_ptr<TFilesItem>&, const std::string&) override {}
    void flashTaskbar() override {}
    void openFolder(const std::string&) override {}
    void jobEnded() override {
        std::lock_guard lock(mutex_);
        ended_ = true;
        cv_.notify_all();
    }

    void waitForEnd() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return ended_; });
        ended_ = false;
    }
    std::vector<std::string> takeComplaints() {
        std::lock_guard lock(mutex_);
        return std::exchange(complaints_, {});
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool ended_ = false;
    std::vector<std::string> complaints_;
};

// --- ffmpeg as the reader of our outputs ------------------------------------------------

struct ReadBack {
    std::string container, codec, sampleFormat;
    int rate = 0, channels = 0;
    std::vector<double> samples;  // decoded to doubles, interleaved
};

int channelCount(const std::string& text) {
    if (text == "mono") return 1;
    if (text == "stereo") return 2;
    if (text.find(" channels") != std::string::npos) return std::stoi(text);
    return 0;
}

// One ffmpeg run reads the headers of all `paths` and decodes each to 64-bit floats,
// which hold every integer and float sample exactly.
std::vector<ReadBack> readBack(const std::vector<std::string>& paths) {
    TempDir decoded;
    std::vector<std::string> argv{"ffmpeg", "-hide_banner", "-nostdin", "-y"};
    for (const auto& p : paths) argv.insert(argv.end(), {"-i", p});
    for (size_t i = 0; i < paths.size(); ++i)
        argv.insert(argv.end(), {"-map", std::to_string(i) + ":a:0", "-c:a", "pcm_f64le", "-f",
                                 "f64le", decoded.file(std::to_string(i))});
    const CommandResult r = run(argv);
    if (r.exitCode != 0) throw std::runtime_error("ffmpeg failed:\n" + r.err);

    std::vector<ReadBack> result(paths.size());
    std::istringstream lines(r.err);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("Stream mapping:", 0) == 0) break;  // the outputs follow
        if (line.rfind("Input #", 0) == 0) {
            const size_t index = std::stoul(line.substr(7));
            const size_t comma = line.find(", ");
            result.at(index).container =
                line.substr(comma + 2, line.find(',', comma + 2) - comma - 2);
            continue;
        }
        // "  Stream #3:0: Audio: pcm_s24le ([1][0][0][0] / 0x0001), 96000 Hz, stereo,
        //  s32 (24 bit), 4608 kb/s"
        const size_t stream = line.find("Stream #");
        const size_t audio = line.find(": Audio: ");
        if (stream == std::string::npos || audio == std::string::npos) continue;
        ReadBack& rb = result.at(std::stoul(line.substr(stream + 8)));
        std::vector<std::string> fields;
        std::string rest = line.substr(audio + 9);
        for (size_t start = 0;;) {
            const size_t end = rest.find(", ", start);
            fields.push_back(rest.substr(start, end - start));
            if (end == std::string::npos) break;
            start = end + 2;
        }
        if (fields.size() < 4) continue;
        rb.codec = fields[0].substr(0, fields[0].find(' '));
        rb.rate = std::stoi(fields[1]);
        rb.channels = channelCount(fields[2]);
        rb.sampleFormat = fields[3];
    }
    for (size_t i = 0; i < paths.size(); ++i) {
        const auto bytes = readFile(decoded.file(std::to_string(i)));
        result[i].samples.resize(bytes.size() / sizeof(double));
        if (!result[i].samples.empty())
            std::memcpy(result[i].samples.data(), bytes.data(),
                        result[i].samples.size() * sizeof(double));
    }
    return result;
}

// --- The matrix -------------------------------------------------------------------------

struct WidthChoice {
    const char* name;
    int wavbps;
};

void PrintTo(const WidthChoice& choice, std::ostream* os) {
    *os << choice.name << " (wavbps=" << choice.wavbps << ")";
}

class WavMatrixTest : public ::testing::TestWithParam<WidthChoice> {
  protected:
    static void SetUpTestSuite() {
        sources = new TempDir;
        manager = new TDecManager;
        manager->registerReaders();
        for (const auto& kind : kSources) made.push_back(makeSource(kind, sources->path()));
    }
    static void TearDownTestSuite() {
        made.clear();
        delete manager;
        manager = nullptr;
        delete sources;
        sources = nullptr;
    }

    // Converts every source under `setting` into `folder` through the real job.
    void convertAll(const Setting& setting, const fs::path& folder) {
        auto& st = state();
        st.config = TConfig{};
        st.config.codec = kFormatWAV;
        st.config.output = folder.string();
        st.config.wavsrate = setting.wavsrate;
        st.config.wavmode = setting.wavmode;
        st.config.wavbps = setting.wavbps;
        st.config.askoverwrite = false;
        st.config.tags = false;  // tag chunks would not be part of a byte copy's data
        st.config.retaindate = false;
        st.config.openfolder = false;
        st.busy = false;
        st.stopped = false;

        TFileList list;
        for (const auto& s : made) {
            TFilesItem item;
            item.name = entryname(s.path);
            item.filename = s.path;
            item.status = "Ready";
            list.append(item);
        }
        auto job = convert(list, *manager, frontend_, st, false);
        ASSERT_TRUE(job) << setting.label();
        frontend_.waitForEnd();
        job->waitFor();
        for (const auto& e : list.entries())
            EXPECT_EQ(list.get(e).status, kStatusDone)
                << list.get(e).filename << " " << setting.label();
        for (const auto& complaint : frontend_.takeComplaints())
            ADD_FAILURE() << setting.label() << ": " << complaint;
    }

    static TempDir* sources;
    static TDecManager* manager;
    static std::vector<Source> made;
    InlineFrontEnd frontend_;
};

TempDir* WavMatrixTest::sources = nullptr;
TDecManager* WavMatrixTest::manager = nullptr;
std::vector<Source> WavMatrixTest::made;

struct Output {
    const Source* source;
    Setting setting;
    Layout layout;
    std::string path;
};

void checkHeader(const Output& o, const ReadBack& rb, const std::string& what) {
    EXPECT_EQ(rb.container, "wav") << what;
    EXPECT_EQ(rb.codec, codecName(o.layout)) << what;
    EXPECT_EQ(rb.sampleFormat, sampleFormatName(o.layout)) << what;
    EXPECT_EQ(rb.rate, o.layout.rate) << what;
    EXPECT_EQ(rb.channels, o.layout.channels) << what;
}

// Same rate: every sample is the source's, mapped to the output channels, within the
// output's rounding; an unchanged layout is a byte copy of the data chunk.
void checkSameRate(const Output& o, const ReadBack& rb, const std::string& what) {
    const Source& src = *o.source;
    const Layout sourceLayout{kSourceRate, src.kind.channels, src.kind.bits, src.kind.isFloat};
    if (o.layout == sourceLayout) {
        const auto bytes = readFile(o.path);
        ASSERT_EQ(bytes.size(), 44 + src.data.size()) << what;
        EXPECT_TRUE(std::equal(src.data.begin(), src.data.end(), bytes.begin() + 44))
            << what << ": the data chunk is not the source's";
    }
    auto expected = mapChannels(src, o.layout.channels);
    if (!o.layout.isFloat) {
        // Integer outputs stop one step short of +1.0.
        const double top = 1.0 - std::ldexp(1.0, -(o.layout.bits - 1));
        for (double& v : expected) v = std::min(v, top);
    }
    ASSERT_EQ(rb.samples.size(), expected.size()) << what << ": frames differ";
    size_t wrong = 0, first = 0;
    double worst = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const double error = std::abs(rb.samples[i] - expected[i]);
        if (error > tolerance(expected[i], o.layout)) {
            if (wrong++ == 0) first = i;
            worst = std::max(worst, error);
        }
    }
    EXPECT_EQ(wrong, 0u) << what << ": first at sample " << first << " (" << rb.samples[first]
                         << " for " << expected[first] << "), worst error " << worst;
}

double rms(const std::vector<double>& v, int channels, int channel) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = static_cast<size_t>(channel); i < v.size();
         i += static_cast<size_t>(channels)) {
        sum += v[i] * v[i];
        ++n;
    }
    return n == 0 ? 0 : std::sqrt(sum / static_cast<double>(n));
}

// Another rate: the length scaled by the rate ratio, and the same signal level per
// channel (the tones lie well below every output's band limit).
void checkNewRate(const Output& o, const ReadBack& rb, const std::string& what) {
    const auto frames = static_cast<long>(rb.samples.size()) / o.layout.channels;
    const long expectedFrames =
        std::lround(static_cast<double>(kSourceFrames) * o.layout.rate / kSourceRate);
    EXPECT_LE(std::abs(frames - expectedFrames), 1) << what << ": " << frames << " frames";
    const auto mapped = mapChannels(*o.source, o.layout.channels);
    for (int c = 0; c < o.layout.channels; ++c) {
        const double want = rms(mapped, o.layout.channels, c);
        EXPECT_NEAR(rms(rb.samples, o.layout.channels, c), want, 0.1 * want)
            << what << ": level of channel " << c;
    }
}

TEST_P(WavMatrixTest, EveryRateAndModeFromEverySourceReadsBackAsNegotiated) {
    const int wavbps = GetParam().wavbps;
    TempDir out;
    std::vector<Output> outputs;
    for (int wavsrate = 0; wavsrate <= static_cast<int>(kRates.size()); ++wavsrate) {
        for (int wavmode = 0; wavmode < kModes; ++wavmode) {
            const Setting setting{wavsrate, wavmode, wavbps};
            const fs::path folder =
                out.path() / ("r" + std::to_string(wavsrate) + "m" + std::to_string(wavmode));
            fs::create_directories(folder);
            convertAll(setting, folder);
            for (const auto& s : made)
                outputs.push_back({&s, setting, negotiated(s.kind, setting),
                                   (folder / (std::string(s.kind.name) + ".wav")).string()});
        }
    }

    std::vector<std::string> paths;
    for (const auto& o : outputs) {
        ASSERT_TRUE(fs::exists(o.path)) << o.path;
        paths.push_back(o.path);
    }
    const auto readback = readBack(paths);
    for (size_t i = 0; i < outputs.size(); ++i) {
        const Output& o = outputs[i];
        const std::string what = std::string(o.source->kind.name) + " " + o.setting.label();
        checkHeader(o, readback[i], what);
        if (o.layout.rate == kSourceRate)
            checkSameRate(o, readback[i], what);
        else
            checkNewRate(o, readback[i], what);
    }
}

INSTANTIATE_TEST_SUITE_P(Widths, WavMatrixTest,
                         ::testing::Values(WidthChoice{"SameAsSource", 0}, WidthChoice{"Int8", 1},
                                           WidthChoice{"Int16", 2}, WidthChoice{"Int24", 3},
                                           WidthChoice{"Int32", 4}, WidthChoice{"Float32", 5}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sonomorph
