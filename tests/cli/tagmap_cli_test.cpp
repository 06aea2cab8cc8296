// sonomorph-cli carries every tag field: sources in FLAC, Ogg Vorbis, Opus, MP3 (ID3v2.3
// and 2.4), WavPack and Monkey's Audio, tagged by mutagen with a full field list, are
// converted to MP3, Ogg, FLAC and APE, and mutagen reads every field back. With tagsall=0
// only the six common values travel.
#include <filesystem>

#include "clikit.h"
#include "support/mutagen.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// Tags a file with the full field list in its own tag format ("tag PATH KIND ..."), or
// reads files into the common names and says how each differs from the list ("compare
// PATH ..."), from the six values ("six PATH ..."), or how the "fields" of info --json
// lines differ ("info FILE"). One line a file: "ok" or what differs. The names follow
// the MusicBrainz Picard tag mapping.
const char* kScript = R"PY(
import json, sys
import mutagen
from mutagen.id3 import ID3, UFID, TXXX, COMM, USLT, Frames
from mutagen.apev2 import APEv2

FULL = {
    'TITLE': ['Ça plane – 東京'], 'ARTIST': ['First Artist', 'Second Artist'],
    'ALBUM': ['The Album'], 'ALBUMARTIST': ['Various Artists'],
    'TRACKNUMBER': ['5'], 'TRACKTOTAL': ['12'], 'DISCNUMBER': ['2'], 'DISCTOTAL': ['3'],
    'DATE': ['2001-05-04'], 'GENRE': ['Jazz'], 'COMPOSER': ['Composer Ö'],
    'CONDUCTOR': ['The Conductor'], 'COMMENT': ['A comment'],
    'LYRICS': ['Line one\nLine two ♪'], 'BPM': ['120'], 'COMPILATION': ['1'],
    'ISRC': ['USRC17607839'], 'LABEL': ['The Label'], 'COPYRIGHT': ['2001 Someone'],
    'ENCODEDBY': ['Encoder Person'], 'ALBUMSORT': ['Album, The'],
    'ARTISTSORT': ['Artist, First'], 'ALBUMARTISTSORT': ['Artists, Various'],
    'TITLESORT': ['Plane'], 'COMPOSERSORT': ['Composer'],
    'MUSICBRAINZ_TRACKID': ['b9ab3b4e-5b9c-4a43-8f2b-4b8f0c4f2e11'],
    'MUSICBRAINZ_ALBUMID': ['0d4b7c5e-2f6a-4a7e-9a3f-1c2b3d4e5f60'],
    'REPLAYGAIN_TRACK_GAIN': ['-6.50 dB'], 'REPLAYGAIN_TRACK_PEAK': ['0.988312'],
    'MY_CUSTOM_FIELD': ['custom value'],
}
# ID3v2 text frames of the common names (the Picard mapping).
ID3_TEXT = {'TIT2': 'TITLE', 'TPE1': 'ARTIST', 'TALB': 'ALBUM', 'TPE2': 'ALBUMARTIST',
            'TCON': 'GENRE', 'TCOM': 'COMPOSER', 'TPE3': 'CONDUCTOR', 'TBPM': 'BPM',
            'TCMP': 'COMPILATION', 'TSRC': 'ISRC', 'TPUB': 'LABEL', 'TCOP': 'COPYRIGHT',
            'TENC': 'ENCODEDBY', 'TSOA': 'ALBUMSORT', 'TSOP': 'ARTISTSORT',
            'TSO2': 'ALBUMARTISTSORT', 'TSOT': 'TITLESORT', 'TSOC': 'COMPOSERSORT'}
ID3_USER = {'MusicBrainz Album Id': 'MUSICBRAINZ_ALBUMID'}
APE_NAMES = {'Title': 'TITLE', 'Artist': 'ARTIST', 'Album': 'ALBUM',
             'Album Artist': 'ALBUMARTIST', 'Year': 'DATE', 'Genre': 'GENRE',
             'Composer': 'COMPOSER', 'Conductor': 'CONDUCTOR', 'Comment': 'COMMENT',
             'Lyrics': 'LYRICS', 'BPM': 'BPM', 'Compilation': 'COMPILATION', 'ISRC': 'ISRC',
             'Label': 'LABEL', 'Copyright': 'COPYRIGHT', 'EncodedBy': 'ENCODEDBY'}
MB = 'http://musicbrainz.org'

def pair(out, number, total, text):
    n, _, t = text.partition('/')
    out[number] = [n]
    if t:
        out[total] = [t]

def tag(path, kind):
    if kind.startswith('id3'):
        t = ID3()
        for fid, key in ID3_TEXT.items():
            t.add(Frames[fid](encoding=1, text=FULL[key]))
        t.add(Frames['TRCK'](encoding=1, text=['5/12']))
        t.add(Frames['TPOS'](encoding=1, text=['2/3']))
        t.add(Frames['TDRC'](encoding=1, text=FULL['DATE']))
        t.add(COMM(encoding=1, lang='eng', desc='', text=FULL['COMMENT']))
        t.add(USLT(encoding=1, lang='eng', desc='', text=FULL['LYRICS'][0]))
        t.add(UFID(owner=MB, data=FULL['MUSICBRAINZ_TRACKID'][0].encode()))
        for desc, key in list(ID3_USER.items()) + [(k, k) for k in FULL if k.startswith('REPLAYGAIN') or k == 'MY_CUSTOM_FIELD']:
            t.add(TXXX(encoding=1, desc=desc, text=FULL[key]))
        t.save(path, v1=0, v2_version=3 if kind == 'id3v23' else 4, v23_sep=None)
    elif kind == 'ape':
        a = APEv2()
        names = {v: k for k, v in APE_NAMES.items()}
        for key, values in FULL.items():
            if key in ('TRACKNUMBER', 'TRACKTOTAL', 'DISCNUMBER', 'DISCTOTAL'):
                continue
            a[names.get(key, key)] = values
        a['Track'] = '5/12'
        a['Disc'] = '2/3'
        a.save(path)
    else:
        f = mutagen.File(path)
        if f.tags is None:
            f.add_tags()
        f.tags.clear()  # the encoder's own comment
        for key, values in FULL.items():
            f.tags[key] = values
        f.save()

def read(path):
    out = {}
    ext = path.rsplit('.', 1)[-1].lower()
    if ext == 'mp3':
        try:
            t = ID3(path)
        except mutagen.MutagenError:
            return out
        for frame in t.values():
            fid = frame.FrameID
            if fid in ID3_TEXT:
                out[ID3_TEXT[fid]] = [str(v) for v in frame.text]
            elif fid == 'TRCK':
                pair(out, 'TRACKNUMBER', 'TRACKTOTAL', str(frame.text[0]))
            elif fid == 'TPOS':
                pair(out, 'DISCNUMBER', 'DISCTOTAL', str(frame.text[0]))
            elif fid == 'TDRC':
                out['DATE'] = [str(v) for v in frame.text]
            elif fid == 'COMM' and frame.desc == '':
                out['COMMENT'] = list(frame.text)
            elif fid == 'USLT':
                out['LYRICS'] = [frame.text]
            elif fid == 'UFID' and frame.owner == MB:
                out['MUSICBRAINZ_TRACKID'] = [frame.data.decode()]
            elif fid == 'TXXX':
                out[ID3_USER.get(frame.desc, frame.desc.upper())] = list(frame.text)
            elif fid != 'APIC':
                out['?' + fid] = [str(frame)]
    elif ext in ('ape', 'wv'):
        try:
            items = APEv2(path).items()
        except mutagen.MutagenError:
            return out
        for k, v in items:
            if k == 'Track':
                pair(out, 'TRACKNUMBER', 'TRACKTOTAL', str(v))
            elif k == 'Disc':
                pair(out, 'DISCNUMBER', 'DISCTOTAL', str(v))
            else:
                out[APE_NAMES.get(k, k.upper())] = list(v)
    else:
        f = mutagen.File(path)
        for k, v in (f.tags.as_dict() if f.tags is not None else {}).items():
            out[k.upper()] = v
    return out

def differences(got, want):
    diff = {k: [got.get(k), want.get(k)] for k in set(got) | set(want) if got.get(k) != want.get(k)}
    return 'ok' if not diff else json.dumps(diff, ensure_ascii=True, sort_keys=True)

mode, args = sys.argv[1], sys.argv[2:]
if mode == 'tag':
    for path, kind in zip(args[0::2], args[1::2]):
        tag(path, kind)
elif mode == 'compare':
    for path in args:
        print(differences(read(path), FULL))
elif mode == 'six':
    # The six values as the six-value record holds them: one artist, the track text
    # as the source gave it ("5" or "5/12"), the year alone or the whole date; nothing
    # else.
    for path in args:
        got = read(path)
        if 'speex' in path:
            # Speex sources give no six values, only the map (APE writes the six items
            # empty).
            print(differences({k: v for k, v in got.items() if v != ['']}, {}))
            continue
        want = {k: FULL[k][:1] for k in ('TITLE', 'ALBUM', 'GENRE')}
        # One artist: the first, or the last where later comments replace earlier ones.
        if got.get('ARTIST') in ([a] for a in FULL['ARTIST']):
            want['ARTIST'] = got['ARTIST']
        for k, v in (('TRACKNUMBER', (['5'], ['5/12'])), ('TRACKTOTAL', (['12'],))):
            if got.get(k) in v:
                want[k] = got[k]
        if got.get('DATE') in (['2001'], FULL['DATE']):
            want['DATE'] = got['DATE']
        print(differences(got, want))
elif mode == 'info':
    for line in open(args[0], encoding='utf-8'):
        print(differences(json.loads(line)['fields'], FULL))
elif mode == 'raw':
    # The date and number frames of an ID3v2 tag as stored.
    for path in args:
        t = ID3(path, translate=False)
        print(json.dumps({'version': '2.%d' % t.version[1], **{f: str(t[f]) for f in ('TYER', 'TDAT', 'TIME', 'TDRC', 'TRCK', 'TPOS') if f in t}}, sort_keys=True))
)PY";

// Lines of the script's answer.
std::vector<std::string> script(const std::vector<std::string>& args) {
    const auto r = python(kScript, args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each source by its name, the extension that names its type and its tag kind.
struct Source {
    std::string name;
    std::string extension;
    std::string kind;
};

const std::vector<Source>& sources() {
    static const std::vector<Source> rows{
        {"vorbis_flac", "flac", "vorbis"}, {"vorbis_ogg", "ogg", "vorbis"},
        {"vorbis_opus", "opus", "vorbis"}, {"vorbis_speex", "spx", "vorbis"},
        {"id3v23", "mp3", "id3v23"},       {"id3v24", "mp3", "id3v24"},
        {"ape_wavpack", "wv", "ape"},      {"ape_monkey", "ape", "ape"},
    };
    return rows;
}

const std::vector<std::string> kOutputs{"mp3", "ogg", "flac", "ape"};

class TagMapCli : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir = new TempDir;
        const std::string wav = dir->file("plain.wav");
        ASSERT_EQ(run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "0.4",
                       "sine", "440"})
                      .exitCode,
                  0);
        auto make = [&](const Source& s) -> std::vector<std::string> {
            const std::string path = file(s);
            if (s.extension == "flac") return {"flac", "-s", "-f", wav, "-o", path};
            if (s.extension == "ogg") return {"oggenc", "-Q", wav, "-o", path};
            if (s.extension == "opus") return {"opusenc", "--quiet", wav, path};
            if (s.extension == "spx") return {"speexenc", "--quiet", wav, path};
            if (s.extension == "mp3") return {"lame", "--quiet", wav, path};
            if (s.extension == "wv") return {"wavpack", "-q", wav, "-o", path};
            return {"ffmpeg", "-v",        "error",
                    "-y",     "-i",        wav,
                    "-c:a",   "pcm_s16le", dir->file(s.name + ".wav")};
        };
        std::vector<std::string> tagArgs{"tag"};
        for (const auto& s : sources()) {
            const auto r = run(make(s));
            ASSERT_EQ(r.exitCode, 0) << s.name << ": " << r.err;
            tagArgs.push_back(file(s));
            tagArgs.push_back(s.kind);
        }
        // Monkey's Audio: our own writer, from a copy of the WAV under the source's name.
        const Source& monkey = sources().back();
        TempDir home;
        const auto r = cli(home, {"convert", "-q", "-f", "ape", "-o", dir->file("ape"),
                                  dir->file(monkey.name + ".wav")});
        ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
        fs::rename(dir->file("ape/" + monkey.name + ".ape"), file(monkey));
        const auto tagged = python(kScript, tagArgs);
        ASSERT_EQ(tagged.exitCode, 0) << tagged.err;
    }
    static void TearDownTestSuite() { delete dir; }

    static std::string file(const Source& s) { return dir->file(s.name + "." + s.extension); }

    // Converts every source into `folder` as each output type; the outputs by type.
    std::map<std::string, std::vector<std::string>> convertAll(const std::string& folder,
                                                               std::vector<std::string> extra) {
        std::map<std::string, std::vector<std::string>> outputs;
        for (const auto& type : kOutputs) {
            const std::string out = home_.file(folder + "/" + type);
            fs::create_directories(out);
            std::vector<std::string> args{"convert", "-q", "-f", type, "-o", out};
            args.insert(args.end(), extra.begin(), extra.end());
            for (const auto& s : sources()) {
                args.push_back(file(s));
                outputs[type].push_back(out + "/" + s.name + "." + type);
            }
            const auto r = cli(home_, args);
            EXPECT_EQ(r.exitCode, 0) << type << ": " << r.out << r.err;
        }
        return outputs;
    }

    static inline TempDir* dir = nullptr;
    TempDir home_;
};

TEST_F(TagMapCli, EveryFieldTravelsFromEachSourceToEachOutput) {
    std::vector<std::string> paths{"compare"};
    for (const auto& s : sources()) paths.push_back(file(s));
    // The sources themselves hold the list, as mutagen reads them.
    const auto seen = script(paths);
    ASSERT_EQ(seen.size(), sources().size());
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], "ok") << sources()[i].name;

    const auto outputs = convertAll("all", {});
    for (const auto& type : kOutputs) {
        std::vector<std::string> args{"compare"};
        args.insert(args.end(), outputs.at(type).begin(), outputs.at(type).end());
        const auto result = script(args);
        ASSERT_EQ(result.size(), sources().size()) << type;
        for (size_t i = 0; i < result.size(); ++i)
            EXPECT_EQ(result[i], "ok") << sources()[i].name << " to " << type;
    }

    // ID3v2.3 has no full date frame: the year in TYER and day and month in TDAT; the
    // numbers keep their totals.
    const auto raw = script({"raw", outputs.at("mp3").front()});
    EXPECT_EQ(raw, std::vector<std::string>{"{\"TDAT\": \"0405\", \"TPOS\": \"2/3\", \"TRCK\": "
                                            "\"5/12\", \"TYER\": \"2001\", \"version\": \"2.3\"}"});
}

TEST_F(TagMapCli, WithTagsAllOffOnlyTheSixValuesTravel) {
    const auto outputs = convertAll("six", {"--set", "tagsall=0"});
    for (const auto& type : kOutputs) {
        std::vector<std::string> args{"six"};
        args.insert(args.end(), outputs.at(type).begin(), outputs.at(type).end());
        const auto result = script(args);
        ASSERT_EQ(result.size(), sources().size()) << type;
        for (size_t i = 0; i < result.size(); ++i)
            EXPECT_EQ(result[i], "ok") << sources()[i].name << " to " << type;
    }
}

TEST_F(TagMapCli, InfoJsonGivesEveryField) {
    std::vector<std::string> args{"info", "--json"};
    for (const auto& s : sources()) args.push_back(file(s));
    const auto r = cli(home_, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    TempDir tmp;
    writeFile(tmp.file("info.json"), r.out);
    const auto result = script({"info", tmp.file("info.json")});
    ASSERT_EQ(result.size(), sources().size());
    for (size_t i = 0; i < result.size(); ++i) EXPECT_EQ(result[i], "ok") << sources()[i].name;
}

}  // namespace
}  // namespace sonomorph
