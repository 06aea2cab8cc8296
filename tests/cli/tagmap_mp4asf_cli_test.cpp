// sonomorph-cli carries every tag field and picture through M4A and WMA files: sources
// made by FFmpeg (AAC, WMA v2) and flac, tagged by mutagen with a full field list and two
// pictures, are converted M4A->FLAC, WMA->FLAC, FLAC->M4A, FLAC->WMA, M4A->M4A and
// WMA->WMA, and mutagen reads every field and picture back. With tagsall=0 only the six
// common values travel.
#include <filesystem>

#include "clikit.h"
#include "support/mutagen.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// "tag PATH..." tags each file (by its extension) with the full list and two pictures;
// "compare KEEP PATH..." reads each file into the common names and says how it differs
// from the list, and how its pictures differ from the two (KEEP "full": bytes, types and
// descriptions; "bytes": the bytes, where a file on the way had only them). "six PATH..."
// says how a file differs from the six values; "info FILE" how the "fields" of info --json
// lines differ from the list. One line a file: "ok" or what differs. The MP4 and ASF
// names are those of the MusicBrainz Picard tag mapping.
const char* kScript = R"PY(
import hashlib, json, struct, sys, zlib
from mutagen.asf import ASF, ASFBoolAttribute, ASFByteArrayAttribute
from mutagen.flac import FLAC, Picture
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm

FULL = {
    'TITLE': ['Ça plane – 東京'], 'ARTIST': ['First Artist', 'Second Artist'],
    'ALBUM': ['The Album'], 'ALBUMARTIST': ['Various Artists'],
    'TRACKNUMBER': ['5'], 'TRACKTOTAL': ['12'], 'DISCNUMBER': ['2'], 'DISCTOTAL': ['3'],
    'DATE': ['2001-05-04'], 'GENRE': ['Jazz'], 'COMPOSER': ['Composer Ö'],
    'CONDUCTOR': ['The Conductor'], 'COMMENT': ['A comment'],
    'LYRICS': ['Line one\nLine two ♪'], 'BPM': ['120'], 'COMPILATION': ['1'],
    'ISRC': ['USRC17607839'], 'LABEL': ['The Label'], 'COPYRIGHT': ['2001 Someone'],
    'ENCODEDBY': ['Encoder Person'], 'ARTISTSORT': ['Artist, First'],
    'MUSICBRAINZ_TRACKID': ['b9ab3b4e-5b9c-4a43-8f2b-4b8f0c4f2e11'],
    'MUSICBRAINZ_ALBUMID': ['0d4b7c5e-2f6a-4a7e-9a3f-1c2b3d4e5f60'],
    'MUSICBRAINZ_ARTISTID': ['4c5d6e7f-8091-4a2b-9c3d-4e5f60718293',
                             '5d6e7f80-91a2-4b3c-8d4e-5f6071829304'],
    'REPLAYGAIN_TRACK_GAIN': ['-6.50 dB'], 'REPLAYGAIN_TRACK_PEAK': ['0.988312'],
    'MY_CUSTOM_FIELD': ['custom value'],
}
MP4_TEXT = {'\xa9nam': 'TITLE', '\xa9ART': 'ARTIST', '\xa9alb': 'ALBUM', 'aART': 'ALBUMARTIST',
            '\xa9day': 'DATE', '\xa9gen': 'GENRE', '\xa9wrt': 'COMPOSER', '\xa9cmt': 'COMMENT',
            '\xa9lyr': 'LYRICS', 'cprt': 'COPYRIGHT', 'soar': 'ARTISTSORT'}
MP4_FREE = {'MusicBrainz Track Id': 'MUSICBRAINZ_TRACKID',
            'MusicBrainz Album Id': 'MUSICBRAINZ_ALBUMID',
            'MusicBrainz Artist Id': 'MUSICBRAINZ_ARTISTID',
            'replaygain_track_gain': 'REPLAYGAIN_TRACK_GAIN',
            'replaygain_track_peak': 'REPLAYGAIN_TRACK_PEAK'}
FREE = '----:com.apple.iTunes:'
ASF_TEXT = {'Title': 'TITLE', 'Author': 'ARTIST', 'WM/AlbumTitle': 'ALBUM',
            'WM/AlbumArtist': 'ALBUMARTIST', 'WM/Year': 'DATE', 'WM/Genre': 'GENRE',
            'WM/Composer': 'COMPOSER', 'WM/Conductor': 'CONDUCTOR', 'Description': 'COMMENT',
            'WM/Lyrics': 'LYRICS', 'WM/BeatsPerMinute': 'BPM', 'WM/ISRC': 'ISRC',
            'WM/Publisher': 'LABEL', 'Copyright': 'COPYRIGHT', 'WM/EncodedBy': 'ENCODEDBY',
            'WM/ArtistSortOrder': 'ARTISTSORT', 'WM/TrackNumber': 'TRACKNUMBER',
            'TotalTracks': 'TRACKTOTAL', 'MusicBrainz/Track Id': 'MUSICBRAINZ_TRACKID',
            'MusicBrainz/Album Id': 'MUSICBRAINZ_ALBUMID',
            'MusicBrainz/Artist Id': 'MUSICBRAINZ_ARTISTID',
            'replaygain_track_gain': 'REPLAYGAIN_TRACK_GAIN',
            'replaygain_track_peak': 'REPLAYGAIN_TRACK_PEAK'}
# What FFmpeg writes about itself and the encoding.
MADE_BY = {'\xa9too', FREE + 'iTunSMPB', 'WM/EncodingSettings', 'WMFSDKVersion', 'WMFSDKNeeded', 'IsVBR',
           'DeviceConformanceTemplate'}

def png(rgb):
    rows = b''.join(b'\0' + bytes(rgb) * 4 for _ in range(4))
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 4, 4, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))

PICTURES = [(3, 'Front ♪ cover', png((200, 10, 10))), (4, 'The back', png((10, 10, 200)))]

def asf_picture(kind, desc, data):
    return (struct.pack('<bI', kind, len(data)) + 'image/png\0'.encode('utf-16-le')
            + (desc + '\0').encode('utf-16-le') + data)

def tag(path):
    ext = path.rsplit('.', 1)[-1]
    if ext == 'm4a':
        f = MP4(path)
        for item, key in MP4_TEXT.items():
            f[item] = FULL[key]
        f['trkn'] = [(5, 12)]
        f['disk'] = [(2, 3)]
        f['tmpo'] = [120]
        f['cpil'] = True
        names = {v: k for k, v in MP4_FREE.items()}
        for key in ('MUSICBRAINZ_TRACKID', 'MUSICBRAINZ_ALBUMID', 'MUSICBRAINZ_ARTISTID',
                    'REPLAYGAIN_TRACK_GAIN', 'REPLAYGAIN_TRACK_PEAK', 'ISRC', 'LABEL',
                    'CONDUCTOR', 'ENCODEDBY', 'MY_CUSTOM_FIELD'):
            f[FREE + names.get(key, key)] = [MP4FreeForm(v.encode()) for v in FULL[key]]
        f['covr'] = [MP4Cover(d, imageformat=MP4Cover.FORMAT_PNG) for _, _, d in PICTURES]
    elif ext == 'wma':
        f = ASF(path)
        for name, key in ASF_TEXT.items():
            if key not in ('TRACKNUMBER', 'TRACKTOTAL'):
                f[name] = FULL[key]
        f['WM/TrackNumber'] = ['5']
        f['TotalTracks'] = ['12']
        f['WM/PartOfSet'] = ['2/3']
        f['WM/IsCompilation'] = [ASFBoolAttribute(True)]
        f['MY_CUSTOM_FIELD'] = FULL['MY_CUSTOM_FIELD']
        f['WM/Picture'] = [ASFByteArrayAttribute(asf_picture(*p)) for p in PICTURES]
    else:
        f = FLAC(path)
        f.clear_pictures()
        f.tags.clear()
        for key, values in FULL.items():
            f.tags[key] = values
        for kind, desc, data in PICTURES:
            p = Picture()
            p.type, p.desc, p.mime, p.data = kind, desc, 'image/png', data
            f.add_picture(p)
    f.save()

def put(out, key, values):
    out.setdefault(key, []).extend(values)

def read(path):
    out, pictures = {}, []
    ext = path.rsplit('.', 1)[-1]
    if ext == 'm4a':
        f = MP4(path)
        for item, values in (f.tags or {}).items():
            if item in MP4_TEXT:
                put(out, MP4_TEXT[item], list(values))
            elif item in ('trkn', 'disk'):
                n, t = values[0]
                if n:
                    put(out, 'TRACKNUMBER' if item == 'trkn' else 'DISCNUMBER', [str(n)])
                if t:
                    put(out, 'TRACKTOTAL' if item == 'trkn' else 'DISCTOTAL', [str(t)])
            elif item == 'tmpo':
                put(out, 'BPM', [str(v) for v in values])
            elif item == 'cpil':
                put(out, 'COMPILATION', ['1' if values else '0'])
            elif item.startswith(FREE) and item not in MADE_BY:
                name = item[len(FREE):]
                put(out, MP4_FREE.get(name, name.upper()), [bytes(v).decode() for v in values])
            elif item == 'covr':
                pictures = [(None, None, bytes(v)) for v in values]
            elif item not in MADE_BY:
                out['?' + item] = [repr(values)]
    elif ext == 'wma':
        f = ASF(path)
        for name, values in f.tags.as_dict().items():
            if name == 'WM/PartOfSet':
                n, _, t = str(values[0]).partition('/')
                put(out, 'DISCNUMBER', [n])
                put(out, 'DISCTOTAL', [t])
            elif name == 'WM/IsCompilation':
                put(out, 'COMPILATION', ['1' if values[0].value else '0'])
            elif name == 'WM/Picture':
                for v in values:
                    raw = v.value
                    kind, size = struct.unpack('<bI', raw[:5])
                    mime_end = raw.index(b'\0\0', 5)
                    while (mime_end - 5) % 2:
                        mime_end = raw.index(b'\0\0', mime_end + 1)
                    at = mime_end + 2
                    desc_end = raw.index(b'\0\0', at)
                    while (desc_end - at) % 2:
                        desc_end = raw.index(b'\0\0', desc_end + 1)
                    pictures.append((kind, raw[at:desc_end].decode('utf-16-le'),
                                     raw[desc_end + 2:desc_end + 2 + size]))
            elif name not in MADE_BY:
                put(out, ASF_TEXT.get(name, name), [str(v) for v in values])
    else:
        f = FLAC(path)
        for key, values in (f.tags.as_dict() if f.tags else {}).items():
            out[key.upper()] = values
        pictures = [(p.type, p.desc, p.data) for p in f.pictures]
    return out, pictures

def differences(got, want):
    diff = {k: [got.get(k), want.get(k)] for k in set(got) | set(want) if got.get(k) != want.get(k)}
    return 'ok' if not diff else json.dumps(diff, ensure_ascii=True, sort_keys=True)

def picture_differences(got, keep):
    digest = lambda pics: [(k, d, hashlib.md5(b).hexdigest()) if keep == 'full'
                           else hashlib.md5(b).hexdigest() for k, d, b in pics]
    want = digest(PICTURES)
    return 'ok' if digest(got) == want else json.dumps([digest(got), want], ensure_ascii=True)

mode, args = sys.argv[1], sys.argv[2:]
if mode == 'tag':
    for path in args:
        tag(path)
elif mode == 'compare':
    for path in args[1:]:
        fields, pictures = read(path)
        result = [differences(fields, FULL), picture_differences(pictures, args[0])]
        print('ok' if result == ['ok', 'ok'] else ' '.join(result))
elif mode == 'six':
    for path in args:
        got = read(path)[0]
        want = {k: FULL[k][:1] for k in ('TITLE', 'ALBUM', 'GENRE', 'DATE')}
        # One artist; the track as the six-value record holds it, alone or with its total.
        if got.get('ARTIST') in ([a] for a in FULL['ARTIST']):
            want['ARTIST'] = got['ARTIST']
        for k, v in (('TRACKNUMBER', (['5'], ['5/12'])), ('TRACKTOTAL', (['12'],))):
            if got.get(k) in v:
                want[k] = got[k]
        print(differences(got, want))
elif mode == 'info':
    for line in open(args[0], encoding='utf-8'):
        print(differences(json.loads(line)['fields'], FULL))
)PY";

std::vector<std::string> script(const std::vector<std::string>& args) {
    // Runs the embedded script once; it prints one line per file path it receives.
    const auto r = python(kScript, args);
    // EXPECT because a function that returns a value cannot use gtest's fatal assertions. The
    // printed lines are still returned, and callers compare them whole or check their count.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    // One element per line of stdout, in the order the script printed them.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// One conversion: source type, output type, and whether every picture keeps its type and
// description (MP4 "covr" items hold the bytes only).
struct Route {
    // Extension of the source to convert. source() turns it into <dir>/source.<from>.
    std::string from;
    // Passed to convert as -f and used as the output's extension.
    std::string to;
    // Chooses "full" or "bytes" for the comparison. It is false whenever either end is M4A,
    // because MP4 "covr" items keep only the bytes.
    bool picturesWhole;
};

// The index of each route also names its output folder. That keeps flac to m4a and m4a to m4a,
// which both yield source.m4a, in separate places.
const std::vector<Route> kRoutes{
    {"m4a", "flac", false}, {"wma", "flac", true}, {"flac", "m4a", false},
    {"flac", "wma", true},  {"m4a", "m4a", false}, {"wma", "wma", true},
};

class TagMapMp4AsfCli : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Static pointer, shared by all tests, freed in TearDownTestSuite.
        dir = new TempDir;
        const std::string wav = dir->file("plain.wav");
        // 0.4 s of a 440 Hz stereo sine at 44.1 kHz and 16 bit. All three sources are encoded from
        // it.
        ASSERT_EQ(run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "0.4",
                       "sine", "440"})
                      .exitCode,
                  0);
        // -y lets FFmpeg overwrite without asking. Each maker ends with its output path, which the
        // failure message below prints.
        const std::vector<std::vector<std::string>> makers{
            {"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "aac", source("m4a")},
            {"ffmpeg", "-v", "error", "-y", "-i", wav, "-c:a", "wmav2", source("wma")},
            {"flac", "-s", "-f", wav, "-o", source("flac")},
        };
        for (const auto& maker : makers) {
            const auto r = run(maker);
            // maker.back() is the source path, so a failure names the file that was not made.
            ASSERT_EQ(r.exitCode, 0) << maker.back() << ": " << r.err;
        }
        // One run tags all three sources. The script picks the writer by extension, and for FLAC
        // it clears the encoder's comment and any pictures before writing the list.
        const auto tagged = python(kScript, {"tag", source("m4a"), source("wma"), source("flac")});
        ASSERT_EQ(tagged.exitCode, 0) << tagged.err;
    }
    static void TearDownTestSuite() { delete dir; }

    // Every source shares the stem "source", so each output is source.<to> inside its route's
    // folder.
    static std::string source(const std::string& type) { return dir->file("source." + type); }

    // Converts each route's source into its own folder; the outputs in route order.
    std::vector<std::string> convertAll(const std::string& folder,
                                        const std::vector<std::string>& extra) {
        std::vector<std::string> outputs;
        // One convert run per route, so a route's options and input never mix with another's.
        for (size_t i = 0; i < kRoutes.size(); ++i) {
            // Folder named by the route index, for example <home>/all/4 for m4a to m4a.
            const std::string out = home_.file(folder + "/" + std::to_string(i));
            fs::create_directories(out);
            std::vector<std::string> args{"convert", "-q", "-f", kRoutes[i].to, "-o", out};
            // Extra options go before the single input path.
            args.insert(args.end(), extra.begin(), extra.end());
            args.push_back(source(kRoutes[i].from));
            const auto r = cli(home_, args);
            // EXPECT so the remaining routes are still converted after a failure. The message
            // names the route.
            EXPECT_EQ(r.exitCode, 0)
                << kRoutes[i].from << " to " << kRoutes[i].to << ": " << r.out << r.err;
            // Expected path of the output. The script's read fails when it is absent, and that
            // shows up as a non-ok or short answer.
            outputs.push_back(out + "/source." + kRoutes[i].to);
        }
        return outputs;
    }

    // Set only in SetUpTestSuite and shared across tests.
    static inline TempDir* dir = nullptr;
    // A fresh home for each test, holding that test's output folders.
    TempDir home_;
};

TEST_F(TagMapMp4AsfCli, EveryFieldAndPictureTravelsEachRoute) {
    // The sources hold the list as mutagen reads them.
    EXPECT_EQ(script({"compare", "bytes", source("m4a")}), std::vector<std::string>{"ok"});
    // WMA and FLAC store types and descriptions, so both are checked under "full" in one run.
    EXPECT_EQ(script({"compare", "full", source("wma"), source("flac")}),
              (std::vector<std::string>{"ok", "ok"}));

    // No extra options, so the full list is expected to travel on every route.
    const auto outputs = convertAll("all", {});
    for (size_t i = 0; i < kRoutes.size(); ++i) {
        // One run per output, because KEEP is per run and differs between routes.
        const auto result =
            script({"compare", kRoutes[i].picturesWhole ? "full" : "bytes", outputs[i]});
        EXPECT_EQ(result, std::vector<std::string>{"ok"})
            << kRoutes[i].from << " to " << kRoutes[i].to;
    }
}

TEST_F(TagMapMp4AsfCli, WithTagsAllOffOnlyTheSixValuesTravel) {
    // tagsall=0 on every route. The "six" mode here always expects the whole DATE "2001-05-04",
    // with one artist and the track either alone or with its total.
    const auto outputs = convertAll("six", {"--set", "tagsall=0"});
    std::vector<std::string> args{"six"};
    // All outputs go into one run, in route order, so answer line i belongs to kRoutes[i].
    args.insert(args.end(), outputs.begin(), outputs.end());
    const auto result = script(args);
    // Fatal so the indexed loop below cannot read past a short answer.
    ASSERT_EQ(result.size(), kRoutes.size());
    for (size_t i = 0; i < kRoutes.size(); ++i)
        EXPECT_EQ(result[i], "ok") << kRoutes[i].from << " to " << kRoutes[i].to;
}

TEST_F(TagMapMp4AsfCli, InfoJsonGivesEveryField) {
    // Info for the M4A and WMA sources only, so the answer must have exactly two lines, M4A first.
    const auto r = cli(home_, {"info", "--json", source("m4a"), source("wma")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    TempDir tmp;
    // Saved to a file because the script's "info" mode reads its JSON lines from a path.
    writeFile(tmp.file("info.json"), r.out);
    // Each line compares the "fields" of one file with the full list; pictures are not checked
    // here.
    EXPECT_EQ(script({"info", tmp.file("info.json")}), (std::vector<std::string>{"ok", "ok"}));
}

}  // namespace
}  // namespace sonomorph
