// Verification of finished outputs: the PCM checksum, and the job deciding on real
// outputs of every format, healthy and damaged after their writer completed them.
#include "engine/verify.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <tuple>

#include "engine/conversion_job.h"
#include "formats/wma/wma_writer.h"
#include "jobkit.h"
#include "platform/components.h"
#include "platform/state.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// --- The checksum -----------------------------------------------------------------------

std::vector<uint8_t> randomBytes(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(n);
    for (auto& b : bytes) b = static_cast<uint8_t>(random());
    return bytes;
}

uint64_t checksumOf(const std::vector<uint8_t>& pcm, int32_t type, int32_t channels) {
    TPcmChecksum sum(type, channels);
    sum.update(pcm.data(), pcm.size());
    return sum.value();
}

TEST(PcmChecksum, DoesNotDependOnHowTheStreamIsCut) {
    const auto pcm = randomBytes(6 * 5000, 1);
    for (int32_t type : {kSampleU8, kSampleS16, kSampleS24, kSampleS32, kSampleFloat}) {
        const uint64_t whole = checksumOf(pcm, type, 2);
        std::mt19937 random(type);
        TPcmChecksum pieces(type, 2);
        for (size_t at = 0; at < pcm.size();) {
            const size_t n = std::min<size_t>(random() % 7, pcm.size() - at);  // 0 to 6 bytes
            pieces.update(pcm.data() + at, n);
            at += n;
        }
        EXPECT_EQ(pieces.value(), whole) << "type " << type;
        EXPECT_EQ(pieces.frames(), pcm.size() / (2 * static_cast<size_t>(sampleBytes(type))));
    }
}

TEST(PcmChecksum, SamplesWidenedWithoutChangeAgree) {
    const auto u8 = randomBytes(1000, 2);
    std::vector<uint8_t> s16, s24;
    for (uint8_t b : u8) {
        const auto v = static_cast<uint8_t>(b ^ 0x80);  // the same value, signed
        s16.insert(s16.end(), {0, v});
        s24.insert(s24.end(), {0, 0, v});
    }
    EXPECT_EQ(checksumOf(u8, kSampleU8, 2), checksumOf(s16, kSampleS16, 2));
    EXPECT_EQ(checksumOf(s16, kSampleS16, 2), checksumOf(s24, kSampleS24, 2));
}

TEST(PcmChecksum, OneChangedBitOrOneMoreSampleChangesIt) {
    auto pcm = randomBytes(4000, 3);
    const uint64_t original = checksumOf(pcm, kSampleS16, 2);
    pcm[2345] ^= 0x01;
    EXPECT_NE(checksumOf(pcm, kSampleS16, 2), original);
    pcm[2345] ^= 0x01;
    pcm.insert(pcm.end(), {0, 0, 0, 0});  // a frame of silence
    EXPECT_NE(checksumOf(pcm, kSampleS16, 2), original);
}

// A stream summed in two pieces, the first ending at a chunk boundary, gives the value of
// the whole; a first piece that ends elsewhere or a later one of another layout is refused.
TEST(PcmChecksum, PiecesFromAChunkBoundaryJoinToTheWhole) {
    struct Case {
        int32_t type, channels;
    };
    for (const auto c : {Case{kSampleS16, 2}, Case{kSampleS24, 3}, Case{kSampleU8, 1}}) {
        const size_t frameBytes = static_cast<size_t>(sampleBytes(c.type) * c.channels);
        const size_t chunkBytes = TPcmChecksum::kChunkFrames * frameBytes;
        const auto pcm = randomBytes(2 * chunkBytes + 7 * frameBytes, 4);
        const uint64_t whole = checksumOf(pcm, c.type, c.channels);
        TPcmChecksum first(c.type, c.channels);
        TPcmChecksum later(c.type, c.channels);
        first.update(pcm.data(), chunkBytes);
        later.update(pcm.data() + chunkBytes, pcm.size() - chunkBytes);
        TPcmChecksum other(c.type == kSampleU8 ? kSampleS16 : kSampleU8, c.channels);
        EXPECT_FALSE(first.append(other));
        ASSERT_TRUE(first.append(later)) << "type " << c.type;
        EXPECT_EQ(first.value(), whole) << "type " << c.type;
        EXPECT_EQ(first.frames(), pcm.size() / frameBytes);

        TPcmChecksum offBoundary(c.type, c.channels);
        offBoundary.update(pcm.data(), chunkBytes + frameBytes);
        EXPECT_FALSE(offBoundary.append(later));
    }
}

// --- Verification in the job ------------------------------------------------------------

enum class Damage { None, FlipBytes, FlipEarly, Truncate };

Damage gDamage = Damage::None;
// When set, only outputs whose name holds it are damaged.
std::string gDamageOnly;

// Spoils a file: a run of bytes inverted at three fifths (or one fifth) of it, or the
// second half cut off.
void damage(const std::string& path, Damage how) {
    auto bytes = readFile(path);
    ASSERT_GT(bytes.size(), 1000u) << path;
    if (how == Damage::FlipBytes || how == Damage::FlipEarly) {
        const size_t at = bytes.size() * (how == Damage::FlipBytes ? 3 : 1) / 5;
        for (size_t i = at, n = 0; n < 64; ++i, ++n) bytes[i] ^= 0x5A;
    } else if (how == Damage::Truncate) {
        bytes.resize(bytes.size() / 2);
    }
    writeFile(path, bytes);
}

// The real writer of the format, whose file is damaged once it has been completed.
class DamagingWriter : public Twriter {
  public:
    explicit DamagingWriter(std::unique_ptr<Twriter> inner) : inner_(std::move(inner)) {}
    ~DamagingWriter() override { finishQuietly(); }
    int32_t write(const uint8_t* data, int32_t size) override { return inner_->write(data, size); }
    std::string getFileName() const override { return inner_->getFileName(); }

  protected:
    void complete() override {
        inner_->finish();
        const std::string name = inner_->getFileName();
        if (gDamage != Damage::None &&
            (gDamageOnly.empty() || name.find(gDamageOnly) != std::string::npos))
            damage(name, gDamage);
    }

  private:
    std::unique_ptr<Twriter> inner_;
};

std::unique_ptr<Twriter> makeDamagingWriter(const std::string& path, const TConfig& config,
                                            const WaveFormatEx& format) {
    return std::make_unique<DamagingWriter>(
        outputFormatTable()[static_cast<size_t>(config.codec)].create(path, config, format));
}

struct FormatCase {
    const char* name;
    int32_t codec;
    const char* source;  // which of the sources
    Damage damage;       // what a lossless check must catch; lossy outputs are cut short
    int32_t wavbps = 2;
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class VerifyJob : public ::testing::TestWithParam<FormatCase> {
  protected:
    static void SetUpTestSuite() {
        sources = new TempDir;
        // M4A outputs are read by the AAC decoder component of this build.
        ::setenv("XDG_CONFIG_HOME", sources->file("config").c_str(), 1);
        ASSERT_TRUE(registerComponent(kAACDecoderComponent, program("sonomorph-aacdec")));
        // Seven seconds are decoded in two halves (FLAC), one second is not.
        for (const auto& [name, bits, seconds] :
             {std::tuple{"s16.wav", "16", "1"}, std::tuple{"s24.wav", "24", "1"},
              std::tuple{"long.wav", "16", "7"}}) {
            const auto r =
                run({"sox", "-n", "-r", "44100", "-c", "2", "-b", bits, sources->file(name),
                     "synth", seconds, "sine", "440", "pinknoise", "gain", "-6"});
            ASSERT_EQ(r.exitCode, 0) << r.err;
        }
    }
    static void TearDownTestSuite() {
        ::unsetenv("XDG_CONFIG_HOME");
        delete sources;
        sources = nullptr;
    }

    void SetUp() override {
        manager_.registerReaders();
        auto& st = state();
        st.config = TConfig{};
        st.config.output = out_.path().string();
        st.config.askoverwrite = false;
        st.config.tags = false;
        st.config.verify = true;
        st.basepath.clear();
        st.busy = false;
        st.stopped = false;
        configwma(st.config);
        gDamage = Damage::None;
    }
    void TearDown() override {
        gDamage = Damage::None;
        gDamageOnly.clear();
    }

    // Converts one source through the job with the damaging writer; its status and why.
    std::pair<std::string, std::string> convertCase(const FormatCase& c, Damage how) {
        auto& st = state();
        st.config.codec = c.codec;
        st.config.wavbps = c.wavbps;
        gDamage = how;
        TFileList list;
        TFilesItem item;
        item.filename = sources->file(c.source);
        item.status = "Ready";
        list.append(item);
        TestFrontEnd fe;
        JobParts parts;
        parts.writers = [](int32_t codec) -> const OutputFormatClass* {
            static std::array<OutputFormatClass, kFormatCount> rows = [] {
                std::array<OutputFormatClass, kFormatCount> table = outputFormatTable();
                for (auto& row : table) row.create = &makeDamagingWriter;
                return table;
            }();
            return &rows[static_cast<size_t>(codec)];
        };
        auto job = convert(list, manager_, fe, st, false, parts);
        EXPECT_TRUE(job);
        if (!job) return {};
        fe.pump();
        job->waitFor();
        std::string reason;
        for (const auto& n : fe.notes) reason = n.status;
        return {list.get(list.entries().front()).status, reason};
    }

    /// Converts three sources to FLAC, `lanes` at once, the second one damaged.
    void checkbatch(int lanes);

    std::string output(const FormatCase& c) const {
        return writerFileName(out_.file(fs::path(c.source).stem().string()),
                              outputFormatTable()[static_cast<size_t>(c.codec)].extension);
    }

    static inline TempDir* sources = nullptr;
    TempDir out_;
    TDecManager manager_;
};

TEST_P(VerifyJob, HealthyOutputPassesAndDamagedOneFailsAndIsRemoved) {
    const FormatCase c = GetParam();
    const auto [healthy, none] = convertCase(c, Damage::None);
    EXPECT_EQ(healthy, kStatusDone) << none;
    EXPECT_TRUE(fs::exists(output(c)));
    const auto good = readFile(output(c));

    const Damage how = losslessoutput(c.codec) ? c.damage : Damage::Truncate;
    const auto [damaged, reason] = convertCase(c, how);
    EXPECT_EQ(damaged, kStatusFailed);
    EXPECT_EQ(reason.rfind("Verify: ", 0), 0u) << reason;
    // The damaged file never took the name: the earlier output is there as it was.
    EXPECT_EQ(readFile(output(c)), good) << "a damaged output stays";
    EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    EveryFormat, VerifyJob,
    ::testing::Values(FormatCase{"mp3", kFormatMP3, "s16.wav", Damage::Truncate},
                      FormatCase{"wma", kFormatWMA, "s16.wav", Damage::Truncate},
                      FormatCase{"ogg", kFormatOGG, "s16.wav", Damage::Truncate},
                      FormatCase{"wav16", kFormatWAV, "s16.wav", Damage::FlipBytes},
                      FormatCase{"wav8", kFormatWAV, "s16.wav", Damage::FlipBytes, 1},
                      FormatCase{"wavfloat", kFormatWAV, "s24.wav", Damage::FlipBytes, 5},
                      FormatCase{"amr", kFormatAMR, "s16.wav", Damage::Truncate},
                      FormatCase{"flac16", kFormatFLAC, "s16.wav", Damage::FlipBytes},
                      FormatCase{"flac24", kFormatFLAC, "s24.wav", Damage::FlipBytes},
                      FormatCase{"ape16", kFormatAPE, "s16.wav", Damage::FlipBytes},
                      FormatCase{"ape24", kFormatAPE, "s24.wav", Damage::FlipBytes},
                      FormatCase{"m4a", kFormatM4A, "s16.wav", Damage::Truncate},
                      FormatCase{"opus", kFormatOPUS, "s16.wav", Damage::Truncate}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

// A FLAC output long enough to be decoded in two halves side by side: damage in either
// half, or a missing second half, is caught.
TEST_F(VerifyJob, LongFlacIsCheckedInBothHalves) {
    const FormatCase c{"flaclong", kFormatFLAC, "long.wav", Damage::FlipBytes};
    const auto [healthy, none] = convertCase(c, Damage::None);
    EXPECT_EQ(healthy, kStatusDone) << none;
    // Without an earlier output, a damaged one leaves nothing under the name.
    fs::remove(output(c));
    for (Damage how : {Damage::FlipEarly, Damage::FlipBytes, Damage::Truncate}) {
        const auto [damaged, reason] = convertCase(c, how);
        EXPECT_EQ(damaged, kStatusFailed) << static_cast<int>(how);
        EXPECT_EQ(reason.rfind("Verify: ", 0), 0u) << reason;
        EXPECT_TRUE(fs::is_empty(out_.path()));
    }
}

TEST_F(VerifyJob, WithoutTheSettingADamagedOutputIsKept) {
    state().config.verify = false;
    const FormatCase c{"flac16", kFormatFLAC, "s16.wav", Damage::FlipBytes};
    EXPECT_EQ(convertCase(c, Damage::FlipBytes).first, kStatusDone);
    EXPECT_TRUE(fs::exists(output(c)));
}

// A front end that checks, the moment an entry is shown "Done!", that its output is whole
// under its final name: the check runs beside the next conversion, but the status waits
// for it.
class CheckingFrontEnd : public TestFrontEnd {
  public:
    void entryChanged(const TFileEntry& entry, const std::string& output) override {
        if (entry->status == kStatusDone) {
            std::error_code ec;
            if (!fs::is_regular_file(output, ec)) early.push_back(output);
        }
        TestFrontEnd::entryChanged(entry, output);
    }
    std::vector<std::string> early;  // outputs shown "Done!" before they were there
};

// Several entries, one of them damaged: with the checks running beside the conversions,
// every entry still ends with exactly one status, the right one, and only after its check.
TEST_F(VerifyJob, BatchEntriesEachEndOnceWithTheVerdictOfTheirOwnCheck) {
    for (const int lanes : {1, 2}) {
        SCOPED_TRACE(std::to_string(lanes) + " at once");
        for (const auto& e : fs::directory_iterator(out_.path())) fs::remove_all(e.path());
        checkbatch(lanes);
    }
}

void VerifyJob::checkbatch(int lanes) {
    auto& st = state();
    st.config.codec = kFormatFLAC;
    st.config.jobs = lanes;
    gDamage = Damage::FlipBytes;
    gDamageOnly = "s24";
    TFileList list;
    std::vector<TFileEntry> entries;
    for (const char* name : {"s16.wav", "s24.wav", "long.wav"}) {
        TFilesItem item;
        item.filename = sources->file(name);
        item.status = "Ready";
        entries.push_back(list.append(item));
    }
    CheckingFrontEnd fe;
    JobParts parts;
    parts.writers = [](int32_t codec) -> const OutputFormatClass* {
        static OutputFormatClass row = [codec] {
            OutputFormatClass r = outputFormatTable()[static_cast<size_t>(codec)];
            r.create = &makeDamagingWriter;
            return r;
        }();
        return &row;
    };
    st.busy = false;
    auto job = convert(list, manager_, fe, st, false, parts);
    ASSERT_TRUE(job);
    fe.pump();
    job->waitFor();

    EXPECT_TRUE(fe.early.empty()) << fe.early.front();
    const std::map<std::string, std::string_view> expected{
        {"s16", kStatusDone}, {"s24", kStatusFailed}, {"long", kStatusDone}};
    for (const auto& entry : entries) {
        const TFilesItem item = list.get(entry);
        const std::string stem = fs::path(item.filename).stem().string();
        EXPECT_EQ(item.status, expected.at(stem)) << stem << ": " << item.note;
        EXPECT_FALSE(item.checked) << stem;
        int ends = 0;
        for (const auto& c : fe.changes)
            if (c.entry == entry && c.status != kStatusProcessing) ++ends;
        EXPECT_EQ(ends, 1) << stem;
        const std::string out = out_.file(stem + ".flac");
        EXPECT_EQ(fs::exists(out), expected.at(stem) == kStatusDone) << stem;
    }
    EXPECT_EQ(list.get(entries[1]).note.rfind("Verify: ", 0), 0u) << list.get(entries[1]).note;
    // Nothing but the two good outputs: the damaged one's temporary file went too.
    EXPECT_EQ(std::distance(fs::directory_iterator(out_.path()), fs::directory_iterator()), 2);
    // The job's progress ends at 100 % of the batch and then clears.
    ASSERT_GE(fe.progressSeen.size(), 2u);
    EXPECT_EQ(fe.progressSeen[fe.progressSeen.size() - 2].second, 100);
    EXPECT_EQ(fe.progressSeen.back(), std::make_pair(0, 0));
}

}  // namespace
}  // namespace sonomorph
