#include "formats/mpc/mpc_info.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "support/testsupport.h"

namespace sonomorph {
namespace {

// Facts the source projects' own tests state for the shared files.
struct Known {
    std::string file;
    int version;  // x 10
    int rate;
    int channels;
    double seconds;  // checked to within `tolerance`
    double tolerance;
    std::string profile;
};

class MusepackHeaders : public testing::TestWithParam<Known> {};

TEST_P(MusepackHeaders, ReadAsTheirSourcesState) {
    const Known& k = GetParam();
    TMPEGplus mpc;
    ASSERT_TRUE(mpc.readFromFile(test::testdata("mpc/" + k.file)));
    EXPECT_TRUE(mpc.valid);
    EXPECT_GT(mpc.fileSize, 0);
    EXPECT_EQ(mpc.streamVersion, k.version);
    EXPECT_EQ(mpc.sampleRate, k.rate);
    EXPECT_EQ(mpc.channels, k.channels);
    EXPECT_NEAR(mpc.duration(), k.seconds, k.tolerance);
    EXPECT_EQ(mpc.profileName(), k.profile);
}

INSTANTIATE_TEST_SUITE_P(
    Testdata, MusepackHeaders,
    testing::Values(Known{"sv4_header.mpc", 40, 44100, 2, 26.371, 0.05, "n.a."},
                    Known{"mpc_sv5.mpc", 50, 44100, 2, 26.347, 0.05, "n.a."},
                    Known{"sv5_header.mpc", 50, 44100, 2, 26.3, 0.1, "n.a."},
                    Known{"mpc_sv7.mpc", 70, 48000, 2, 1.44, 0.02, "Standard"},
                    Known{"click.mpc", 70, 44100, 2, 0.07, 0.02, "Standard"},
                    Known{"full.mpc", 70, 44100, 2, 1.0, 0.03, "Standard"},
                    Known{"sv8_header.mpc", 80, 44100, 2, 1.49, 0.01, "quality 0"},
                    Known{"sv8.mpc", 80, 44100, 2, 75.626, 0.001, "Standard"},
                    Known{"bach-goldberg-variatians-05.sv8.mpc", 80, 48000, 2, 0.5, 0.001,
                          "Standard"}),
    [](const auto& info) {
        std::string n = info.param.file;
        for (char& c : n)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        return n;
    });

TEST(MusepackHeader, BitrateLeavesOutTheTagsAndIsStable) {
    // mediafile states 24023 bit/s for the whole file over one second; without its APE
    // tag of 792 bytes the audio's own rate is lower.
    TMPEGplus mpc;
    ASSERT_TRUE(mpc.readFromFile(test::testdata("mpc/full.mpc")));
    EXPECT_TRUE(mpc.apeTag.exists);
    const int32_t first = mpc.bitRate();
    EXPECT_GT(first, 10);
    EXPECT_LT(first, 24);
    EXPECT_EQ(mpc.bitRate(), first);
    // mutagen: 194,530 bit/s over 2,880 samples; the length here is three whole frames.
    ASSERT_TRUE(mpc.readFromFile(test::testdata("mpc/click.mpc")));
    EXPECT_NEAR(mpc.bitRate(), 194.530 * 2880 / (3 * 1152), 1);
}

TEST(MusepackHeader, OtherFilesAndCutHeadersAreNotMusepack) {
    test::TempDir dir;
    const auto sv7 = test::readFile(test::testdata("mpc/mpc_sv7.mpc"));
    const auto sv8 = test::readFile(test::testdata("mpc/sv8_header.mpc"));
    test::writeFile(dir.file("text.mpc"), std::string(64, 'x'));
    test::writeFile(dir.file("cut7.mpc"), std::vector<uint8_t>(sv7.begin(), sv7.begin() + 20));
    // "MPCK" and a stream header packet cut inside its numbers.
    test::writeFile(dir.file("cut8.mpc"), std::vector<uint8_t>(sv8.begin(), sv8.begin() + 12));
    std::vector<uint8_t> huge(sv8.begin(), sv8.begin() + 4);
    for (int i = 0; i < 40; ++i) huge.insert(huge.end(), {'X', 'X', 0xFF, 0xFF, 0xFF, 0x7F});
    test::writeFile(dir.file("junk8.mpc"), huge);
    for (const std::string name :
         {"text.mpc", "cut7.mpc", "cut8.mpc", "junk8.mpc", "missing.mpc"}) {
        TMPEGplus mpc;
        EXPECT_FALSE(mpc.readFromFile(dir.file(name))) << name;
        EXPECT_EQ(mpc.fileSize, 0) << name;
        EXPECT_EQ(mpc.duration(), 0) << name;
    }
    TMPEGplus almost;
    EXPECT_FALSE(almost.readFromFile(test::testdata("mpc/almostempty.mpc")));
}

// A packet whose stated size reaches past the end of the file (here by nearly 2^63, which
// overflowed the walk's position; found by tags_fuzz) ends the walk; the stream header
// read before it stands.
TEST(MusepackHeader, PacketSizesBeyondTheFileEndTheWalk) {
    test::TempDir dir;
    const auto sv8 = test::readFile(test::testdata("mpc/sv8_header.mpc"));
    ASSERT_EQ(std::string(sv8.begin() + 4, sv8.begin() + 6), "SH");
    ASSERT_LT(sv8[6], 0x80);  // the stream header's size fits one byte
    const size_t shEnd = 4 + sv8[6];
    std::vector<uint8_t> bytes(sv8.begin(), sv8.begin() + static_cast<long>(shEnd));
    bytes.insert(bytes.end(), {'X', 'X'});
    bytes.insert(bytes.end(), 8, 0xFF);
    bytes.push_back(0x7F);
    bytes.resize(bytes.size() + 64, 0);
    test::writeFile(dir.file("long.mpc"), bytes);
    TMPEGplus mpc;
    EXPECT_TRUE(mpc.readFromFile(dir.file("long.mpc")));
    EXPECT_EQ(mpc.sampleRate, 44100);
    EXPECT_EQ(mpc.channels, 2);
}

}  // namespace
}  // namespace sonomorph
