// Tags of WAVE and AIFF files through sonomorph-cli: an AIFF's ID3 chunk (written by
// mutagen) reaches a FLAC output whole; WAV outputs get tags only with wavtags=1, and
// mutagen reads every field back from them.

#include "clikit.h"
#include "support/mutagen.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;

const char* kTagAiff = R"PY(
import sys
from mutagen.aiff import AIFF
from mutagen.id3 import TIT2, TPE1, TPE2, TALB, TRCK, TPOS, TDRC, TXXX, USLT, APIC
f = AIFF(sys.argv[1])
f.add_tags()
for frame in (TIT2(encoding=3, text=['Blue in Green']), TPE1(encoding=3, text=['Ann', 'Bo']),
              TPE2(encoding=3, text=['Quartet']), TALB(encoding=3, text=['Sketches']),
              TRCK(encoding=3, text=['5/12']), TPOS(encoding=3, text=['2/3']),
              TDRC(encoding=3, text=['2001-05-04']),
              TXXX(encoding=3, desc='REPLAYGAIN_TRACK_GAIN', text=['-6.50 dB']),
              USLT(encoding=3, lang='eng', desc='', text='line one\nline two'),
              APIC(encoding=3, mime='image/png', type=4, desc='the back', data=b'\x89PNG back')):
    f.tags.add(frame)
f.save()
)PY";

// The fields mutagen reads from a FLAC or WAV output, as one sorted line.
const char* kRead = R"PY(
import sys, mutagen
f = mutagen.File(sys.argv[1])
if sys.argv[1].endswith('.flac'):
    t = {k.upper(): v for k, v in f.tags.as_dict().items()}
    pics = [(p.type, p.desc, p.data) for p in f.pictures]
elif f.tags is None:
    t, pics = {}, []
else:
    g = f.tags
    t = {'TITLE': g['TIT2'].text, 'ARTIST': g['TPE1'].text, 'ALBUMARTIST': g['TPE2'].text,
         'TRACK': g['TRCK'].text, 'DISC': g['TPOS'].text, 'DATE': [str(d) for d in g['TDRC'].text],
         'LYRICS': [g.getall('USLT')[0].text],
         'REPLAYGAIN_TRACK_GAIN': g['TXXX:REPLAYGAIN_TRACK_GAIN'].text}
    pics = [(int(p.type), p.desc, p.data) for p in g.getall('APIC')]
print(sorted((k, v) for k, v in t.items() if k in (
    'TITLE', 'ARTIST', 'ALBUMARTIST', 'TRACKNUMBER', 'TRACKTOTAL', 'TRACK', 'DISCNUMBER',
    'DISCTOTAL', 'DISC', 'DATE', 'LYRICS', 'REPLAYGAIN_TRACK_GAIN')), pics)
)PY";

TEST(WavTagsCli, AiffTagsReachFlacAndWavOutputsGetThemOnlyWhenAsked) {
    TempDir dir, home;
    const std::string aiff = dir.file("tune.aiff");
    ASSERT_EQ(run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", aiff, "synth", "0.3", "sine",
                   "440"})
                  .exitCode,
              0);
    auto r = python(kTagAiff, {aiff});
    ASSERT_EQ(r.exitCode, 0) << r.err;

    r = cli(home, {"convert", "-q", "-f", "flac", "-o", dir.file("flac"), aiff});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = python(kRead, {dir.file("flac/tune.flac")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "[('ALBUMARTIST', ['Quartet']), ('ARTIST', ['Ann', 'Bo']), ('DATE', ['2001-05-04']), "
              "('DISCNUMBER', ['2']), ('DISCTOTAL', ['3']), ('LYRICS', ['line one\\nline two']), "
              "('REPLAYGAIN_TRACK_GAIN', ['-6.50 dB']), ('TITLE', ['Blue in Green']), "
              "('TRACKNUMBER', ['5']), ('TRACKTOTAL', ['12'])] [(4, 'the back', b'\\x89PNG "
              "back')]\n");

    // A WAV output is plain by default, as players that refuse tag chunks need it.
    r = cli(home, {"convert", "-q", "-f", "wav", "-o", dir.file("plain"), aiff});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = python(kRead, {dir.file("plain/tune.wav")});
    EXPECT_EQ(r.out, "[] []\n") << r.err;

    r = cli(home,
            {"convert", "-q", "-f", "wav", "--set", "wavtags=1", "-o", dir.file("tagged"), aiff});
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    r = python(kRead, {dir.file("tagged/tune.wav")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out,
              "[('ALBUMARTIST', ['Quartet']), ('ARTIST', ['Ann', 'Bo']), ('DATE', ['2001-05-04']), "
              "('DISC', ['2/3']), ('LYRICS', ['line one\\nline two']), ('REPLAYGAIN_TRACK_GAIN', "
              "['-6.50 dB']), ('TITLE', ['Blue in Green']), ('TRACK', ['5/12'])] [(4, 'the "
              "back', b'\\x89PNG back')]\n");
    // The audio is the same as in the plain output.
    EXPECT_EQ(ffmpegDecode(dir.file("tagged/tune.wav"), "s16le"),
              ffmpegDecode(dir.file("plain/tune.wav"), "s16le"));
}

}  // namespace
}  // namespace sonomorph
