/*
 * Tests TWAVfile, the WAV header analyser, on files assembled with the Riff builder and on files
 * made by sox, ffmpeg and the shared test data. The fixture writes each byte string to one path
 * and reads it with a fresh TWAVfile, so each result reflects only that call's bytes. The cases
 * cover format names by tag, the header fields and the duration derived from them, truncated and
 * unrecognised headers, the reset after a failed read, zero or oversized sizes, RF64 sizes from
 * ds64, and fact chunk sample counts for compressed formats, with durations also checked against
 * ffprobe.
 */
#include "formats/wav/wav_info.h"

#include <gtest/gtest.h>

#include <string>

#include "support/riffbuilder.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using test::Bytes;
using test::FmtFields;
using test::Riff;

class WavAnalyser : public testing::Test {
  protected:
    // Writes the bytes and reads them with a fresh analyser.
    TWAVfile analyse(const Bytes& bytes, bool* result = nullptr) {
        // Every call overwrites the same probe.wav, so no bytes from an earlier call remain.
        const auto path = dir_.file("probe.wav");
        test::writeFile(path, bytes);
        TWAVfile wav;
        const bool ok = wav.readFromFile(path);
        // The return value is handed back separately because readFromFile can return true for a
        // file whose header is not valid.
        if (result) *result = ok;
        return wav;
    }

    // Lives as long as the test, so the written path stays readable after analyse returns.
    test::TempDir dir_;
};

TEST_F(WavAnalyser, FormatNamesFollowTheFormatTag) {
    // Tags 20, 51 and 64 share one name; tag 3, 0xFFFE and an unknown tag give an empty name while
    // the file is still valid.
    const std::vector<std::pair<uint16_t, const char*>> names = {
        {1, "Windows PCM"},
        {2, "Microsoft ADPCM"},
        {5, "IBM Corporation CVSD"},
        {6, "A-LAW"},
        {7, "MU-LAW"},
        {16, "OKI ADPCM"},
        {17, "DVI/IMA ADPCM"},
        {18, "Videologic ADPCM"},
        {20, "Antex ADPCM"},
        {51, "Antex ADPCM"},
        {64, "Antex ADPCM"},
        {32, "Yamaha ADPCM"},
        {34, "DSPGroup TrueSpeech"},
        {36, "Audiofile AF36"},
        {37, "Audio Processing Technology APTX"},
        {38, "Audiofile AF10"},
        {48, "Dolby Laboratories AC2"},
        {49, "GSM 6.10"},
        {52, "Control Resources VQLPC"},
        {55, "Control Resources CR10"},
        {85, "MPEG Layer III"},
        {512, "Creative ADPCM"},
        {3, ""},  // IEEE float has no name, yet is valid
        {0xFFFE, ""},
        {0x1234, ""},
    };
    for (const auto& [tag, name] : names) {
        SCOPED_TRACE(tag);
        // Every file is mono, 8000 Hz, 8 bits with 100 bytes of data; only the tag changes.
        const auto wav =
            analyse(Riff().fmt(FmtFields::of(tag, 1, 8000, 8)).data(Bytes(100)).bytes());
        ASSERT_TRUE(wav.valid);
        EXPECT_EQ(wav.formatTag, tag);
        EXPECT_EQ(wav.formatName(), name);
    }
}

TEST_F(WavAnalyser, ReadsTheHeaderFieldsAndTheDurationTheyDescribe) {
    // 1,000,044 bytes: 16-byte fmt, RIFF size 1,000,036, 176,400 bytes per second.
    const auto wav = analyse(Riff().fmt(FmtFields{}).data(Bytes(1'000'000)).bytes());
    // The default fmt fields are stereo, 44100 Hz, 16 bits: blockAlign 4 gives sampleCount
    // 1,000,000 / 4 = 250,000; bitRate 176,400 * 8 / 1000 = 1411.2; duration 1,000,000 / 176,400 =
    // 5.669 s; headerSize 44 = 12 RIFF bytes + 24 fmt chunk bytes + 8 for the data chunk header.
    ASSERT_TRUE(wav.valid);
    EXPECT_EQ(wav.formatSize, 16u);
    EXPECT_EQ(wav.channels, 2);
    EXPECT_EQ(wav.sampleRate, 44100u);
    EXPECT_EQ(wav.bytesPerSecond, 176400u);
    EXPECT_EQ(wav.blockAlign, 4);
    EXPECT_EQ(wav.bitsPerSample, 16);
    EXPECT_EQ(wav.sampleCount, 250'000u);
    EXPECT_EQ(wav.headerSize, 44u);
    EXPECT_EQ(wav.fileSize, 1'000'044u);
    EXPECT_DOUBLE_EQ(wav.bitRate, 1411.2);
    EXPECT_NEAR(wav.duration(), 5.669, 0.001);
    EXPECT_EQ(wav.fileName, dir_.file("probe.wav"));
}

TEST_F(WavAnalyser, HeaderSizeFollowsTheFmtChunkSize) {
    // 12 + 8 + 16 + 8 = 44 for a plain fmt chunk; withExtra({}) makes the fmt body 18 bytes, so
    // 46.
    EXPECT_EQ(analyse(Riff().fmt(FmtFields{}).data(Bytes(8)).bytes()).headerSize, 44u);
    FmtFields withSize = FmtFields::of(6, 1, 8000, 8).withExtra({});
    EXPECT_EQ(analyse(Riff().fmt(withSize).data(Bytes(8)).bytes()).headerSize, 46u);
}

// A file shorter than the 36 header bytes is read as far as it goes; it is valid only
// when the ids and the channel count were among the bytes present.
TEST_F(WavAnalyser, ShortFilesAreReadAsFarAsTheyGo) {
    // 44 header bytes plus 40 of data.
    const Bytes full = Riff().fmt(FmtFields{}).data(Bytes(40)).bytes();
    // The channel count sits at bytes 22 and 23, after 12 RIFF bytes, the fmt id and size and the
    // two-byte tag: 24 bytes hold it, 22 do not.
    for (const auto& [length, valid] : std::vector<std::pair<size_t, bool>>{
             {36, true}, {24, true}, {22, false}, {10, false}, {0, false}}) {
        SCOPED_TRACE(length);
        bool result = false;
        const auto wav = analyse(Bytes(full.begin(), full.begin() + length), &result);
        // readFromFile returns true for every one of these lengths, 0 included; only valid
        // reflects the header.
        EXPECT_TRUE(result);
        EXPECT_EQ(wav.valid, valid);
        // None of these lengths reaches the data chunk header (36 is 12 + 24), and duration is 0
        // for all.
        EXPECT_EQ(wav.duration(), 0.0);
    }
}

TEST_F(WavAnalyser, UnrecognisedHeadersAreNotValidAndLastNoTime) {
    // Zero channels, a first id other than RIFF, and a chunk ahead of fmt each make the header
    // unrecognised.
    const std::vector<std::pair<const char*, Bytes>> files = {
        {"no channels", Riff().fmt(FmtFields::of(1, 0, 44100, 16)).data(Bytes(400)).bytes()},
        {"not RIFF", Riff("JUNK").fmt(FmtFields{}).data(Bytes(400)).bytes()},
        {"fmt not first", Riff().chunk("JUNK", Bytes(8)).fmt(FmtFields{}).data(Bytes(400)).bytes()},
    };
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        bool result = false;
        const auto wav = analyse(bytes, &result);
        EXPECT_TRUE(result);
        EXPECT_FALSE(wav.valid);
        EXPECT_EQ(wav.duration(), 0.0);
        // formatTag is 0 even where the file holds tag 1, so nothing read from a rejected header
        // is kept.
        EXPECT_EQ(wav.formatTag, 0);
    }
}

// Reading a missing file after a good one must reset valid, channels, fileSize and fileName rather
// than keep the first file's values.
TEST_F(WavAnalyser, MissingFileGivesFalseAndClearsEarlierFacts) {
    TWAVfile wav;
    const auto path = dir_.file("good.wav");
    test::writeFile(path, Riff().fmt(FmtFields{}).data(Bytes(400)).bytes());
    ASSERT_TRUE(wav.readFromFile(path));
    ASSERT_TRUE(wav.valid);
    EXPECT_FALSE(wav.readFromFile(dir_.file("missing.wav")));
    EXPECT_FALSE(wav.valid);
    EXPECT_EQ(wav.channels, 0);
    EXPECT_EQ(wav.fileSize, 0u);
    EXPECT_TRUE(wav.fileName.empty());
}

// Headers whose numbers cannot be taken as they stand.
TEST_F(WavAnalyser, ImpossibleNumbersGiveSoundResults) {
    // A byteRate of 0 must give a duration of 0 rather than a division by it.
    FmtFields noRate = FmtFields{};
    noRate.byteRate = 0;
    auto wav = analyse(Riff().fmt(noRate).data(Bytes(400)).bytes());
    EXPECT_TRUE(wav.valid);
    EXPECT_EQ(wav.duration(), 0.0);

    // A blockAlign of 0 likewise gives a sampleCount of 0.
    wav = analyse(Riff().fmt(FmtFields{}.withAlign(0)).data(Bytes(400)).bytes());
    EXPECT_TRUE(wav.valid);
    EXPECT_EQ(wav.sampleCount, 0u);

    // A RIFF size past the end (a cut file, or a bogus streaming value) counts only the
    // bytes present; 0 means the writer never filled it in.
    for (uint32_t riffSize : {0xFFFFFFBFu, 0x7FFFFFFFu, 0u}) {
        // Whatever the header claims, fileSize is the 44 header bytes plus the 17,640 data bytes
        // present, and 17,640 / 176,400 = 0.1 s.
        SCOPED_TRACE(riffSize);
        wav = analyse(Riff().riffSize(riffSize).fmt(FmtFields{}).data(Bytes(17640)).bytes());
        EXPECT_EQ(wav.fileSize, 44u + 17640u);
        EXPECT_NEAR(wav.duration(), 0.1, 1e-9);
    }
}

TEST_F(WavAnalyser, Rf64TakesItsSizesFromDs64) {
    // The true RIFF size, and one no file can have.
    for (uint64_t riffSize : {uint64_t{72 + 35280}, UINT64_MAX}) {
        SCOPED_TRACE(riffSize);
        // ds64 body: a 64-bit RIFF size, a 64-bit data size, a 64-bit sample count, then a 32-bit
        // table length of 0.
        Bytes ds64;
        test::put64(ds64, riffSize);
        test::put64(ds64, 35280);  // data size
        test::put64(ds64, 8820);
        test::put32(ds64, 0);
        const auto wav = analyse(Riff("RF64")
                                     .riffSize(0xFFFFFFFF)
                                     .chunk("ds64", ds64)
                                     .fmt(FmtFields{})
                                     .data(Bytes(35280), 0xFFFFFFFF)
                                     .bytes());
        // The RIFF and data sizes are the 0xFFFFFFFF placeholder, so fileSize, sampleCount and
        // duration have to come from ds64.
        ASSERT_TRUE(wav.valid);
        EXPECT_EQ(wav.formatName(), "Windows PCM");
        // headerSize 80 = 12 + 36 for ds64 + 24 for fmt + 8 for the data header; the true RIFF
        // size 72 + 35,280 is the file's total less its first 8 bytes.
        EXPECT_EQ(wav.headerSize, 80u);
        // Even with UINT64_MAX in ds64, the size is taken from the bytes present.
        EXPECT_EQ(wav.fileSize, 80u + 35280u);
        EXPECT_EQ(wav.sampleCount, 8820u);
        // 35,280 / 176,400 = 0.2 s; 8820 frames of 4 bytes make the same 35,280 bytes.
        EXPECT_NEAR(wav.duration(), 0.2, 1e-9);
    }
}

// Files made by other tools: the duration matches what ffprobe reads from them.
// A compressed format's byte rate is only an estimate; its fact chunk counts samples.
TEST_F(WavAnalyser, CompressedFormatsTakeTheirDurationFromTheFactChunk) {
    Bytes fact;
    test::put32(fact, 8000);  // one second at 8 kHz
    // Tag 49, GSM 6.10, mono at 8 kHz with 65-byte blocks; the 8130 audio bytes below are 125 such
    // blocks.
    const auto gsm = FmtFields::of(49, 1, 8000, 0).withAlign(65);
    auto withWrongRate = gsm;
    // 8130 / 1626 = 5 s, against the 1 s the fact chunk gives.
    withWrongRate.byteRate = 1626;  // by this rate the data would last 5 s
    const Bytes audio(8130, 0);
    struct Case {
        const char* name;
        Bytes file;
        double duration;
    };
    // Without a usable fact count the duration is the bytes after the header over the byte rate,
    // the header ending with fmt: a 12-byte fact chunk (8 header + 4 body) outside it counts as
    // audio, adding 12 / 1626 or 12 / 16000 s. The PCM case is 32,000 / 16,000 = 2 s plus that.
    const Case cases[] = {
        {"fact after fmt", Riff().fmt(withWrongRate).chunk("fact", fact).data(audio).bytes(), 1.0},
        {"fact after a LIST chunk",
         Riff()
             .fmt(withWrongRate)
             .chunk("LIST", Bytes(27, 'x'))
             .chunk("fact", fact)
             .data(audio)
             .bytes(),
         1.0},
        {"no fact: the byte rate", Riff().fmt(withWrongRate).data(audio).bytes(), 5.0},
        {"fact after data is not looked for",
         Riff().fmt(withWrongRate).data(audio).chunk("fact", fact).bytes(), 5.0 + 12.0 / 1626},
        // PCM byte rates are exact; a stale fact chunk there does not count.
        {"PCM ignores fact",
         Riff()
             .fmt(FmtFields::of(1, 1, 8000, 16))
             .chunk("fact", fact)
             .data(Bytes(32000, 0))
             .bytes(),
         2.0 + 12.0 / 16000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TWAVfile wav = analyse(c.file);
        ASSERT_TRUE(wav.valid);
        EXPECT_NEAR(wav.duration(), c.duration, 1e-6);
    }

    // What the ffmpeg command writes: ADPCM kinds with byte rates far from the truth.
    for (const std::string codec : {"adpcm_ima_wav", "adpcm_ms", "gsm_ms"}) {
        SCOPED_TRACE(codec);
        const auto path = dir_.file(codec + ".wav");
        // GSM is made at 8000 Hz, the others at 44100; IMA ADPCM is stereo, the other two mono.
        const std::string rate = codec == "gsm_ms" ? "8000" : "44100";
        ASSERT_EQ(test::run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i",
                             "sine=frequency=440:duration=1:sample_rate=" + rate, "-ac",
                             codec == "adpcm_ima_wav" ? "2" : "1", "-c:a", codec, path})
                      .exitCode,
                  0);
        TWAVfile wav;
        ASSERT_TRUE(wav.readFromFile(path));
        // Each file ffmpeg writes must yield a fact sample count.
        EXPECT_NE(wav.factSamples, 0u);
        EXPECT_NEAR(wav.duration(), 1.0, 0.03);
    }
}

TEST_F(WavAnalyser, DurationAgreesWithFfprobe) {
    const auto made = dir_.file("sox.wav");
    ASSERT_EQ(test::run({"sox", "-n", "-r", "22050", "-c", "2", "-b", "16", "-t", "wavpcm", made,
                         "synth", "3.3", "sine", "300"})
                  .exitCode,
              0);
    for (const auto& path :
         {made, test::testdata("wav/rf64.wav"), test::testdata("wav/uint8we.wav")}) {
        SCOPED_TRACE(path);
        TWAVfile wav;
        ASSERT_TRUE(wav.readFromFile(path));
        ASSERT_TRUE(wav.valid);
        // With these options ffprobe prints only the duration in seconds, which stod then parses.
        const auto probe = test::run({"ffprobe", "-v", "error", "-show_entries", "format=duration",
                                      "-of", "default=nw=1:nk=1", path});
        ASSERT_EQ(probe.exitCode, 0) << probe.err;
        EXPECT_NEAR(wav.duration(), std::stod(probe.out), 0.02);
    }
}

}  // namespace
}  // namespace sonomorph
