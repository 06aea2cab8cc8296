// Cover art through sonomorph-cli: pictures of MP3 (APIC), FLAC (PICTURE) and M4A (covr)
// sources carried into each of the six outputs that hold pictures, read back by mutagen
// and compared byte for byte; none with coverart=0; a picture over coverartlimit is
// skipped whole, with a note.
#include <algorithm>
#include <filesystem>

#include "clikit.h"
#include "support/mutagen.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

void mustRun(const std::vector<std::string>& argv) {
    const auto r = run(argv);
    ASSERT_EQ(r.exitCode, 0) << argv[0] << ": " << r.err;
}

// The six outputs that hold pictures, and what each stores of a picture's facts.
struct OutputKind {
    std::string format;  // -f value, also the extension
    bool keepsType;      // type, MIME type and description (M4A keeps only the bytes)
};
const std::vector<OutputKind> kOutputs{
    {"mp3", true}, {"flac", true}, {"ogg", true}, {"m4a", false}, {"ape", true}, {"wma", true},
};

// The sources, each named after the tag kind its pictures come from.
const std::vector<std::string> kSources{"apic.mp3", "picture.flac", "covr.m4a"};

class CoverArtCli : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        const auto d = [](const std::string& name) { return dir->file(name); };
        mustRun({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", d("tone.wav"), "synth", "0.5",
                 "sine", "440", "gain", "-6"});
        mustRun({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc=s=600x600",
                 "-frames:v", "1", d("cover.jpg")});
        mustRun({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i", "testsrc=s=48x48",
                 "-frames:v", "1", d("back.png")});
        mustRun({"lame", "--quiet", "-b", "128", d("tone.wav"), d("apic.mp3")});
        mustRun({"flac", "-s", "-f", "-o", d("picture.flac"), d("tone.wav")});
        mustRun({"ffmpeg", "-v", "error", "-nostdin", "-i", d("tone.wav"), "-c:a", "aac", "-b:a",
                 "96k", d("covr.m4a")});
        // The MP3 holds a front cover and a back cover; the others a front cover.
        static const char* kAttach = R"PY(
import sys
from mutagen.id3 import ID3, APIC, TIT2
from mutagen.flac import FLAC, Picture
from mutagen.mp4 import MP4, MP4Cover
d = sys.argv[1]
cover = open(d + '/cover.jpg', 'rb').read()
back = open(d + '/back.png', 'rb').read()
t = ID3()
t.add(TIT2(encoding=3, text=['Tone']))
t.add(APIC(encoding=3, mime='image/jpeg', type=3, desc='Front', data=cover))
t.add(APIC(encoding=1, mime='image/png', type=4, desc='Rückseite', data=back))
t.save(d + '/apic.mp3', v2_version=3)
f = FLAC(d + '/picture.flac')
pic = Picture()
pic.type, pic.mime, pic.desc, pic.data, pic.width, pic.height, pic.depth = 3, 'image/jpeg', 'Front', cover, 600, 600, 24
f.add_picture(pic)
f['TITLE'] = 'Tone'
f.save()
m = MP4(d + '/covr.m4a')
m['covr'] = [MP4Cover(cover, imageformat=MP4Cover.FORMAT_JPEG)]
m['\xa9nam'] = 'Tone'
m.save()
)PY";
        const auto r = python(kAttach, {dir->path().string()});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto seen = picturesOf({d("cover.jpg"), d("back.png")});
        coverSha = seen[0].at(0).sha;
        backSha = seen[1].at(0).sha;
    }
    static void TearDownTestSuite() { delete dir; }

    // Converts every source into `folder` with the given settings.
    CommandResult convert(const std::string& format, const std::string& folder,
                          const std::vector<std::string>& settings,
                          const std::vector<std::string>& sources = kSources) {
        fs::create_directories(home_.file(folder));
        std::vector<std::string> args{"convert", "-q", "-f", format, "-o", home_.file(folder)};
        for (const auto& s : settings) args.insert(args.end(), {"--set", s});
        for (const auto& s : sources) args.push_back(dir->file(s));
        return cli(home_, args);
    }
    std::vector<std::string> outputs(const std::string& folder, const std::string& ext) const {
        std::vector<std::string> paths;
        for (const auto& s : kSources)
            paths.push_back(home_.file(folder + "/" + fs::path(s).stem().string() + "." + ext));
        return paths;
    }

    static inline TempDir* dir = nullptr;
    static inline std::string coverSha, backSha;
    TempDir home_;
};

TEST_F(CoverArtCli, EverySourcesPicturesReachEveryOutputByteForByte) {
    const SeenPicture front{"3", "image/jpeg", "Front", coverSha};
    const SeenPicture back{"4", "image/png", "Rückseite", backSha};
    // Per source, the pictures each output must hold.
    const SeenPicture bareFront{"3", "image/jpeg", "", coverSha};  // covr has no description
    std::vector<std::vector<SeenPicture>> expected{{front, back}, {front}, {bareFront}};
    // Taggers keep their own frame order; pictures are compared in the order of their bytes.
    const auto bySha = [](const SeenPicture& a, const SeenPicture& b) { return a.sha < b.sha; };
    std::sort(expected[0].begin(), expected[0].end(), bySha);
    for (const auto& kind : kOutputs) {
        SCOPED_TRACE(kind.format);
        const auto r = convert(kind.format, kind.format, {"coverart=1"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        auto seen = picturesOf(outputs(kind.format, kind.format));
        for (size_t s = 0; s < kSources.size(); ++s) {
            std::sort(seen[s].begin(), seen[s].end(), bySha);
            SCOPED_TRACE(kSources[s]);
            ASSERT_EQ(seen[s].size(), expected[s].size());
            for (size_t i = 0; i < seen[s].size(); ++i) {
                EXPECT_EQ(seen[s][i].sha, expected[s][i].sha) << "picture " << i;
                if (kind.keepsType && kind.format != "ape") {
                    EXPECT_EQ(seen[s][i], expected[s][i]);
                } else if (kind.format == "ape") {
                    // APE names the type in the item name and stores no MIME type.
                    EXPECT_EQ(seen[s][i].type, expected[s][i].type == "3" ? "Cover Art (Front)"
                                                                          : "Cover Art (Back)");
                    EXPECT_EQ(seen[s][i].description, expected[s][i].description);
                } else {
                    EXPECT_EQ(seen[s][i].mime, expected[s][i].mime);
                }
            }
        }
    }
}

TEST_F(CoverArtCli, CoverArtOffCarriesNoPictureButTheTags) {
    for (const auto& kind : kOutputs) {
        SCOPED_TRACE(kind.format);
        const auto r = convert(kind.format, kind.format, {"coverart=0"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto paths = outputs(kind.format, kind.format);
        for (const auto& pictures : picturesOf(paths)) EXPECT_TRUE(pictures.empty());
        // The text tags still travel.
        if (kind.format != "m4a") {
            for (const auto& tags : mutagenRead(paths)) EXPECT_EQ(tags.count("title"), 1u);
        }
    }
}

TEST_F(CoverArtCli, PictureOverTheLimitIsSkippedWholeWithANote) {
    const auto jpegSize = fs::file_size(dir->file("cover.jpg"));
    const auto pngSize = fs::file_size(dir->file("back.png"));
    ASSERT_LT(pngSize, jpegSize);
    const std::string limit = "coverartlimit=" + std::to_string(jpegSize - 1);
    for (const auto& kind : {kOutputs[0], kOutputs[1]}) {
        SCOPED_TRACE(kind.format);
        const auto r = convert(kind.format, kind.format, {limit}, {"apic.mp3"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_NE(r.err.find("1 picture larger than the limit was left out"), std::string::npos)
            << r.err;
        const auto seen = picturesOf({home_.file(kind.format + "/apic." + kind.format)});
        ASSERT_EQ(seen[0].size(), 1u);
        EXPECT_EQ(seen[0][0].sha, backSha);
    }
}

TEST_F(CoverArtCli, OutputsWithoutPicturesConvertWithoutError) {
    for (const std::string format : {"wav", "amr"}) {
        SCOPED_TRACE(format);
        const auto r = convert(format, format, {"coverart=1"}, {"apic.mp3"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_TRUE(fs::exists(home_.file(format + "/apic." + format)));
        EXPECT_EQ(r.err.find("picture"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace sonomorph
