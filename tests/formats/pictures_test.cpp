// Pictures in tags: readPictures on files other taggers wrote, compared byte for byte
// with what mutagen reads from them; the size limit; the binary forms built and parsed
// again, and cut short at every length.
#include "formats/pictures.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "support/mutagen.h"
#include "support/testsupport.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;

// Files from other projects' test suites, one per tag kind that carries pictures.
const std::vector<std::string> kPictureFiles{
    "mp3/image.mp3",       "mp3/v2.4-apic-png.mp3",  "flac/image.flac",         "flac/picture.flac",
    "ogg/image.ogg",       "m4a/covr-with-name.m4a", "m4a/multiple-covers.m4a", "ape/image.ape",
    "mpc/apev2-cover.mpc", "wma/image.wma",
};

// Every source and every extracted picture goes to one picturesOf call: the sources first, then
// one .bin file per picture in the order read. For a source, seen holds one entry per picture it
// carries. For a .bin file, the hash of its first entry is compared with the matching picture of
// the source, so equal hashes mean the bytes match exactly.
TEST(CoverArt, ReadsThePicturesOtherTaggersWroteByteForByte) {
    TempDir dir;
    std::vector<std::string> sources, ours;
    std::vector<std::vector<TPicture>> read;
    for (const auto& name : kPictureFiles) {
        sources.push_back(testdata(name));
        TPictureList pictures;
        readPictures(sources.back(), pictures);
        EXPECT_EQ(pictures.skipped, 0u) << name;
        for (size_t i = 0; i < pictures.pictures.size(); ++i) {
            ours.push_back(dir.file(std::to_string(ours.size()) + ".bin"));
            writeFile(ours.back(), pictures.pictures[i].data);
        }
        read.push_back(std::move(pictures.pictures));
    }
    auto paths = sources;
    paths.insert(paths.end(), ours.begin(), ours.end());
    const auto seen = picturesOf(paths);
    size_t next = sources.size();  // our pictures' hashes follow the sources'
    for (size_t f = 0; f < sources.size(); ++f) {
        SCOPED_TRACE(kPictureFiles[f]);
        ASSERT_FALSE(seen[f].empty()) << "mutagen finds a picture";
        ASSERT_EQ(read[f].size(), seen[f].size());
        for (size_t i = 0; i < read[f].size(); ++i, ++next) {
            EXPECT_EQ(seen[next].at(0).sha, seen[f][i].sha) << "picture " << i;
            EXPECT_FALSE(read[f][i].mime.empty());
            // Mime and type are compared only where the listing gives a value. A type reported as
            // a name beginning with "Cover" cannot equal the decimal number to_string produces, so
            // it is skipped too.
            if (seen[f][i].mime != "-" && seen[f][i].mime != "?") {
                EXPECT_EQ(read[f][i].mime, seen[f][i].mime);
            }
            if (seen[f][i].type != "-" && !seen[f][i].type.starts_with("Cover")) {
                EXPECT_EQ(std::to_string(read[f][i].type), seen[f][i].type);
            }
        }
    }
}

// The limit is set one byte below the smallest picture, so every picture in the file is larger
// than it: for a smallest picture of 1000 bytes the limit is 999. None may be kept, and skipped
// must count each one.
TEST(CoverArt, APictureOverTheLimitIsCountedNotKept) {
    for (const auto& name : kPictureFiles) {
        SCOPED_TRACE(name);
        TPictureList all;
        readPictures(testdata(name), all);
        ASSERT_FALSE(all.pictures.empty());
        const auto smallest = std::min_element(
            all.pictures.begin(), all.pictures.end(),
            [](const TPicture& a, const TPicture& b) { return a.data.size() < b.data.size(); });
        TPictureList limited;
        limited.limit = smallest->data.size() - 1;
        readPictures(testdata(name), limited);
        EXPECT_TRUE(limited.pictures.empty());
        EXPECT_EQ(limited.skipped, all.pictures.size());
    }
}

TEST(CoverArt, BinaryFormsParseBackAndRefuseEveryCut) {
    // The non-ASCII description and the data with an embedded NUL byte, kept by the length-taking
    // string constructor, check that both forms carry text and binary whole. The size facts follow
    // the data.
    const TPicture picture{
        4, "image/png", "Rückseite ♪", std::string("\x89PNG\r\n\x1A\n\0\1", 10), 48, 48, 24, 0};
    struct Form {
        const char* name;
        std::string bytes;
        std::optional<TPicture> (*parse)(std::string_view);
        TPicture expected;
    };
    TPicture asf = picture;  // ASF keeps no size facts
    asf.width = asf.height = asf.depth = 0;
    const std::vector<Form> forms{
        {"flac", buildFLACPicture(picture), [](std::string_view b) { return parseFLACPicture(b); },
         picture},
        {"asf", buildASFPicture(picture), &parseASFPicture, asf},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        EXPECT_EQ(form.parse(form.bytes), std::optional<TPicture>(form.expected));
        // Every strict prefix, down to the empty view, must give nullopt, so no shortened form may
        // parse into a partial picture.
        for (size_t cut = 0; cut < form.bytes.size(); ++cut)
            EXPECT_EQ(form.parse(std::string_view(form.bytes).substr(0, cut)), std::nullopt)
                << "cut at " << cut;
    }
}

TEST(CoverArt, Base64MatchesTheStandardVectors) {
    const std::vector<std::pair<std::string, std::string>> vectors{
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFF\x00\xFE", 3), "/wD+"},
    };
    // Each pair is checked both ways. The last pair holds a NUL and bytes above 127, which bring
    // in the '/' and '+' letters.
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(base64Encode(plain), encoded);
        EXPECT_EQ(base64Decode(encoded), std::optional<std::string>(plain));
    }
    // A letter outside the alphabet is refused, and so is a single character, which is too short
    // to hold a byte.
    EXPECT_EQ(base64Decode("Zm9v!"), std::nullopt);
    EXPECT_EQ(base64Decode("Z"), std::nullopt);
}

// Unknown type 99 maps to the Other name. Reading names back ignores letter case but not a
// trailing space.
TEST(CoverArt, ApeItemNamesFollowThePictureTypes) {
    EXPECT_EQ(apePictureName(3), "Cover Art (Front)");
    EXPECT_EQ(apePictureName(4), "Cover Art (Back)");
    EXPECT_EQ(apePictureName(99), "Cover Art (Other)");
    EXPECT_EQ(apePictureType("COVER ART (FRONT)"), std::optional<uint32_t>(3));
    EXPECT_EQ(apePictureType("Cover Art (Front) "), std::nullopt);
}

}  // namespace
}  // namespace sonomorph
