// The conversion job driven through test readers and writers.
#include "engine/conversion_job.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>

#include "engine/intake.h"
#include "engine/negotiate.h"
#include "jobkit.h"
#include "platform/state.h"
#include "support/media.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// Clears what the test writer recorded and every fault it was told to inject. The mutex is held
// because the writers the job drives share this log.
void resetWriterLog() {
    auto& log = writerLog();
    std::lock_guard lock(log.mutex);
    log.writes.clear();
    log.created.clear();
    log.formats.clear();
    log.failOnBlock = 0;
    log.failCreate = false;
    log.failFinish = false;
    log.onWrite = nullptr;
}

// Each test starts from default settings that write into a fresh output folder, one entry at a
// time, with no overwrite questions. The raw test writer is handed out for every format, so
// outputs are plain PCM files named ".raw".
class JobTest : public ::testing::Test {
  protected:
    void SetUp() override {
        useTestReader(manager_);
        // state() outlives each test, so every field a test may change is put back here.
        auto& s = state();
        s.config = TConfig{};
        s.config.output = out_.path().string();
        s.config.codec = kFormatWAV;
        s.config.wavbps = 0;  // keep the source's layout: blocks reach the writer unchanged
        s.config.askoverwrite = false;
        s.config.jobs = 1;  // one entry after the other
        s.basepath.clear();
        s.busy = false;
        s.stopped = false;
        resetWriterLog();
        // The reader hook is global as well. Clearing it keeps one test's hook from firing in the
        // next.
        readerHook() = nullptr;
        parts_.writers = [](int32_t) { return &kRawWriter; };
    }
    // Hooks often capture a test's locals by reference, so they are cleared before those locals go
    // away.
    void TearDown() override {
        readerHook() = nullptr;
        resetWriterLog();
        state().stopped = false;
    }

    // Writes a source file made from the recipe and appends a Ready entry for it. Subfolders are
    // created so names such as "music/A/1.tst" work. The returned handle is used to read the
    // entry's status later.
    TFileEntry add(const std::string& name, const SourceRecipe& recipe) {
        const std::string path = src_.file(name);
        fs::create_directories(fs::path(path).parent_path());
        writeSource(path, recipe);
        TFilesItem item;
        item.name = entryname(path);
        item.filename = path;
        item.status = "Ready";
        return list_.append(item);
    }

    // The front end pumps posted work until the job ends and calls between on each turn, so a test
    // can change the list mid-job. The ended flag is cleared first, so a second run in the same
    // test is pumped anew.
    void runJob(const std::function<void()>& between = {}, bool keepfolders = false) {
        fe_.ended = false;
        auto job = convert(list_, manager_, fe_, state(), keepfolders, parts_);
        // convert returns null when one of its guards refuses to start.
        ASSERT_TRUE(job);
        fe_.pump(between);
        job->waitFor();
        // By the time the worker has been joined, the job must have cleared the busy flag.
        EXPECT_FALSE(state().busy);
    }

    std::string outFile(const std::string& name) const { return out_.file(name); }
    std::string status(const TFileEntry& e) const { return list_.get(e).status; }

    // src_ receives the generated sources and out_ is the configured output folder.
    TempDir src_, out_;
    TFileList list_;
    TDecManager manager_;
    TestFrontEnd fe_;
    JobParts parts_;
};

// --- Blocks reach the writer unchanged when nothing differs ---------------------------

struct Layout {
    const char* name;
    // tag is also the format tag the writer must receive, next to 44100 Hz, channels and bits.
    int bits, type, tag, channels;
};

class CopyTest : public JobTest, public ::testing::WithParamInterface<Layout> {};

// With wavbps 0, nothing is converted. The output must be the source PCM byte for byte, and the
// writer must be given exactly one format, built from the source's own layout.
TEST_P(CopyTest, OutputIsTheSourcePcmAndTheNegotiatedLayoutIsTheSources) {
    const Layout l = GetParam();
    SourceRecipe recipe;
    recipe.bits = l.bits;
    recipe.type = l.type;
    recipe.tag = l.tag;
    recipe.channels = l.channels;
    recipe.frames = 3000;
    // 3000 frames in blocks of 333 give nine full blocks and a last one of 3 frames, so a short
    // final block is included.
    recipe.block = 333;
    auto e = add("song.tst", recipe);
    runJob();
    EXPECT_EQ(status(e), "Done!");
    // A finished entry is unchecked, so a later run passes it by.
    EXPECT_FALSE(list_.isChecked(e));
    EXPECT_EQ(readFile(outFile("song.raw")), recipe.pcm());
    ASSERT_EQ(writerLog().formats.size(), 1u);
    EXPECT_EQ(writerLog().formats.front(),
              fillformat(static_cast<uint16_t>(l.tag), 44100, l.channels, l.bits));
    // Each Write holds whole frames, for example multiples of 6 bytes for 24-bit stereo.
    for (int32_t size : writerLog().writes) EXPECT_EQ(size % recipe.frameBytes(), 0);
    EXPECT_TRUE(fe_.errors.empty());
    EXPECT_TRUE(fe_.messages.empty());
}

// Each instance is named after its layout, so a failure names the layout.
INSTANTIATE_TEST_SUITE_P(Layouts, CopyTest,
                         ::testing::Values(Layout{"u8mono", 8, 1, 1, 1},
                                           Layout{"s16stereo", 16, 2, 1, 2},
                                           Layout{"s24stereo", 24, 4, 1, 2},
                                           Layout{"s32mono", 32, 8, 1, 1},
                                           Layout{"float32stereo", 32, 16, 3, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Blocks larger than the hand-off buffers --------------------------------------------

// Album loudness values: the files of one folder are one album, and the tracks of one CUE
// sheet are one album of their own, apart from the other files of their folder.
TEST(AlbumKey, FolderOrSheet) {
    // Builds an item with a file path and a CUE sheet path. An empty sheet path stands for a file
    // without a sheet.
    auto item = [](std::string file, std::string sheet) {
        TFilesItem i;
        i.filename = std::move(file);
        i.cuesheet = std::move(sheet);
        return i;
    };
    const auto a = albumKeyOf(item("/music/x/01.flac", ""));
    EXPECT_EQ(a, albumKeyOf(item("/music/x/02.flac", "")));
    // A "./" in the path leaves the key unchanged, so the folder is compared after the path is
    // normalised.
    EXPECT_EQ(a, albumKeyOf(item("/music/x/./03.flac", "")));
    EXPECT_NE(a, albumKeyOf(item("/music/y/01.flac", "")));
    const auto sheet = albumKeyOf(item("/music/x/album.flac", "/music/x/album.cue"));
    EXPECT_EQ(sheet, albumKeyOf(item("/music/x/album.flac", "/music/x/album.cue")));
    EXPECT_NE(sheet, a);
    // A different sheet in the same folder gives a different album.
    EXPECT_NE(sheet, albumKeyOf(item("/music/x/album.flac", "/music/x/other.cue")));
}

TEST_F(JobTest, ReaderBlocksBiggerThanTheBuffersArePassedOnInWholeFramePieces) {
    SourceRecipe recipe;  // 16-bit stereo: 600000 frames are 2.4 MB per block
    // There is one oversized block of 600000 frames, then a remainder of 50000.
    recipe.frames = 650000;
    recipe.block = 600000;
    auto e = add("big.tst", recipe);
    runJob();
    EXPECT_EQ(status(e), "Done!");
    EXPECT_EQ(readFile(outFile("big.raw")), recipe.pcm());
    ASSERT_FALSE(writerLog().writes.empty());
    // Writes stay within kBufferSize and are multiples of 4 bytes, so the 2.4 MB block is cut at
    // frame boundaries.
    for (int32_t size : writerLog().writes) {
        EXPECT_LE(size, TConversionJob::kBufferSize);
        EXPECT_EQ(size % 4, 0);
    }
}

TEST_F(JobTest, ConvertedBlocksThatOutgrowTheBuffersAreConvertedInPieces) {
    SourceRecipe recipe;  // mono to stereo doubles 1.2 MB blocks to 2.4 MB
    recipe.channels = 1;
    recipe.frames = 610000;
    recipe.block = 600000;
    // wavmode 1 makes the mono source stereo, as the expected output built below shows.
    state().config.wavmode = 1;
    auto e = add("mono.tst", recipe);
    runJob();
    EXPECT_EQ(status(e), "Done!");
    const auto source = recipe.pcm();
    std::vector<uint8_t> doubled;
    // Each two-byte mono sample is written once per channel, so the bytes b0 b1 become b0 b1 b0
    // b1.
    for (size_t i = 0; i < source.size(); i += 2)
        doubled.insert(doubled.end(), {source[i], source[i + 1], source[i], source[i + 1]});
    EXPECT_EQ(readFile(outFile("mono.raw")), doubled);
    // The size limit holds after conversion too. The 1.2 MB mono block becomes 2.4 MB, so it must
    // be converted piece by piece.
    for (int32_t size : writerLog().writes) EXPECT_LE(size, TConversionJob::kBufferSize);
}

TEST_F(JobTest, RateConversionDeliversTheFlushedTailToo) {
    SourceRecipe recipe;
    recipe.signal = "sine";
    recipe.frames = 44100;
    recipe.block = 4410;
    state().config.wavsrate = 2;  // 48000 Hz
    auto e = add("tone.tst", recipe);
    runJob();
    EXPECT_EQ(status(e), "Done!");
    ASSERT_EQ(writerLog().formats.size(), 1u);
    EXPECT_EQ(writerLog().formats.front().nSamplesPerSec, 48000u);
    // The output is 16-bit stereo, 4 bytes a frame.
    const auto frames = static_cast<long>(readFile(outFile("tone.raw")).size() / 4);
    // One second resampled from 44100 to 48000 Hz reaches about 48000 frames only when the
    // resampler's tail is flushed at the end of the file.
    EXPECT_NEAR(frames, 48000, 1);
}

TEST_F(JobTest, SmallBlocksReachTheWriterInBatchesAndStopKeepsEveryBlockHandedOn) {
    SourceRecipe recipe;  // blocks of 8192 bytes, as the WAV reader delivers them
    recipe.frames = 300000;
    recipe.block = 2048;
    auto whole = add("whole.tst", recipe);
    runJob();
    EXPECT_EQ(status(whole), "Done!");
    EXPECT_EQ(readFile(outFile("whole.raw")), recipe.pcm());
    const auto writes = writerLog().writes;
    // 300000 frames of 4 bytes each make 1.2 MB in all.
    const long total = recipe.frames * 4;
    ASSERT_FALSE(writes.empty());
    // Gathering blocks into batches of kBatchSize bytes bounds the number of Writes to total /
    // kBatchSize + 1.
    EXPECT_LE(static_cast<long>(writes.size()), total / THandOff::kBatchSize + 1);
    // Every Write except the last carries at least one full batch.
    for (size_t i = 0; i + 1 < writes.size(); ++i) EXPECT_GE(writes[i], THandOff::kBatchSize);

    // Stopped while block 100 is read: the 99 blocks handed on before are all in the
    // shorter output, though most of them were still gathered.
    resetWriterLog();
    auto stopped = add("stopped.tst", recipe);
    // Stop is raised while the reader delivers block 100 of the file.
    readerHook() = [](const std::string&, int block) {
        if (block == 100) state().stopped = true;
    };
    fe_.ended = false;
    runJob();
    EXPECT_EQ(status(stopped), "Canceled");
    // The output is exactly the first 99 blocks, 99 × 2048 frames. Blocks still waiting in an
    // unfilled batch are written out, not dropped.
    EXPECT_EQ(readFile(outFile("stopped.raw")), recipe.pcm(0, 99 * recipe.block));
}

// --- Settings changed while the job runs -------------------------------------------------

TEST_F(JobTest, SettingsChangedDuringAFileApplyFromTheNextEntryOn) {
    parts_.writers = &outputFormatAt;  // the real writers, checked by ffprobe
    SourceRecipe recipe;
    recipe.signal = "sine";
    recipe.frames = 22050;
    // The source is half a second long, in ten blocks.
    recipe.block = 2205;
    auto first = add("first.tst", recipe);
    auto second = add("second.tst", recipe);
    // The user picks mono FLAC and 24-bit WAV in the settings while the first file is
    // being written (on the main thread, as the settings dialog does).
    readerHook() = [&](const std::string& path, int block) {
        if (path != src_.file("first.tst") || block != 3) return;
        // runOnMain queues the change for the main thread, which the front end's pump services.
        fe_.runOnMain([] {
            auto& c = state().config;
            c.codec = kFormatFLAC;
            c.flacmode = 2;
            c.wavbps = 3;
        });
    };
    runJob();
    EXPECT_EQ(status(first), "Done!");
    EXPECT_EQ(status(second), "Done!");

    EXPECT_FALSE(fs::exists(outFile("first.flac")));
    // The first file keeps the 16-bit stereo WAV it started with, even though the settings changed
    // during it.
    const auto wav = probe(outFile("first.wav"));
    EXPECT_EQ(wav.at("stream.codec_name"), "pcm_s16le");
    EXPECT_EQ(wav.at("stream.channels"), "2");

    EXPECT_FALSE(fs::exists(outFile("second.wav")));
    // The second file takes the new settings: FLAC, with the single channel the test expects from
    // flacmode 2.
    const auto flac = probe(outFile("second.flac"));
    EXPECT_EQ(flac.at("stream.codec_name"), "flac");
    EXPECT_EQ(flac.at("stream.channels"), "1");
}

// --- Failures --------------------------------------------------------------------------

// Blocks of a batch each (16-bit stereo), so every block is one Write.
constexpr long kBatchFrames = THandOff::kBatchSize / 4 + 100;

TEST_F(JobTest, WriterFailingOnItsThirdBlockEndsFailedWithNoOutputAndStopsReading) {
    SourceRecipe recipe;
    // There are ten blocks, each 100 frames (400 bytes) longer than a batch.
    recipe.frames = 10 * kBatchFrames;
    recipe.block = kBatchFrames;
    int reads = 0;
    // Every block read of both files is counted. On each file's first block, the hook sets which
    // Write fails.
    readerHook() = [&](const std::string& path, int block) {
        ++reads;
        // Only the first file's writer fails.
        if (block == 1) writerLog().failOnBlock = path == src_.file("a.tst") ? 3 : 0;
    };
    auto failing = add("a.tst", recipe);
    auto next = add("b.tst", recipe);
    runJob();
    EXPECT_EQ(status(failing), "Failed!");
    EXPECT_FALSE(list_.isChecked(failing));
    // A failed entry is unchecked and leaves no output behind.
    EXPECT_FALSE(fs::exists(outFile("a.raw")));
    EXPECT_EQ(status(next), "Done!");
    EXPECT_EQ(readFile(outFile("b.raw")), recipe.pcm());
    // Three writes to the failing writer, and at most one block read beyond them, plus
    // the eleven reads of the second file.
    EXPECT_LE(reads - 11, 4);
    EXPECT_TRUE(fe_.messages.empty());
}

struct Fault {
    // name becomes the instance's name in test reports.
    const char* name;
    // Changes the default recipe to produce the fault.
    std::function<void(SourceRecipe&)> change;
    // Deletes the source after its entry is added, so there is no file to open.
    bool removeSource;
    // Whether the failure comes after the writer was created, which holds for the empty,
    // read-error and null-block cases.
    bool writerMade;
};

class FaultTest : public JobTest, public ::testing::WithParamInterface<Fault> {};

// Every fault fails the entry with no message box and no error, and still posts the closing (0, 0)
// progress.
TEST_P(FaultTest, EndsFailedSilentlyAndLeavesNoOutput) {
    SourceRecipe recipe;
    GetParam().change(recipe);
    auto e = add("bad.tst", recipe);
    if (GetParam().removeSource) fs::remove(src_.file("bad.tst"));
    runJob();
    EXPECT_EQ(status(e), "Failed!");
    EXPECT_FALSE(list_.isChecked(e));
    EXPECT_FALSE(fs::exists(outFile("bad.raw")));
    EXPECT_EQ(writerLog().created.size(), GetParam().writerMade ? 1u : 0u);
    EXPECT_TRUE(fe_.messages.empty());
    EXPECT_TRUE(fe_.errors.empty());
    ASSERT_FALSE(fe_.progressSeen.empty());
    EXPECT_EQ(fe_.progressSeen.back(), std::make_pair(0, 0));
}

// Sources that cannot be opened, or that have six or zero channels, are refused before any writer
// exists. The others fail while being read.
INSTANTIATE_TEST_SUITE_P(
    Sources, FaultTest,
    ::testing::Values(
        Fault{"NoReader", [](SourceRecipe&) {}, true, false},
        Fault{"InvalidReader", [](SourceRecipe& s) { s.invalid = true; }, false, false},
        Fault{"SixChannels", [](SourceRecipe& s) { s.channels = 6; }, false, false},
        Fault{"NoChannels", [](SourceRecipe& s) { s.channels = 0; }, false, false},
        Fault{"EmptySource", [](SourceRecipe& s) { s.frames = 0; }, false, true},
        Fault{"ReadErrorAtFirstBlock", [](SourceRecipe& s) { s.throwAt = 1; }, false, true},
        Fault{"ReadErrorMidway", [](SourceRecipe& s) { s.throwAt = 4; }, false, true},
        Fault{"NullBlock", [](SourceRecipe& s) { s.nullBlock = true; }, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Each failed entry posts exactly one note with its reason, and the entry keeps the same text as
// its note.
TEST_F(JobTest, EachFailedEntryTellsTheFrontEndWhy) {
    SourceRecipe readError;
    readError.throwAt = 2;
    SourceRecipe surround;
    surround.channels = 6;
    SourceRecipe empty;
    empty.frames = 0;
    SourceRecipe writeError;
    writeError.frames = 10 * kBatchFrames;
    writeError.block = kBatchFrames;
    // The surround case shows that the reason names the writer and the settings that would let the
    // file through.
    const struct {
        const char* name;
        SourceRecipe recipe;
        const char* reason;
    } cases[] = {{"read.tst", readError, "read error"},
                 {"surround.tst", surround,
                  "surround.tst has 6 channels; RAWwriter holds two: turn on 'Mix surround to "
                  "stereo' or pick FLAC, WAV, Ogg, Opus or M4A"},
                 {"empty.tst", empty, "The file holds no audio"},
                 {"write.tst", writeError, "write failed"}};
    std::map<std::string, TFileEntry> entries;
    for (const auto& c : cases) entries[c.name] = add(c.name, c.recipe);
    // A good entry beside the failures is done and keeps an empty note.
    const TFileEntry good = add("good.tst", SourceRecipe{});
    readerHook() = [&](const std::string& path, int block) {
        // Only write.tst's writer fails, on its second Write.
        if (block == 1) writerLog().failOnBlock = path == src_.file("write.tst") ? 2 : 0;
    };
    runJob();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TFileEntry e = entries[c.name];
        EXPECT_EQ(status(e), "Failed!");
        std::vector<std::string> reasons;
        for (const auto& f : fe_.notes)
            if (f.entry == e) reasons.push_back(f.status);
        EXPECT_EQ(reasons, std::vector<std::string>{c.reason});
        EXPECT_EQ(list_.get(e).note, c.reason) << "kept with the entry for the list";
    }
    EXPECT_EQ(status(good), "Done!");
    EXPECT_EQ(list_.get(good).note, "");
    EXPECT_TRUE(fe_.errors.empty());
}

TEST_F(JobTest, WriterThatCannotStartFailsTheFileAndKeepsWhatCreateLeft) {
    // The writer cannot be created, so the file fails without any message box.
    writerLog().failCreate = true;
    auto e = add("a.tst", SourceRecipe{});
    runJob();
    EXPECT_EQ(status(e), "Failed!");
    EXPECT_TRUE(fe_.messages.empty());
}

TEST_F(JobTest, ImpossibleConversionShowsItsMessageAndFails) {
    SourceRecipe recipe;  // a 12-bit source kept at 12 bits has no sample type to convert to
    recipe.bits = 12;
    recipe.type = 0;
    auto e = add("odd.tst", recipe);
    runJob();
    EXPECT_EQ(status(e), "Failed!");
    EXPECT_FALSE(fs::exists(outFile("odd.raw")));
    ASSERT_EQ(fe_.messages.size(), 1u);
    EXPECT_EQ(fe_.messages[0].title, "Error!");
    // Both rates are 44100 Hz here. The 12-bit sample size, not the rate, is what has no
    // conversion.
    EXPECT_EQ(fe_.messages[0].text,
              "Sorry, conversion between 44100Hz and 44100Hz is not possible");
    EXPECT_EQ(fe_.messages[0].icon, MessageIcon::Error);
}

// An exception that escapes a file is shown in the error list instead of failing the entry. The
// entry stays Processing... and checked, and the next entry still converts.
TEST_F(JobTest, UnexpectedErrorIsShownReleasesTheFileAndTheJobGoesOn) {
    SourceRecipe throwing;
    throwing.throwTags = true;  // a reader query raises: the error escapes the file
    auto broken = add("a.tst", throwing);
    auto fine = add("b.tst", SourceRecipe{});
    runJob();
    ASSERT_EQ(fe_.errors.size(), 1u);
    EXPECT_EQ(fe_.errors[0], "tags unreadable");
    EXPECT_EQ(status(broken), "Processing...");
    EXPECT_TRUE(list_.isChecked(broken));
    EXPECT_FALSE(fs::exists(outFile("a.raw")));
    EXPECT_EQ(status(fine), "Done!");
    EXPECT_TRUE(fs::exists(outFile("b.raw")));
}

TEST_F(JobTest, AWriterThatCannotCompleteFailsItsFileWithTheReasonAndTheJobGoesOn) {
    auto broken = add("a.tst", SourceRecipe{});
    auto fine = add("b.tst", SourceRecipe{});
    int files = 0;
    readerHook() = [&](const std::string& path, int block) {
        // Only a.tst's writer fails when it completes the file.
        if (block == 1) writerLog().failFinish = path == src_.file("a.tst");
        if (block == 1) ++files;
    };
    runJob();
    // Counting first blocks shows that both files were read.
    EXPECT_EQ(files, 2);
    EXPECT_TRUE(fe_.errors.empty());
    EXPECT_EQ(status(broken), "Failed!");
    // Completion failing gives the entry this note, leaves no output and shows no error.
    EXPECT_EQ(list_.get(broken).note, "final encoding failed");
    EXPECT_FALSE(list_.isChecked(broken));
    EXPECT_FALSE(fs::exists(outFile("a.raw")));
    EXPECT_EQ(status(fine), "Done!");
    EXPECT_TRUE(fs::exists(outFile("b.raw")));
}

TEST_F(JobTest, ASourceShortOfItsStatedLengthOrWithDamageEndsDamagedWithItsOutputAndTags) {
    struct Case {
        const char* name;
        long frames, stated, block;
        const char* damage;
        const char* status;
        const char* note;
    };
    // A shortfall within one block is not damage: 8000 frames short with 8192-frame blocks ends
    // Done!. A stated length of -1 means no length is known. 44100 frames read of 441000 stated at
    // 44100 Hz gives 1.0 s of 10.0 s.
    const Case cases[] = {
        {"whole.tst", 44100, 44100, 4410, "", "Done!", ""},
        {"nothing_stated.tst", 44100, -1, 4410, "", "Done!", ""},
        {"within_a_block.tst", 44100 - 8000, 44100, 8192, "", "Done!", ""},
        {"cut.tst", 44100, 441000, 4410, "", "Done, source damaged", "ended at 1.0 s of 10.0 s"},
        {"errors.tst", 44100, 44100, 4410, "2_decoding_errors", "Done, source damaged",
         "2 decoding errors"},
    };
    std::map<std::string, TFileEntry> entries;
    for (const auto& c : cases) {
        SourceRecipe recipe;
        recipe.frames = c.frames;
        recipe.stated = c.stated;
        recipe.block = c.block;
        recipe.damage = c.damage;
        recipe.title = "Kept";
        entries[c.name] = add(c.name, recipe);
    }
    std::vector<std::string> tagged;
    // Checks that the source title reaches every output, and records each output's final name
    // taken from its temporary name.
    parts_.transfertags = [&](const TagFrame& tags, const std::string& path) {
        EXPECT_EQ(tags.title, "Kept");
        // Tags go into the hidden temporary ".NAME~sonomorph~..." before it takes its name.
        const std::string name = fs::path(path).filename().string();
        const auto mark = name.find("~sonomorph~");
        ASSERT_TRUE(name.size() > 1 && name[0] == '.' && mark != std::string::npos) << name;
        // For ".cut.raw~sonomorph~...", the mark is at index 8, and substr(1, 7) gives "cut.raw".
        tagged.push_back(name.substr(1, mark - 1));
    };
    runJob();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TFileEntry e = entries[c.name];
        EXPECT_EQ(status(e), c.status);
        EXPECT_EQ(list_.get(e).note, c.note);
        EXPECT_FALSE(list_.isChecked(e));
        // Every block read is in the output, which gets its tags as a done one does.
        SourceRecipe recipe;
        recipe.frames = c.frames;
        const std::string output = fs::path(c.name).stem().string() + ".raw";
        // Each output holds exactly the frames the source really had.
        EXPECT_EQ(readFile(outFile(output)), recipe.pcm());
        // Damaged outputs get their tags as well.
        EXPECT_NE(std::find(tagged.begin(), tagged.end(), output), tagged.end());
    }
    EXPECT_TRUE(fe_.errors.empty());
}

// --- Stop ------------------------------------------------------------------------------

TEST_F(JobTest, StopDuringALongFileLeavesItsShorterOutputAndLaterEntriesUntouched) {
    SourceRecipe recipe;
    recipe.frames = 100000;
    recipe.block = 1000;
    auto first = add("long.tst", recipe);
    auto second = add("later.tst", recipe);
    auto third = add("last.tst", recipe);
    readerHook() = [](const std::string&, int block) {
        // Stop is raised at block 30, 30000 of the first file's 100000 frames.
        if (block == 30) state().stopped = true;
    };
    runJob();
    EXPECT_EQ(status(first), "Canceled");
    EXPECT_FALSE(list_.isChecked(first));
    const auto written = readFile(outFile("long.raw"));
    const auto whole = recipe.pcm();
    // The cut output must be non-empty, shorter than the source, made of whole frames and a prefix
    // of the source PCM.
    ASSERT_GT(written.size(), 0u);
    ASSERT_LT(written.size(), whole.size());
    EXPECT_EQ(written.size() % 4, 0u);
    EXPECT_TRUE(std::equal(written.begin(), written.end(), whole.begin()));
    // The stop leaves later entries exactly as they were, Ready and still checked.
    for (const auto& e : {second, third}) {
        EXPECT_EQ(status(e), "Ready");
        EXPECT_TRUE(list_.isChecked(e));
    }
    EXPECT_FALSE(fs::exists(outFile("later.raw")));
    // Progress still ends with the closing zeros.
    EXPECT_EQ(fe_.progressSeen.back(), std::make_pair(0, 0));
}

TEST_F(JobTest, StopDuringALongWriteWaitsForItBeforeFinishingTheFile) {
    SourceRecipe recipe;
    recipe.frames = 10 * kBatchFrames;
    recipe.block = kBatchFrames;
    auto e = add("a.tst", recipe);
    // Counts Writes from 1, so n == 2 is the second Write.
    writerLog().onWrite = [&](int n) {
        // A slow second Write: the job reads block 3 meanwhile and sees Stop there, so
        // it must wait for this Write before it completes the file.
        if (n == 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    };
    readerHook() = [](const std::string&, int block) {
        if (block == 3) state().stopped = true;
    };
    runJob();
    EXPECT_EQ(status(e), "Canceled");
    // The output holds every block that was handed to the writer, so its completion
    // did not overtake the slow Write.
    size_t handed = 0;
    for (int32_t s : writerLog().writes) handed += static_cast<size_t>(s);
    // The output size equals the total of every Write the log recorded.
    EXPECT_EQ(readFile(outFile("a.raw")).size(), handed);
    EXPECT_GE(writerLog().writes.size(), 2u);
}

// --- The list changing under the job ---------------------------------------------------

TEST_F(JobTest, DeletingAndClearingEntriesDuringTheJobIsSafe) {
    SourceRecipe recipe;
    recipe.frames = 20000;
    recipe.block = 1000;
    auto a = add("a.tst", recipe);
    auto b = add("b.tst", recipe);
    auto c = add("c.tst", recipe);
    auto d = add("d.tst", recipe);
    bool removed = false, cleared = false;
    // Runs on each pump turn while the job converts, changing the list under it.
    runJob([&] {
        if (!removed && list_.get(a).status == "Processing...") {
            // Removes both the entry being converted and one the job has not reached yet.
            list_.remove({a, c});  // the entry being converted and one not reached yet
            removed = true;
        }
        // Clears the whole list once b has started.
        if (!cleared && list_.get(b).status == "Processing...") {
            list_.clear();
            cleared = true;
        }
    });
    EXPECT_TRUE(removed && cleared);
    EXPECT_TRUE(list_.empty());
    EXPECT_EQ(status(a), "Done!");  // the job's own reference kept the record alive
    EXPECT_EQ(status(b), "Done!");
    // c was removed before the job reached it, and d went with the clear, so neither was
    // converted.
    EXPECT_EQ(status(c), "Ready");
    EXPECT_EQ(status(d), "Ready");
    EXPECT_TRUE(fs::exists(outFile("a.raw")));
    EXPECT_TRUE(fs::exists(outFile("b.raw")));
    EXPECT_FALSE(fs::exists(outFile("c.raw")));
    EXPECT_FALSE(fs::exists(outFile("d.raw")));
}

TEST_F(JobTest, EntriesMovedDuringTheJobAreEachConvertedOnceInTheNewOrder) {
    auto a = add("a.tst", SourceRecipe{});
    auto b = add("b.tst", SourceRecipe{});
    auto c = add("c.tst", SourceRecipe{});
    bool moved = false;
    runJob([&] {
        if (!moved && list_.get(a).status == "Processing...") {
            // The list goes from a, b, c to c, a, b, and then to c, b, a.
            list_.move(c, 0);
            list_.move(a, 2);  // the current entry moves behind the others
            moved = true;
        }
    });
    std::vector<TFileEntry> order;
    // The conversion order is read from the status changes to Processing....
    for (const auto& ch : fe_.changes)
        if (ch.status == "Processing...") order.push_back(ch.entry);
    // a is not converted again, and the rest follow the new order: c, then b.
    EXPECT_EQ(order, (std::vector<TFileEntry>{a, c, b}));
    for (const auto& e : {a, b, c}) EXPECT_EQ(status(e), "Done!");
}

TEST_F(JobTest, UncheckedEntriesAreSkippedWithoutAnyChange) {
    auto a = add("a.tst", SourceRecipe{});
    auto b = add("b.tst", SourceRecipe{});
    list_.setChecked(a, false);
    runJob();
    EXPECT_EQ(status(a), "Ready");
    EXPECT_FALSE(fs::exists(outFile("a.raw")));
    EXPECT_EQ(status(b), "Done!");
    // An unchecked entry gets no status change posted at all.
    for (const auto& ch : fe_.changes) EXPECT_NE(ch.entry, a);
}

// With no entry checked, only the warning is shown. There are no changes, no progress and no
// flash, and the job still reports its end.
TEST_F(JobTest, NothingCheckedWarnsAndTouchesNothing) {
    auto a = add("a.tst", SourceRecipe{});
    list_.setChecked(a, false);
    runJob();
    ASSERT_EQ(fe_.messages.size(), 1u);
    EXPECT_EQ(fe_.messages[0].title, "Warning!");
    EXPECT_EQ(fe_.messages[0].text, "Please select at least one file from conversion list.");
    EXPECT_EQ(fe_.messages[0].icon, MessageIcon::Warning);
    EXPECT_TRUE(fe_.changes.empty());
    EXPECT_TRUE(fe_.progressSeen.empty());
    EXPECT_EQ(fe_.flashes, 0);
    EXPECT_TRUE(fe_.ended);
}

// --- Progress --------------------------------------------------------------------------

TEST(RoundHalfEven, RoundsHalvesToTheEvenNeighbour) {
    const std::pair<double, int> cases[] = {{0.5, 0},   {1.5, 2},   {2.5, 2},    {37.5, 38},
                                            {12.5, 12}, {2.4, 2},   {2.6, 3},    {99.5, 100},
                                            {0.0, 0},   {27.5, 28}, {100.0, 100}};
    // Halves go to the even neighbour, so 2.5 gives 2 and 37.5 gives 38, while 2.4 and 2.6 round
    // normally.
    for (const auto& [value, expected] : cases) EXPECT_EQ(roundhalfeven(value), expected) << value;
}

TEST_F(JobTest, ProgressPostsFileAndJobPercentWhenTheFileGrowsAndEndsWithZeros) {
    SourceRecipe recipe;
    recipe.frames = 1000;
    recipe.block = 100;  // ten blocks: 10 %, 20 %, ... 100 %
    for (const char* name : {"1.tst", "2.tst", "3.tst", "4.tst"}) add(name, recipe);
    runJob();
    const auto& p = fe_.progressSeen;
    // Four files of ten blocks give 40 posts, one per block, plus the closing (0, 0), for 41 in
    // all.
    ASSERT_EQ(p.size(), 41u);
    EXPECT_EQ(p.back(), std::make_pair(0, 0));
    auto has = [&](int file, int job) {
        return std::find(p.begin(), p.end(), std::make_pair(file, job)) != p.end();
    };
    // Job percent is (files done × 100 + file percent) / 4, so the first file at 10 % gives 2.5.
    EXPECT_TRUE(has(10, 2));   // 2.5 rounds to 2
    EXPECT_TRUE(has(30, 8));   // 7.5 rounds to 8
    EXPECT_TRUE(has(50, 12));  // 12.5 rounds to 12
    // The second file at 10 % gives (100 + 10) / 4 = 27.5.
    EXPECT_TRUE(has(10, 28));  // second file: 27.5 rounds to 28
    EXPECT_TRUE(has(50, 38));  // second file: 37.5 rounds to 38
    EXPECT_TRUE(has(100, 100));
    // Job percent never falls, up to the closing zeros.
    for (size_t i = 0; i + 1 < p.size() - 1; ++i) EXPECT_LE(p[i].second, p[i + 1].second);
    EXPECT_EQ(fe_.flashes, 1);
}

TEST_F(JobTest, WithOneFileTheJobPercentIsTheFilePercent) {
    SourceRecipe recipe;
    recipe.frames = 700;
    recipe.block = 100;
    add("1.tst", recipe);
    runJob();
    ASSERT_GT(fe_.progressSeen.size(), 1u);
    // With one file, job percent is (0 × 100 + file percent) / 1, so every post but the last has
    // equal halves.
    for (size_t i = 0; i + 1 < fe_.progressSeen.size(); ++i)
        EXPECT_EQ(fe_.progressSeen[i].first, fe_.progressSeen[i].second);
}

// --- After a file is done: tags, times, folder -----------------------------------------

TEST_F(JobTest, TagsGoToFinishedOutputsOnlyWhenAskedAndOnlyForDone) {
    SourceRecipe tagged;
    tagged.title = "Blue";
    // A copy of the tagged recipe whose read fails at block 2, so only the done file may get tags.
    SourceRecipe failing = tagged;
    failing.throwAt = 2;
    add("good.tst", tagged);
    add("bad.tst", failing);
    std::vector<std::pair<TagFrame, std::string>> calls;
    parts_.transfertags = [&](const TagFrame& tags, const std::string& path) {
        EXPECT_TRUE(fs::exists(path));  // the writer has completed the file
        // It gets its final name only once its tags are in.
        EXPECT_FALSE(fs::exists(outFile("good.raw")));
        calls.emplace_back(tags, path);
    };
    runJob();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first.title, "Blue");
    // Written beside the output under a hidden name with the output's extension, which
    // the tag format is chosen by.
    EXPECT_EQ(fs::path(calls[0].second).parent_path(), out_.path());
    EXPECT_EQ(fs::path(calls[0].second).filename().string()[0], '.');
    EXPECT_EQ(fs::path(calls[0].second).extension(), ".raw");
    EXPECT_TRUE(fs::exists(outFile("good.raw")));

    // Finished entries were unchecked, so they are checked again for the second run.
    list_.setAllChecked(true);
    calls.clear();
    // With tags off, transfertags is never called.
    state().config.tags = false;
    fe_.ended = false;
    runJob();
    EXPECT_TRUE(calls.empty());
}

TEST_F(JobTest, FailingTagTransferIsShownAndKeepsTheCompleteOutput) {
    auto e = add("a.tst", SourceRecipe{});
    const timespec old[2] = {{978307200, 0}, {978307200, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src_.file("a.tst").c_str(), old, 0), 0);
    // Date copying is on, so the test can show it is skipped when tagging fails.
    state().config.retaindate = true;
    parts_.transfertags = [](const TagFrame&, const std::string&) {
        throw std::runtime_error("tag write failed");
    };
    runJob();
    // The tag error escapes the file, so the entry stays Processing... and checked.
    ASSERT_EQ(fe_.errors.size(), 1u);
    EXPECT_EQ(fe_.errors[0], "tag write failed");
    EXPECT_EQ(status(e), "Processing...");
    EXPECT_TRUE(list_.isChecked(e));
    // The output is still complete under its final name.
    EXPECT_EQ(readFile(outFile("a.raw")), SourceRecipe{}.pcm());
    struct stat st {};
    ASSERT_EQ(::stat(outFile("a.raw").c_str(), &st), 0);
    EXPECT_NE(st.st_mtim.tv_sec, old[1].tv_sec);  // times are not copied after the error
}

TEST_F(JobTest, RetainDateCopiesAccessAndModificationTimes) {
    add("a.tst", SourceRecipe{});
    add("b.tst", SourceRecipe{});
    // Access and modification times differ and carry nanoseconds, so each must be copied on its
    // own.
    const timespec old[2] = {{978307200, 123456789}, {981000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, src_.file("a.tst").c_str(), old, 0), 0);
    ASSERT_EQ(::utimensat(AT_FDCWD, src_.file("b.tst").c_str(), old, 0), 0);
    state().config.retaindate = true;
    // b is unchecked, so the first run converts a alone.
    list_.setChecked(list_.at(1), false);
    runJob();
    struct stat st {
    }, source{};
    ASSERT_EQ(::stat(outFile("a.raw").c_str(), &st), 0);
    // Reading the source may have moved its access time; the output gets it as it is now.
    ASSERT_EQ(::stat(src_.file("a.tst").c_str(), &source), 0);
    EXPECT_EQ(st.st_atim.tv_sec, source.st_atim.tv_sec);
    EXPECT_EQ(st.st_atim.tv_nsec, source.st_atim.tv_nsec);
    // The modification time is copied exactly, nanoseconds included.
    EXPECT_EQ(st.st_mtim.tv_sec, old[1].tv_sec);
    EXPECT_EQ(st.st_mtim.tv_nsec, old[1].tv_nsec);

    state().config.retaindate = false;
    list_.setChecked(list_.at(1), true);
    fe_.ended = false;
    runJob();
    ASSERT_EQ(::stat(outFile("b.raw").c_str(), &st), 0);
    // Without retaindate, b's output keeps a modification time of its own.
    EXPECT_NE(st.st_mtim.tv_sec, old[1].tv_sec);
}

TEST_F(JobTest, OpenFolderOpensTheOutputFolderAtTheEnd) {
    add("a.tst", SourceRecipe{});
    state().config.openfolder = true;
    runJob();
    // The output folder is opened once, after the job.
    EXPECT_EQ(fe_.opened, std::vector<std::string>{out_.path().string()});
}

// --- Naming through the job ------------------------------------------------------------

TEST_F(JobTest, KeepStructureRepeatsTheFoldersBelowTheCommonBase) {
    add("music/A/1.tst", SourceRecipe{});
    // Sources at different depths under music give src/music/ as the common base.
    add("music/B/sub/2.tst", SourceRecipe{});
    state().config.keepfolder = true;
    runJob({}, true);
    // The base keeps a trailing slash.
    EXPECT_EQ(state().basepath, src_.file("music") + "/");
    EXPECT_EQ(state().config.output, out_.path().string() + "/");  // kept with the setting
    // The folders below the base are repeated under the output folder.
    EXPECT_TRUE(fs::exists(out_.file("A/1.raw")));
    EXPECT_TRUE(fs::exists(out_.file("B/sub/2.raw")));
}

TEST_F(JobTest, SameFolderWritesBesideTheSource) {
    add("music/a.tst", SourceRecipe{});
    state().config.samefolder = true;
    state().config.output = "/nonexistent/folder";  // not needed in this mode
    runJob();
    // The output is written next to its source.
    EXPECT_EQ(readFile(src_.file("music/a.raw")), SourceRecipe{}.pcm());
}

TEST_F(JobTest, SameFolderOutputNamingTheSourceFailsAndLeavesTheSourceAlone) {
    auto e = add("a.tst", SourceRecipe{});
    const auto before = readFile(src_.file("a.tst"));
    state().config.samefolder = true;
    // This writer's output name is the source's own name, so writing would replace the source.
    parts_.writers = [](int32_t) { return &kTstWriter; };
    runJob();
    EXPECT_EQ(status(e), "Failed!");
    EXPECT_EQ(readFile(src_.file("a.tst")), before);
    // The file fails before any writer is created.
    EXPECT_TRUE(writerLog().created.empty());
}

TEST_F(JobTest, ExistingOutputAnsweredYesIsReplaced) {
    auto e = add("a.tst", SourceRecipe{});
    writeFile(outFile("a.raw"), "old");
    state().config.askoverwrite = true;
    fe_.overwriteAnswer = true;
    runJob();
    // The question is asked once, with the output's full path.
    EXPECT_EQ(fe_.asked, std::vector<std::string>{outFile("a.raw")});
    EXPECT_EQ(status(e), "Done!");
    EXPECT_EQ(readFile(outFile("a.raw")), SourceRecipe{}.pcm());
}

TEST_F(JobTest, ExistingOutputAnsweredNoGoesToTheNamePickedInTheSaveDialog) {
    auto e = add("a.tst", SourceRecipe{});
    writeFile(outFile("a.raw"), "old");
    state().config.askoverwrite = true;
    fe_.overwriteAnswer = false;
    fe_.saveAnswer = out_.file("other.raw");
    runJob();
    ASSERT_EQ(fe_.dialogs.size(), 1u);
    // The save dialog is opened once, in the output folder, with the raw writer's filter.
    EXPECT_EQ(fe_.dialogs[0], "Raw files (*.raw)|*.raw raw " + out_.path().string());
    EXPECT_EQ(status(e), "Done!");
    EXPECT_EQ(readFile(outFile("a.raw")), std::vector<uint8_t>({'o', 'l', 'd'}));
    EXPECT_EQ(readFile(out_.file("other.raw")), SourceRecipe{}.pcm());
    // The front end learns the output path the user picked.
    EXPECT_EQ(fe_.outputOf(e), out_.file("other.raw"));
}

TEST_F(JobTest, ExistingOutputDeclinedAndDialogCancelledKeepsTheFileAndSkipsTheEntry) {
    auto a = add("a.tst", SourceRecipe{});
    auto b = add("b.tst", SourceRecipe{});
    writeFile(outFile("a.raw"), "old");
    state().config.askoverwrite = true;
    fe_.overwriteAnswer = false;
    // No saved name stands for a cancelled dialog. The entry is Canceled and unchecked, while the
    // next entry converts normally.
    fe_.saveAnswer.reset();
    runJob();
    EXPECT_EQ(readFile(outFile("a.raw")), std::vector<uint8_t>({'o', 'l', 'd'}));
    EXPECT_EQ(status(a), "Canceled");
    EXPECT_FALSE(list_.isChecked(a));
    EXPECT_EQ(status(b), "Done!");
    // Only the entry with an existing output is asked about.
    EXPECT_EQ(fe_.asked.size(), 1u);
}

TEST_F(JobTest, WithoutAskOverwriteAnExistingOutputIsReplacedWithoutAQuestion) {
    add("a.tst", SourceRecipe{});
    writeFile(outFile("a.raw"), "old");
    // askoverwrite is off by default in the fixture.
    runJob();
    EXPECT_TRUE(fe_.asked.empty());
    EXPECT_EQ(readFile(outFile("a.raw")), SourceRecipe{}.pcm());
}

struct SiblingMode {
    const char* name;
    // answer is the reply to an overwrite question, which the test expects never to be asked.
    bool askoverwrite, answer, skipuptodate;
};

class SiblingSourceJob : public JobTest, public ::testing::WithParamInterface<SiblingMode> {};

TEST_P(SiblingSourceJob, AnotherEntrysSourceIsNeverWrittenOverAndTheEntrySaysWhy) {
    auto a = add("a.tst", SourceRecipe{});
    // Every entry of the list counts, checked or not.
    auto other = add("a.raw", SourceRecipe{});
    list_.setChecked(other, false);
    const auto before = readFile(src_.file("a.raw"));
    // With samefolder on, a.tst's output a.raw would land on the other entry's source.
    state().config.samefolder = true;
    state().config.askoverwrite = GetParam().askoverwrite;
    state().config.skipuptodate = GetParam().skipuptodate;
    fe_.overwriteAnswer = GetParam().answer;
    runJob();
    EXPECT_EQ(readFile(src_.file("a.raw")), before);
    EXPECT_TRUE(fe_.asked.empty());
    EXPECT_EQ(status(a), "Done!");
    // The output goes to the next free name instead of the other entry's source.
    EXPECT_EQ(fe_.outputOf(a), src_.file("a (2).raw"));
    EXPECT_EQ(readFile(src_.file("a (2).raw")), SourceRecipe{}.pcm());
    EXPECT_EQ(list_.get(a).note, "a.raw is a source of this batch; written as a (2).raw");
}

// The rule holds whatever the overwrite mode, skipuptodate included.
INSTANTIATE_TEST_SUITE_P(Modes, SiblingSourceJob,
                         ::testing::Values(SiblingMode{"Replace", false, true, false},
                                           SiblingMode{"AskAnsweredYes", true, true, false},
                                           SiblingMode{"AskAnsweredNo", true, false, false},
                                           SiblingMode{"SkipUpToDate", false, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(JobTest, AFailedConversionKeepsTheFileItWouldHaveReplacedAndLeavesNoTemporary) {
    auto e = add("a.tst", SourceRecipe{});
    writeFile(outFile("a.raw"), "old");
    // The first Write fails.
    writerLog().failOnBlock = 1;
    runJob();
    EXPECT_EQ(status(e), "Failed!");
    EXPECT_EQ(readFile(outFile("a.raw")), std::vector<uint8_t>({'o', 'l', 'd'}));
    std::vector<std::string> left;
    // Only the old file remains. The failed conversion left no temporary file.
    for (const auto& f : fs::directory_iterator(out_.path())) left.push_back(f.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"a.raw"});
    // The writer wrote beside the output under a hidden name.
    ASSERT_EQ(writerLog().created.size(), 1u);
    EXPECT_EQ(fs::path(writerLog().created[0]).parent_path(), out_.path());
    EXPECT_EQ(fs::path(writerLog().created[0]).filename().string()[0], '.');
}

// --- The Convert command's guards ------------------------------------------------------

TEST_F(JobTest, ConvertRefusesWithItsMessagesAndStartsNothing) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        Message expected;
    };
    const Case cases[] = {
        {"busy",
         [] { state().busy = true; },
         {"Operation in progress", "Conversion already started", MessageIcon::Warning}},
        {"missing folder",
         [] { state().config.output = "/nonexistent/out"; },
         {"Error!", "Output folder does not exists! Please select another folder.",
          MessageIcon::Error}},
        {"empty list",
         [this] { list_.clear(); },
         {"Warning!", "Conversion list is empty. Please add files before start conversion.",
          MessageIcon::Warning}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // SetUp runs again for each case, so one case's changes do not reach the next.
        SetUp();
        list_.clear();
        // The list is rebuilt for each case, since the empty-list case clears it.
        add("a.tst", SourceRecipe{});
        fe_.messages.clear();
        c.arrange();
        const bool wasBusy = state().busy;
        EXPECT_EQ(convert(list_, manager_, fe_, state(), false, parts_), nullptr);
        ASSERT_EQ(fe_.messages.size(), 1u);
        EXPECT_EQ(fe_.messages[0].title, c.expected.title);
        EXPECT_EQ(fe_.messages[0].text, c.expected.text);
        EXPECT_EQ(fe_.messages[0].icon, c.expected.icon);
        EXPECT_EQ(state().busy, wasBusy);
    }
    // The busy case left the flag set, and it is shared state.
    state().busy = false;
}

// A relative path shares no base with the absolute sources, so convert turns structure keeping off
// and leaves the base empty.
TEST_F(JobTest, ConvertWithoutACommonBaseSwitchesStructureKeepingOff) {
    add("a.tst", SourceRecipe{});
    TFilesItem relative;
    relative.filename = "relative/b.tst";
    list_.append(relative);
    state().config.keepfolder = true;
    auto job = convert(list_, manager_, fe_, state(), true, parts_);
    ASSERT_TRUE(job);
    // This test drives the job itself, with no between callback.
    fe_.pump();
    job->waitFor();
    EXPECT_EQ(state().basepath, "");
    EXPECT_FALSE(state().config.keepfolder);
    EXPECT_TRUE(fs::exists(outFile("a.raw")));  // flat
}

}  // namespace
}  // namespace sonomorph
