/*
 * Tests how file names map to reader classes and how TDecManager builds decoders and source
 * descriptions from them. Fixtures either register the real classes or swap in stub classes
 * through setClassesForTesting. Each stub row gives a class name, pattern text, filter entry,
 * claimed extensions, a factory and, optionally, a last-resort factory and a header description.
 * The stub functions bump file-wide counters that are reset before each check, so assertions can
 * count exactly which functions a single openDecoder or describeSource call reached. Stub outcomes
 * depend only on the extension and on whether the path contains "clean".
 */
#include "formats/reader_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

namespace sonomorph {
namespace {

// Only the last path component is searched, so a dot in a folder name yields nothing. The
// extension keeps its dot and is lower-cased, and a name starting with a dot counts as all
// extension.
TEST(Extension, TakesTextFromLastDotOfTheFileNameLowerCased) {
    EXPECT_EQ(fileExtension("/music/Song.MP3"), ".mp3");
    EXPECT_EQ(fileExtension("/music/a.b/track"), "");
    EXPECT_EQ(fileExtension("song.mp3.bak"), ".bak");
    EXPECT_EQ(fileExtension("song"), "");
    EXPECT_EQ(fileExtension("/x/.hidden"), ".hidden");
    EXPECT_EQ(fileExtension("Ä.FLAC"), ".flac");
}

// Float exists only at 32 bits; a float flag on another width must not make a float type.
TEST(SampleType, FollowsTheWidthAndOnlyThirtyTwoBitFloat) {
    // Each of 8, 16, 24 and 32 bits has its integer type. The float flag is honoured only at 32
    // bits, so 16 bits with the flag stays S16. Any other width, 64-bit float and 0 included,
    // gives none.
    const struct {
        int32_t bits;
        bool isFloat;
        int32_t type;
    } cases[] = {
        {8, false, kSampleU8},    {16, false, kSampleS16},  {24, false, kSampleS24},
        {32, false, kSampleS32},  {32, true, kSampleFloat}, {16, true, kSampleS16},
        {12, false, kSampleNone}, {20, false, kSampleNone}, {64, true, kSampleNone},
        {0, false, kSampleNone},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sampleTypeOf(c.bits, c.isFloat), c.type) << c.bits << (c.isFloat ? " float" : "");
}

// What registerReaders must produce for one class: its name, the pattern text getExtensions
// returns, the filter entry, and the extensions it claims, in order.
struct ClassFacts {
    std::string className;
    std::string extensions;
    std::string filterEntry;
    std::vector<std::string> claimed;
};

// Rows follow the registration order, which the filter tests rely on. The texts are compared
// character for character. The claimed list is separate from the pattern text, so TSNDReader
// claims ".aiff" although its patterns hold "*.aif" twice and "*iff".
const std::vector<ClassFacts> kRegistration = {
    {"TWMAReader", "*.wma", "Windows Media Audio Files (*.wma)|*.wma", {".wma"}},
    {"TAPEReader", "*.ape", "Monkey's Audio Files (*.ape)|*.ape", {".ape"}},
    {"TWAVReader", "*.wav", "WAV Files (*.wav)|*.wav", {".wav"}},
    {"TVQFReader", "*.vqf", "NTT TwinVQ Files (*.vqf)|*.vqf", {".vqf"}},
    {"TSNDReader",
     "*.aif;*.aif;*.au;*.snd;*iff;*.svx;*.voc;*.pvf;*.gsm;*.caf;*.paf;*.fap",
     "AIFF Audio Files (*.aiff,*.aif)|*.aiff;*.aif|SUN Audio Files (*.au,*.snd)|*.au;*.snd|"
     "Commodore Amiga (*.iff,*.svx)|*.iff;*.svx|Creative VOC (*.voc)|*.voc|"
     "Portable Voice Format (*.pvf)|*.pvf|GSM Audio Codec (*.gsm)|*.gsm|Apple CAF (*.caf)|*.caf|"
     "Ensoniq PARIS Audio (*.paf,*.fap)|*.paf;*.fap",
     {".aif", ".aiff", ".au", ".snd", ".iff", ".svx", ".voc", ".pvf", ".gsm", ".caf", ".paf",
      ".fap"}},
    {"TOGGReader", "*.ogg", "Ogg Vorbis Files (*.ogg)|*.ogg", {".ogg"}},
    {"TMPCReader",
     "*.mpc;*.mpp;*.mp+",
     "Musepack Files (*.mpc,*.mpp,*.mp+)|*.mpc;*.mpp;*.mp+;",
     {".mpc", ".mpp", ".mp+"}},
    {"TMP4Reader", "*.mp4;*.m4a", "MPEG4 AAC (*.mp4,*.m4a)|*.mp4;*m4a", {".mp4", ".m4a"}},
    {"TMP3Reader", "*.mp3", "MP3 Files (*.mp3)|*.mp3", {".mp3"}},
    {"TCDA2Reader", "*.cda", "Audio CD Tracks (*.cda)|*.cda", {".cda"}},
    {"TFLACReader", "*.flac", "FLAC Files (*.flac)|*.flac", {".flac"}},
    {"TWVReader", "*.wv", "WavPack Files (*.wv)|*.wv", {".wv"}},
    {"TSPXReader", "*.spx", "Speex Files (*.spx)|*.spx", {".spx"}},
    {"TADXReader", "*.adx", "Dreamcast ADX Files (*.adx)|*.adx", {".adx"}},
    {"TTTAReader", "*.tta", "TrueAudio Files (*.tta)|*.tta", {".tta"}},
    {"TOFRReader", "*.ofr", "OptimFrog Files (*.ofr)|*.ofr", {".ofr"}},
    {"TOpusReader", "*.opus", "Opus Files (*.opus)|*.opus", {".opus"}},
    {"TAACReader", "*.aac", "Advanced Audio Coding (*.aac)|*.aac", {".aac"}},
    {"TFallbackReader",
     "*.ac3;*.eac3;*.dts;*.dtshd;*.dsf;*.dff;*.tak;*.shn;*.mka;*.oga;*.m4b;*.w64",
     "Other Audio Files (*.ac3,*.eac3,*.dts,*.dtshd,*.dsf,*.dff,*.tak,*.shn,*.mka,*.oga,*.m4b,"
     "*.w64)|*.ac3;*.eac3;*.dts;*.dtshd;*.dsf;*.dff;*.tak;*.shn;*.mka;*.oga;*.m4b;*.w64",
     {".ac3", ".eac3", ".dts", ".dtshd", ".dsf", ".dff", ".tak", ".shn", ".mka", ".oga", ".m4b",
      ".w64"}},
};

class RegisteredManager : public ::testing::Test {
  protected:
    void SetUp() override { manager_.registerReaders(); }
    TDecManager manager_;
};

TEST_F(RegisteredManager, HoldsEveryReaderClassInOrderWithItsTexts) {
    const auto& classes = manager_.classes();
    ASSERT_EQ(classes.size(), kRegistration.size());
    for (size_t i = 0; i < classes.size(); ++i) {
        SCOPED_TRACE(kRegistration[i].className);
        EXPECT_EQ(classes[i].className, kRegistration[i].className);
        EXPECT_EQ(classes[i].getExtensions(), kRegistration[i].extensions);
        EXPECT_EQ(classes[i].getFilterEntry(), kRegistration[i].filterEntry);
        // claimed is copied into a vector, so the comparison also fixes the order of the
        // extensions.
        EXPECT_EQ(std::vector<std::string>(classes[i].claimed.begin(), classes[i].claimed.end()),
                  kRegistration[i].claimed);
    }
}

struct ReadCase {
    std::string fileName;
    std::string reader;  // the one class that accepts the name; empty for none
};

class CanRead : public RegisteredManager, public ::testing::WithParamInterface<ReadCase> {};

// Every registered class is asked directly, which catches two classes claiming one name.
// isSupported must agree with the classes: it is true exactly when one class accepts.
TEST_P(CanRead, AtMostTheOneClassOfTheExtensionAcceptsAName) {
    std::vector<std::string> accepting;
    for (const auto& cls : manager_.classes())
        if (cls.canRead(GetParam().fileName)) accepting.emplace_back(cls.className);
    if (GetParam().reader.empty()) {
        EXPECT_THAT(accepting, ::testing::IsEmpty());
        EXPECT_FALSE(manager_.isSupported(GetParam().fileName));
    } else {
        EXPECT_THAT(accepting, ::testing::ElementsAre(GetParam().reader));
        EXPECT_TRUE(manager_.isSupported(GetParam().fileName));
    }
}

// Matching ignores ASCII case but needs the whole extension. ".fla" is no prefix match, and a
// trailing space or a later ".bak" stops a match. Only the file name's dot counts, so
// "/m.wav/x.ogg" goes to the Ogg reader. No reader claims the playlist extensions, although the
// filter offers them.
INSTANTIATE_TEST_SUITE_P(
    Manager, CanRead,
    ::testing::Values(ReadCase{"/m/Song.MP3", "TMP3Reader"}, ReadCase{"a.FLAC", "TFLACReader"},
                      ReadCase{"b.Flac", "TFLACReader"}, ReadCase{"c.flac", "TFLACReader"},
                      ReadCase{"c.fla", ""}, ReadCase{"/m/a.b/track", ""},
                      ReadCase{"song.mp3.bak", ""}, ReadCase{"song", ""}, ReadCase{"song.", ""},
                      ReadCase{"/m.wav/x.ogg", "TOGGReader"}, ReadCase{"x.AIFF", "TSNDReader"},
                      ReadCase{"x.aif", "TSNDReader"}, ReadCase{"x.Fap", "TSNDReader"},
                      ReadCase{"x.mp+", "TMPCReader"}, ReadCase{"x.m4a", "TMP4Reader"},
                      ReadCase{"x.MP4", "TMP4Reader"}, ReadCase{"x.aac", "TAACReader"},
                      ReadCase{"x.opus", "TOpusReader"}, ReadCase{"x.cda", "TCDA2Reader"},
                      ReadCase{"x.AC3", "TFallbackReader"}, ReadCase{"x.dsf", "TFallbackReader"},
                      ReadCase{"x.Mka", "TFallbackReader"}, ReadCase{"x.oga", "TFallbackReader"},
                      ReadCase{"x.m3u8", ""}, ReadCase{"x.ffconcat", ""}, ReadCase{"list.m3u", ""},
                      ReadCase{"list.pls", ""}, ReadCase{"x.mp3 ", ""}, ReadCase{"x.ÄAC", ""}));

// Test classes: one whose construction fails the way a missing library does, one that
// fails with any other error, one that builds, and a count of constructions.
int constructions = 0;

// A decoder that is valid from construction and stores the file name as its format name, so a test
// can see which name reached the factory. readBlock and getProgress return fixed values and read
// nothing.
class StubReader : public TBasicDecoder {
  public:
    explicit StubReader(std::string name) {
        formatName_ = std::move(name);
        valid_ = true;
    }
    int32_t readBlock(const uint8_t*&, int32_t&) override { return 1; }
    int32_t getProgress() override { return 100; }
};

// Counts the attempt, then throws the ReaderError a failed library load would raise.
std::unique_ptr<TDecoder> failingWithReaderError(const std::string&) {
    ++constructions;
    throw ReaderError("cannot load the decoding library");
}
// Throws a plain int, an exception of no library type.
std::unique_ptr<TDecoder> failingWithAnything(const std::string&) {
    ++constructions;
    throw 42;
}
std::unique_ptr<TDecoder> building(const std::string& fileName) {
    ++constructions;
    return std::make_unique<StubReader>(fileName);
}

class TestClasses : public ::testing::Test {
  protected:
    // Resets the shared counter and installs three stub classes. TCReader claims two extensions,
    // to check that either one reaches its factory.
    void SetUp() override {
        constructions = 0;
        manager_.setClassesForTesting({
            {"TAReader", "*.a", "A Files (*.a)|*.a", {".a"}, &failingWithReaderError},
            {"TBReader", "*.b", "B Files (*.b)|*.b", {".b"}, &failingWithAnything},
            {"TCReader", "*.c;*.cc", "C Files|*.c;*.cc", {".c", ".cc"}, &building},
        });
    }
    TDecManager manager_;
};

TEST_F(TestClasses, OpenDecoderAbsorbsAFailedConstructionAndBuildsOnlyTheClaimingClass) {
    // Both throwing factories run once each, and their exceptions turn into a null result instead
    // of leaving openDecoder.
    EXPECT_EQ(manager_.openDecoder("/x/song.a"), nullptr);
    EXPECT_EQ(manager_.openDecoder("/x/song.b"), nullptr);
    EXPECT_EQ(constructions, 2);
    // ".CC" matches the claimed ".cc" regardless of case, and the built stub's format name is the
    // path as given.
    auto reader = manager_.openDecoder("/x/song.CC");
    ASSERT_NE(reader, nullptr);
    EXPECT_EQ(reader->getFormatName(), "/x/song.CC");
    EXPECT_EQ(constructions, 3);
    // An unclaimed extension and a name without one reach no factory, so the count stays at 3.
    EXPECT_EQ(manager_.openDecoder("/x/song.d"), nullptr);
    EXPECT_EQ(manager_.openDecoder("/x/song"), nullptr);
    EXPECT_EQ(constructions, 3);
}

// The last resort: asked only about a file whose own reader refused it without a reason,
// and its answer replaces the refusal only when it has a reader.
class InvalidReader : public StubReader {
  public:
    // valid_ follows damaged. A damaged reader counts as valid yet reports a damage text. An
    // undamaged one is invalid with an empty damage text, which is the refusal without a reason
    // that lets the last resort run.
    explicit InvalidReader(std::string name, bool damaged = false)
        : StubReader(std::move(name)), damaged_(damaged) {
        valid_ = damaged;
    }
    std::string getDamage() override { return damaged_ ? "it cannot be opened" : ""; }

  private:
    bool damaged_;
};

int rescues = 0;
std::unique_ptr<TDecoder> refusing(const std::string& fileName) {
    ++constructions;
    return std::make_unique<InvalidReader>(fileName);
}
std::unique_ptr<TDecoder> damagedAtOpen(const std::string& fileName) {
    ++constructions;
    return std::make_unique<InvalidReader>(fileName, true);
}
// Last-resort factory, counted on every call. It gives null unless the path contains "clean", and
// otherwise a valid stub whose format name is prefixed "rescued ".
std::unique_ptr<TDecoder> rescuing(const std::string& fileName) {
    ++rescues;
    if (fileName.find("clean") == std::string::npos) return nullptr;
    return std::make_unique<StubReader>("rescued " + fileName);
}

TEST_F(TestClasses, LastResortTakesOnlyFilesTheirReaderRefusedWithoutAReason) {
    rescues = 0;
    // TZReader's sixth field is the last-resort factory. The cases show it runs for files another
    // class refused, while a file with its own ".z" extension goes to its ordinary factory.
    manager_.setClassesForTesting({
        {"TAReader", "*.a", "A|*.a", {".a"}, &failingWithReaderError},
        {"TCReader", "*.c", "C|*.c", {".c"}, &building},
        {"TDReader", "*.d", "D|*.d", {".d"}, &refusing},
        {"TEReader", "*.e", "E|*.e", {".e"}, &damagedAtOpen},
        {"TZReader", "*.z", "Z|*.z", {".z"}, &building, &rescuing},
    });
    const struct {
        std::string file;
        std::string format;  // empty: no valid reader
        int rescues;
    } cases[] = {
        {"/x/clean.c", "/x/clean.c", 0},          // its own reader reads it
        {"/x/clean.a", "", 0},                    // a reason of its own stands
        {"/x/clean.d", "rescued /x/clean.d", 1},  // refused, and the last resort decodes it
        {"/x/broken.d", "", 1},                   // refused by both
        {"/x/clean.e", "/x/clean.e", 0},          // damaged, yet read by its own reader
        {"/x/clean.z", "/x/clean.z", 0},          // the last resort's own name
        {"/x/clean.q", "", 0},                    // no class claims it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        rescues = 0;
        // "unset" shows that openDecoder always writes the reason. It must become the ReaderError
        // message for the ".a" file and an empty string in every other case, refusals and
        // unclaimed names included.
        std::string reason = "unset";
        auto reader = manager_.openDecoder(c.file, &reason);
        EXPECT_EQ(rescues, c.rescues);
        EXPECT_EQ(reason, c.file == "/x/clean.a" ? "cannot load the decoding library" : "");
        if (c.format.empty()) {
            // With no usable result, openDecoder may return null or an invalid reader; either
            // counts as no valid reader.
            EXPECT_TRUE(!reader || !reader->isValid());
        } else {
            ASSERT_NE(reader, nullptr);
            EXPECT_TRUE(reader->isValid());
            EXPECT_EQ(reader->getFormatName(), c.format);
        }
    }
}

// Header descriptions: one that settles everything, one that leaves it to the reader,
// one that fails; each counted.
int describes = 0;
// A header description that settles everything: a format name built from the path, a duration of
// 61 and 6 channels, values no stub reader gives.
std::optional<TSourceFacts> settling(const std::string& fileName) {
    ++describes;
    return TSourceFacts{"header of " + fileName, 61, 6};
}
// Gives no facts, which leaves them to a reader built afterwards.
std::optional<TSourceFacts> unsettled(const std::string&) {
    ++describes;
    return std::nullopt;
}
// The throw is handled like an unsettled header: the reader is built, and the reason stays empty.
std::optional<TSourceFacts> failingDescribe(const std::string&) {
    ++describes;
    throw std::runtime_error("header beyond reach");
}

TEST_F(TestClasses, DescribeSourceOpensAReaderOnlyWhereTheHeaderDoesNotSettleTheFacts) {
    rescues = 0;
    // The seventh field is the header description, and nullptr fills the unused last-resort slot.
    // The table shows that describeSource asks the description first and builds a reader only when
    // it gives no facts or throws. It applies the same refusal and last-resort rules as
    // openDecoder.
    manager_.setClassesForTesting({
        {"THReader", "*.h", "H|*.h", {".h"}, &building, nullptr, &settling},
        {"TNReader", "*.n", "N|*.n", {".n"}, &building, nullptr, &unsettled},
        {"TTReader", "*.t", "T|*.t", {".t"}, &building, nullptr, &failingDescribe},
        {"TAReader", "*.a", "A|*.a", {".a"}, &failingWithReaderError, nullptr, &unsettled},
        {"TDReader", "*.d", "D|*.d", {".d"}, &refusing, nullptr, &unsettled},
        {"TCReader", "*.c", "C|*.c", {".c"}, &building},
        {"TZReader", "*.z", "Z|*.z", {".z"}, &building, &rescuing},
    });
    const struct {
        std::string file;
        std::string format;  // empty: none
        int describes;
        int constructions;
        std::string reason;
    } cases[] = {
        {"/x/clean.h", "header of /x/clean.h", 1, 0, ""},  // no reader at all
        {"/x/clean.n", "/x/clean.n", 1, 1, ""},            // the reader tells
        {"/x/clean.t", "/x/clean.t", 1, 1, ""},            // a failed header: the reader
        {"/x/clean.a", "", 1, 1, "cannot load the decoding library"},
        {"/x/clean.d", "rescued /x/clean.d", 1, 1, ""},  // refused, then the last resort
        {"/x/broken.d", "", 1, 1, ""},
        {"/x/clean.c", "/x/clean.c", 0, 1, ""},  // a class without a description
        {"/x/clean.q", "", 0, 0, ""},            // no class claims it
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        describes = constructions = 0;
        std::string reason = "unset";
        // As with openDecoder, reason is always overwritten, and only the ReaderError sets a
        // message.
        const auto facts = manager_.describeSource(c.file, &reason);
        EXPECT_EQ(describes, c.describes);
        EXPECT_EQ(constructions, c.constructions);
        EXPECT_EQ(reason, c.reason);
        ASSERT_EQ(facts.has_value(), !c.format.empty());
        if (!facts) continue;
        EXPECT_EQ(facts->formatName, c.format);
        // The stub reader's length and channels are 0; the header's are its own.
        EXPECT_EQ(facts->duration, c.file == "/x/clean.h" ? 61 : 0);
        EXPECT_EQ(facts->channels, c.file == "/x/clean.h" ? 6 : 0);
    }
}

// The filter opens with "All Supported Formats|". Next come every class's pattern text and the
// three playlist patterns, each followed by ";". After that come each class's filter entry and the
// three playlist entries, all joined by "|", with no trailing separator.
TEST_F(TestClasses, FilterJoinsPatternsThenEntriesThenThePlaylists) {
    EXPECT_EQ(manager_.buildFilter(),
              "All Supported Formats|*.a;*.b;*.c;*.cc;*.pls;*.m3u;*.cue;|"
              "A Files (*.a)|*.a|B Files (*.b)|*.b|C Files|*.c;*.cc|"
              "PLS Audio Playlist (*.pls)|*.pls|M3U Audio Playlist (*.m3u)|*.m3u|"
              "CUE Sheets (*.cue)|*.cue");
}

TEST_F(RegisteredManager, AddFilesFilterHasThePatternListThenEveryEntry) {
    const std::string filter = manager_.buildFilter();
    const std::string prefix = "All Supported Formats|";
    ASSERT_THAT(filter,
                ::testing::StartsWith(prefix + "*.wma;*.ape;*.wav;*.vqf;*.aif;*.aif;*.au;"));
    // The pattern list runs from the end of the prefix to the next "|". With the stub classes, for
    // example, it would be "*.a;*.b;*.c;*.cc;*.pls;*.m3u;*.cue;".
    const std::string patterns =
        filter.substr(prefix.size(), filter.find('|', prefix.size()) - prefix.size());
    EXPECT_THAT(patterns,
                ::testing::EndsWith("*.opus;*.aac;*.ac3;*.eac3;*.dts;*.dtshd;*.dsf;*.dff;"
                                    "*.tak;*.shn;*.mka;*.oga;*.m4b;*.w64;*.pls;*.m3u;*.cue;"));
    // ".aiff" files are matched by "*iff" only.
    EXPECT_THAT(patterns, ::testing::Not(::testing::HasSubstr("*.aiff;")));
    // Each search starts one past the last find, so every "*.aif;" is counted. The count must be
    // two, because TSNDReader's pattern text repeats it and joining keeps duplicates.
    size_t aif = 0;
    for (size_t at = patterns.find("*.aif;"); at != std::string::npos;
         at = patterns.find("*.aif;", at + 1))
        ++aif;
    EXPECT_EQ(aif, 2u);
    // The entries begin right after the pattern list, in registration order, starting with the WMA
    // reader's.
    EXPECT_THAT(filter.substr(prefix.size() + patterns.size()),
                ::testing::StartsWith("|Windows Media Audio Files (*.wma)|*.wma|Monkey's Audio"));
    EXPECT_THAT(filter, ::testing::HasSubstr("|Opus Files (*.opus)|*.opus|Advanced Audio Coding "
                                             "(*.aac)|*.aac|Other Audio Files (*.ac3,"));
    EXPECT_THAT(filter, ::testing::HasSubstr(";*.m4b;*.w64|PLS Audio Playlist (*.pls)|*.pls|"));
    EXPECT_THAT(filter,
                ::testing::EndsWith("|M3U Audio Playlist (*.m3u)|*.m3u|CUE Sheets (*.cue)|*.cue"));
}

}  // namespace
}  // namespace sonomorph
