/*
 * Tests the MP4 reader TAudioMP4 and the MP4 tag code on two kinds of file: ones assembled from
 * atoms by the support helpers, and ones made by ffmpeg and tagged by mutagen. aacFile wraps a
 * given AudioSpecificConfig in a single sound track, so the parameter table exercises config
 * parsing in isolation. Other tests cover object types, track order, damaged atom trees and the
 * item map built by readFromFile. saveMP4Tags is checked against what mutagen reads back and
 * against an unchanged decode, and each of its refusals must leave the file byte for byte as it
 * was.
 */
#include "formats/aac/mp4_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>

#include "support/mp4media.h"
#include "tags/mp4_atoms.h"

namespace sonomorph {
namespace {

using namespace test;

// A file of one sound track whose "esds" carries `config`.
std::string aacFile(const TempDir& dir, const std::string& name, const std::string& config,
                    uint16_t channels = 2) {
    // The sample entry always states 16 bits at 44100 Hz. The track's time scale is 44100 with a
    // duration of 441000, so the file is 10 s long.
    const std::string entry = soundEntry("mp4a", channels, 16, 44100, esdsAtom(config));
    const std::string path = dir.file(name);
    // An ftyp followed by a moov is all the reader needs here; no media data atom is written.
    writeFile(path, ftypAtom() + atom("moov", trackAtom("soun", entry, 44100, 441000)));
    return path;
}

struct ConfigCase {
    const char* name;
    std::string config;  // AudioSpecificConfig bytes
    const char* codec;
    uint32_t rate;
    uint16_t channels;
};

class AudioSpecificConfig : public testing::TestWithParam<ConfigCase> {};

TEST_P(AudioSpecificConfig, GivesProfileRateAndChannels) {
    const auto& c = GetParam();
    TempDir dir;
    TAudioMP4 mp4;
    ASSERT_TRUE(mp4.readFromFile(aacFile(dir, "a.m4a", c.config)));
    EXPECT_EQ(mp4.codecName, c.codec);
    EXPECT_EQ(mp4.sampleRate, c.rate);
    EXPECT_EQ(mp4.channels, c.channels);
    EXPECT_TRUE(mp4.isMPEG4Audio);
    EXPECT_TRUE(mp4.hasSound);
}

// Each instance is named from its name field, so a failure points straight at its config bytes.
INSTANTIATE_TEST_SUITE_P(
    Profiles, AudioSpecificConfig,
    testing::Values(ConfigCase{"LcStereo", "\x12\x10", "MPEG-4 AAC LC", 44100, 2},
                    // A 22050 Hz core without SBR signalled is taken as implicit SBR.
                    ConfigCase{"ImplicitSbr", "\x13\x90", "MPEG-4 AAC LC", 44100, 2},
                    ConfigCase{"ExplicitSbr", "\x13\x90\x56\xE5\xA0", "MPEG-4 AAC HE", 44100, 2},
                    ConfigCase{"HierarchicalSbr", std::string("\x2B\x92\x08\x00", 4),
                               "MPEG-4 AAC HE", 44100, 2},
                    // Mono counts as two channels (a parametric-stereo decoder outputs two).
                    ConfigCase{"Mono", "\x12\x08", "MPEG-4 AAC LC", 44100, 2},
                    ConfigCase{"MainProfile", "\x0A\x10", "MPEG-4 AAC main", 44100, 2}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AudioMP4, OtherObjectTypesAndMissingConfig) {
    TempDir dir;
    TAudioMP4 mp4;
    // The empty config and the second esdsAtom argument give an object type that the reader names
    // "MPEG-1 ADTS" and does not count as MPEG-4 audio.
    const std::string mp3 = soundEntry("mp4a", 2, 16, 44100, esdsAtom("", 0x6B));
    writeFile(dir.file("mp3.mp4"), ftypAtom() + atom("moov", trackAtom("soun", mp3, 44100, 100)));
    // The return value is not checked; only codecName and the MPEG-4 flag are.
    mp4.readFromFile(dir.file("mp3.mp4"));
    EXPECT_EQ(mp4.codecName, "MPEG-1 ADTS");
    EXPECT_FALSE(mp4.isMPEG4Audio);

    // An esds that ends before its decoder-specific info.
    std::string esds = esdsAtom("\x12\x10");
    // Cuts the esds's last 4 bytes and then rewrites its own size field to match, so the atom is
    // well formed but ends before the decoder-specific info.
    esds = esds.substr(0, esds.size() - 4);
    esds.replace(0, 4, be32Bytes(static_cast<uint32_t>(esds.size())));
    const std::string entry = soundEntry("mp4a", 2, 16, 44100, esds);
    writeFile(dir.file("bare.m4a"),
              ftypAtom() + atom("moov", trackAtom("soun", entry, 44100, 100)));
    mp4.readFromFile(dir.file("bare.m4a"));
    EXPECT_EQ(mp4.codecName, "MPEG-4 (no GAConfig)");
}

TEST(AudioMP4, FindsSoundTrackAfterVideoTrack) {
    TempDir dir;
    // A video track with an 80-byte avc1 entry comes first, and the reader must pass over it to
    // reach the sound track.
    const std::string video = trackAtom("vide", atom("avc1", std::string(80, '\0')), 600, 6000);
    const std::string sound =
        trackAtom("soun", soundEntry("mp4a", 2, 16, 48000, esdsAtom("\x11\x90")), 48000, 48000 * 7);
    writeFile(dir.file("movie.mp4"), ftypAtom() + atom("moov", video + sound));
    TAudioMP4 mp4;
    ASSERT_TRUE(mp4.readFromFile(dir.file("movie.mp4")));
    EXPECT_EQ(mp4.sampleRate, 48000u);
    // A duration of 48000 * 7 at time scale 48000 is 7.0 s.
    EXPECT_DOUBLE_EQ(mp4.duration(), 7.0);
    EXPECT_EQ(mp4.codecName, "MPEG-4 AAC LC");
}

// Files made by the ffmpeg command: AAC and Apple Lossless.
TEST(AudioMP4, ReadsFilesOfTheFfmpegCommand) {
    TempDir dir;
    const std::string wav = signalWav(dir, "s.wav", 44100, 2, 44100 * 3 + 500);
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* codec;
        uint16_t bits;
        bool mpeg4;
    };
    // ALAC written from the s32p sample format is expected to report 24 bits. Neither ALAC case
    // counts as MPEG-4 audio.
    const Case cases[] = {
        {"aac.m4a", {"-c:a", "aac", "-b:a", "128k"}, "MPEG-4 AAC LC", 16, true},
        {"aac.mp4", {"-c:a", "aac", "-b:a", "96k"}, "MPEG-4 AAC LC", 16, true},
        {"alac16.m4a", {"-c:a", "alac"}, "Apple Lossless", 16, false},
        {"alac24.m4a", {"-c:a", "alac", "-sample_fmt", "s32p"}, "Apple Lossless", 24, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = ffmpegEncode(dir, wav, c.name, c.options);
        TAudioMP4 mp4;
        ASSERT_TRUE(mp4.readFromFile(path));
        EXPECT_EQ(mp4.codecName, c.codec);
        EXPECT_EQ(mp4.channels, 2);
        EXPECT_EQ(mp4.sampleRate, 44100u);
        EXPECT_EQ(mp4.bitsPerSample, c.bits);
        EXPECT_EQ(mp4.isMPEG4Audio, c.mpeg4);
        EXPECT_TRUE(mp4.hasSound);
        // Duration must come within 0.1 s of what ffprobe reports for the container.
        EXPECT_NEAR(mp4.duration(), std::stod(probe(path).at("format.duration")), 0.1);
        // fileSize must equal the size on disk.
        EXPECT_EQ(mp4.fileSize, static_cast<int64_t>(std::filesystem::file_size(path)));
    }
}

TEST(AudioMP4, RefusesDamagedTrees) {
    TempDir dir;
    const std::string track =
        trackAtom("soun", soundEntry("mp4a", 2, 16, 44100, esdsAtom("\x12\x10")), 44100, 4410);
    const std::string good = ftypAtom() + atom("moov", track);
    std::string pastEnd = good;  // the movie claims more bytes than the file has
    // The moov size field sits right after the ftyp and is set here to four times the length of
    // the whole file.
    pastEnd.replace(ftypAtom().size(), 4, be32Bytes(static_cast<uint32_t>(good.size() * 4)));
    std::string smallSize = good;  // a child of 4 bytes would never advance
    // Eight bytes past the ftyp, past the moov's own size and type, lies the size field of the
    // moov's first child, set below the 8-byte atom header.
    smallSize.replace(ftypAtom().size() + 8, 4, be32Bytes(4));
    // A 64-bit size of 0 ends the walk; the movie after it is never seen.
    const std::string zeroLarge =
        ftypAtom() + be32Bytes(1) + "free" + std::string(8, '\0') + atom("moov", track);
    std::string nested = track;  // deeper than any real file
    // Wraps the track in 40 more moov layers.
    for (int i = 0; i < 40; ++i) nested = atom("moov", nested);
    const std::pair<const char*, std::string> cases[] = {
        {"size_past_end.m4a", pastEnd},
        {"size_below_header.m4a", smallSize},
        {"large_size_zero.m4a", zeroLarge},
        {"nested_too_deep.m4a", ftypAtom() + nested},
        {"no_ftyp.m4a", atom("moov", track)},
        {"truncated.m4a", good.substr(0, good.size() - 30)},
        {"empty.m4a", ""},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        writeFile(dir.file(name), bytes);
        TAudioMP4 mp4;
        EXPECT_FALSE(mp4.readFromFile(dir.file(name)));
    }
    // After a failed read the same object reports no tag and can still read a good file
    // afterwards.
    TAudioMP4 mp4;
    mp4.readFromFile(dir.file("no_ftyp.m4a"));
    EXPECT_FALSE(mp4.tag.exists);
    writeFile(dir.file("good.m4a"), good);
    EXPECT_TRUE(mp4.readFromFile(dir.file("good.m4a")));
}

TEST(TagMp4, ReadsItemsMutagenWrote) {
    TempDir dir;
    const std::string wav = signalWav(dir, "s.wav", 44100, 2, 44100);
    const std::string path = ffmpegEncode(dir, wav, "t.m4a", {"-c:a", "aac"});
    // A track of 3/12 stores both the number and the total.
    mutagenWriteMp4(path, {{"title", "Tïtle ☃"},
                           {"artist", "Ärtist"},
                           {"album", "Album"},
                           {"year", "2004"},
                           {"genre", "Bossa"},
                           {"track", "3/12"}});
    TAudioMP4 mp4;
    ASSERT_TRUE(mp4.readFromFile(path));
    ASSERT_TRUE(mp4.tag.exists);
    TagFrame tags;
    getMP4Tags(mp4, tags);
    EXPECT_EQ(tags, (TagFrame{"Tïtle ☃", "Ärtist", "Album", "3/12", "2004", "Bossa"}));
    // rfind at position 0 tests whether the text starts with "Lavf". Item 9 has no text in this
    // file.
    EXPECT_EQ(mp4.tag.getItemText(8).rfind("Lavf", 0), 0u) << mp4.tag.getItemText(8);
    EXPECT_EQ(mp4.tag.getItemText(9), "");

    // Total 0 gives the number alone.
    const std::string other = ffmpegEncode(dir, wav, "n.m4a", {"-c:a", "aac"});
    mutagenWriteMp4(other, {{"track", "3"}});
    mp4.readFromFile(other);
    // Item 0 holds the track text.
    EXPECT_EQ(mp4.tag.getItemText(0), "3");

    // A numeric genre (which mutagen does not write) gives its name.
    const std::string gnre = atom("gnre", atom("data", std::string(8, '\0') + be16Bytes(9)));
    const std::string ilst = atom("ilst", gnre);
    // meta carries 4 bytes of version and flags before its hdlr child, and hdlr here is 25 zero
    // bytes.
    const std::string meta =
        atom("meta", std::string(4, '\0') + atom("hdlr", std::string(25, '\0')) + ilst);
    const std::string track =
        trackAtom("soun", soundEntry("mp4a", 2, 16, 44100, esdsAtom("\x12\x10")), 44100, 4410);
    // The item list is reached through moov, then udta, then meta.
    writeFile(dir.file("gnre.m4a"), ftypAtom() + atom("moov", track + atom("udta", meta)));
    mp4.readFromFile(dir.file("gnre.m4a"));
    EXPECT_EQ(mp4.tag.getItemText(6), "Jazz");
}

// The item list read into the map from bytes built by hand: the number pairs, tempo and
// compilation as numbers, UTF-16 text, several data atoms, iTunes freeform items under
// Picard's names (another owner's are not read, the encoder's delay describes the file),
// a numeric genre, and an item of an unknown name whose inside is no atoms, which ends
// itself only: the file stays readable and writable.
TEST(TagMp4, EveryItemGoesIntoTheMap) {
    TempDir dir;
    const auto data = [](uint32_t type, const std::string& value) {
        // A data atom holds its 32-bit type, 4 zero bytes, then the value.
        return atom("data", be32Bytes(type) + std::string(4, '\0') + value);
    };
    const auto freeform = [&](const std::string& mean, const std::string& name,
                              const std::string& value) {
        // mean and name each start with 4 zero bytes before their text, and the value follows as a
        // type-1 data atom.
        return atom("----", atom("mean", std::string(4, '\0') + mean) +
                                atom("name", std::string(4, '\0') + name) + data(1, value));
    };
    const std::string ilst =
        atom("ilst", atom("\251ART", data(1, "One") + data(1, "Two")) +
                         atom("aART", data(2, std::string("\0V\0A", 4))) +
                         atom("trkn", data(0, std::string(2, '\0') + be16Bytes(5) + be16Bytes(12) +
                                                  std::string(2, '\0'))) +
                         atom("disk", data(0, std::string(2, '\0') + be16Bytes(2) + be16Bytes(3))) +
                         atom("tmpo", data(21, be16Bytes(120))) + atom("cpil", data(21, "\x01")) +
                         atom("gnre", data(0, be16Bytes(9))) + atom("\251too", data(1, "Lavf")) +
                         atom("xyz!", "not atoms at all") + atom("soar", data(1, "Sort")) +
                         freeform("com.apple.iTunes", "MusicBrainz Album Id", "album-id") +
                         freeform("com.apple.iTunes", "replaygain_track_gain", "-1.00 dB") +
                         freeform("com.apple.iTunes", "iTunSMPB", " 00000000 00000840") +
                         freeform("com.apple.iTunes", "Mood", "calm") +
                         freeform("org.example", "Secret", "kept out"));
    const std::string meta =
        atom("meta", std::string(4, '\0') + atom("hdlr", std::string(25, '\0')) + ilst);
    const std::string track =
        trackAtom("soun", soundEntry("mp4a", 2, 16, 44100, esdsAtom("\x12\x10")), 44100, 4410);
    const std::string path = dir.file("items.m4a");
    writeFile(path, ftypAtom() + atom("moov", track + atom("udta", meta)));
    TAudioMP4 mp4;
    ASSERT_TRUE(mp4.readFromFile(path));
    // Compared in this order, with GENRE last although gnre comes before soar in the list. The
    // \251too item, the iTunSMPB item and the org.example item all stay out of the map.
    const std::vector<TagMap::Entry> expected{
        {"ARTIST", {"One", "Two"}},
        {"ALBUMARTIST", {"VA"}},
        {"TRACKNUMBER", {"5"}},
        {"TRACKTOTAL", {"12"}},
        {"DISCNUMBER", {"2"}},
        {"DISCTOTAL", {"3"}},
        {"BPM", {"120"}},
        {"COMPILATION", {"1"}},
        {"ARTISTSORT", {"Sort"}},
        {"MUSICBRAINZ_ALBUMID", {"album-id"}},
        {"REPLAYGAIN_TRACK_GAIN", {"-1.00 dB"}},
        {"MOOD", {"calm"}},
        {"GENRE", {"Jazz"}},
    };
    EXPECT_EQ(mp4.tag.tagMap.entries(), expected);
    TagFrame tags;
    tags.title = "Written";
    // Saving over a file that holds the unreadable item must still succeed.
    EXPECT_TRUE(saveMP4Tags(path, tags, 0));
}

// The tag writer: what mutagen reads back, the audio untouched, refusals leave no trace.
class SaveTags : public testing::TestWithParam<const char*> {};

TEST_P(SaveTags, MutagenReadsThemAndAudioStaysTheSame) {
    TempDir dir;
    const std::string wav = signalWav(dir, "s.wav", 44100, 2, 44100 * 2);
    std::vector<std::string> options = {"-c:a", "aac"};
    // +faststart places the movie before the media data, so both layouts of the movie are tried.
    if (std::string(GetParam()) == "faststart")
        options.insert(options.end(), {"-movflags", "+faststart"});
    const std::string path = ffmpegEncode(dir, wav, "t.m4a", options);
    // The decode taken before any save is the reference that both saves must leave unchanged.
    const auto before = ffmpegDecode(path, "s16le");

    const TagFrame tags{"Tïtle ☃", "Ärtist", "Albüm", "7/12", "1999", "Jazz"};
    ASSERT_TRUE(saveMP4Tags(path, tags, 0));
    auto read = mutagenReadMp4(path);
    EXPECT_EQ(read, (TagValues{{"title", "Tïtle ☃"},
                               {"artist", "Ärtist"},
                               {"album", "Albüm"},
                               {"track", "7/12"},
                               {"year", "1999"},
                               {"genre", "Jazz"}}));
    EXPECT_EQ(ffmpegDecode(path, "s16le"), before);
    TAudioMP4 mp4;
    ASSERT_TRUE(mp4.readFromFile(path));
    EXPECT_FALSE(mp4.tag.getItemText(8).empty()) << "the encoder item is kept";

    // A second save replaces: an empty value removes its item.
    ASSERT_TRUE(saveMP4Tags(path, TagFrame{"New", "", "Albüm", "5", "", ""}, 5));
    read = mutagenReadMp4(path);
    EXPECT_EQ(read, (TagValues{{"title", "New"}, {"album", "Albüm"}, {"track", "5"}}));
    EXPECT_EQ(ffmpegDecode(path, "s16le"), before);
}

INSTANTIATE_TEST_SUITE_P(MovieAtEndAndAtStart, SaveTags, testing::Values("plain", "faststart"));

TEST(SaveMP4Tags, CreatesTheItemListWhereNoneIs) {
    TempDir dir;
    const std::string track =
        trackAtom("soun", soundEntry("mp4a", 2, 16, 44100, esdsAtom("\x12\x10")), 44100, 4410);
    const std::string path = dir.file("bare.m4a");
    // The file has no udta and no meta, so the save must create the whole path down to the item
    // list.
    writeFile(path, ftypAtom() + atom("moov", track));
    ASSERT_TRUE(saveMP4Tags(path, TagFrame{"T", "A", "", "2", "", "G"}, 2));
    TAudioMP4 mp4;
    ASSERT_TRUE(mp4.readFromFile(path));
    TagFrame tags;
    getMP4Tags(mp4, tags);
    EXPECT_EQ(tags, (TagFrame{"T", "A", "", "2", "", "G"}));
    EXPECT_EQ(mutagenReadMp4(path).at("artist"), "A");
}

TEST(SaveMP4Tags, RefusesDamagedFilesAndLeavesThemAlone) {
    TempDir dir;
    const std::string track =
        trackAtom("soun", soundEntry("mp4a", 2, 16, 44100, esdsAtom("\x12\x10")), 44100, 4410);
    const std::string good = ftypAtom() + atom("moov", track);
    // The fragmented case adds an mvex inside moov and a moof after it.
    const std::pair<const char*, std::string> cases[] = {
        {"truncated.m4a", good.substr(0, good.size() - 10)},
        {"no_ftyp.m4a", atom("moov", track)},
        {"no_moov.m4a", ftypAtom() + atom("mdat", "xxxx")},
        {"fragmented.m4a", ftypAtom() + atom("moov", track + atom("mvex", "")) + atom("moof", "")},
    };
    for (const auto& [name, bytes] : cases) {
        SCOPED_TRACE(name);
        writeFile(dir.file(name), bytes);
        EXPECT_FALSE(saveMP4Tags(dir.file(name), TagFrame{"T", "A", "B", "1", "2000", "G"}, 1));
        const auto after = readFile(dir.file(name));
        // A refused file must keep exactly its original bytes.
        EXPECT_EQ(std::string(after.begin(), after.end()), bytes);
    }
    // Only the four case files may remain in the folder, so no other file the save may have
    // created is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
}

}  // namespace
}  // namespace sonomorph
