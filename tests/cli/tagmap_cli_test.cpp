// sonomorph-cli carries every tag field and picture from every source to every output:
// sources in FLAC, Ogg Vorbis, Opus, Speex, MP3 (ID3v2.3 and 2.4), WavPack, Monkey's Audio,
// M4A, WMA and AIFF, tagged by mutagen with a full field list and a front and a back cover,
// are each converted to MP3, Ogg, FLAC, APE, M4A and WMA, and mutagen reads every field
// and both pictures back. Every output holds the whole list; MP4 "covr" items hold a
// picture's bytes only, so a route through M4A compares the bytes and the others the
// bytes, types and descriptions too. With tagsall=0 only the six common values travel.
#include <filesystem>

#include "clikit.h"
#include "support/mutagen.h"

namespace sonomorph {
namespace {

using namespace sonomorph::test;
namespace fs = std::filesystem;

// "tag PATH KIND..." tags each file with the full list and two pictures in its own tag
// format (KIND "id3v23", "id3v24", "ape", else by the extension); "compare KEEP PATH..."
// reads each file into the common names and says how it differs from the list, and how
// its pictures differ from the two (KEEP "full": bytes, types and descriptions; "bytes":
// the bytes only). "six PATH..." says how a file differs from the six values, "info FILE"
// how the "fields" of info --json lines differ from the list, "raw PATH..." gives the
// ID3v2 date and number frames as stored. One line a file: "ok" or what differs. The
// names follow the MusicBrainz Picard tag mapping.
const char* kScript = R"PY(
import base64, hashlib, json, struct, sys, zlib
import mutagen
from mutagen.aiff import AIFF
from mutagen.apev2 import APEv2, APEValue, BINARY
from mutagen.asf import ASF, ASFBoolAttribute, ASFByteArrayAttribute
from mutagen.flac import FLAC, Picture
from mutagen.id3 import ID3, APIC, COMM, TXXX, UFID, USLT, Frames
from mutagen.mp4 import MP4, MP4Cover, MP4FreeForm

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
    'MUSICBRAINZ_ARTISTID': ['4c5d6e7f-8091-4a2b-9c3d-4e5f60718293',
                             '5d6e7f80-91a2-4b3c-8d4e-5f6071829304'],
    'REPLAYGAIN_TRACK_GAIN': ['-6.50 dB'], 'REPLAYGAIN_TRACK_PEAK': ['0.988312'],
    'MY_CUSTOM_FIELD': ['custom value'],
}
NUMBERS = ('TRACKNUMBER', 'TRACKTOTAL', 'DISCNUMBER', 'DISCTOTAL')
# ID3v2 text frames and user texts of the common names (the Picard mapping).
ID3_TEXT = {'TIT2': 'TITLE', 'TPE1': 'ARTIST', 'TALB': 'ALBUM', 'TPE2': 'ALBUMARTIST',
            'TCON': 'GENRE', 'TCOM': 'COMPOSER', 'TPE3': 'CONDUCTOR', 'TBPM': 'BPM',
            'TCMP': 'COMPILATION', 'TSRC': 'ISRC', 'TPUB': 'LABEL', 'TCOP': 'COPYRIGHT',
            'TENC': 'ENCODEDBY', 'TSOA': 'ALBUMSORT', 'TSOP': 'ARTISTSORT',
            'TSO2': 'ALBUMARTISTSORT', 'TSOT': 'TITLESORT', 'TSOC': 'COMPOSERSORT'}
ID3_USER = {'MusicBrainz Album Id': 'MUSICBRAINZ_ALBUMID',
            'MusicBrainz Artist Id': 'MUSICBRAINZ_ARTISTID'}
APE_NAMES = {'Title': 'TITLE', 'Artist': 'ARTIST', 'Album': 'ALBUM',
             'Album Artist': 'ALBUMARTIST', 'Year': 'DATE', 'Genre': 'GENRE',
             'Composer': 'COMPOSER', 'Conductor': 'CONDUCTOR', 'Comment': 'COMMENT',
             'Lyrics': 'LYRICS', 'BPM': 'BPM', 'Compilation': 'COMPILATION', 'ISRC': 'ISRC',
             'Label': 'LABEL', 'Copyright': 'COPYRIGHT', 'EncodedBy': 'ENCODEDBY'}
APE_COVERS = {'Cover Art (Front)': 3, 'Cover Art (Back)': 4}
MP4_TEXT = {'\xa9nam': 'TITLE', '\xa9ART': 'ARTIST', '\xa9alb': 'ALBUM', 'aART': 'ALBUMARTIST',
            '\xa9day': 'DATE', '\xa9gen': 'GENRE', '\xa9wrt': 'COMPOSER', '\xa9cmt': 'COMMENT',
            '\xa9lyr': 'LYRICS', 'cprt': 'COPYRIGHT', 'soal': 'ALBUMSORT', 'soar': 'ARTISTSORT',
            'soaa': 'ALBUMARTISTSORT', 'sonm': 'TITLESORT', 'soco': 'COMPOSERSORT'}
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
            'WM/AlbumSortOrder': 'ALBUMSORT', 'WM/ArtistSortOrder': 'ARTISTSORT',
            'WM/AlbumArtistSortOrder': 'ALBUMARTISTSORT', 'WM/TitleSortOrder': 'TITLESORT',
            'WM/ComposerSortOrder': 'COMPOSERSORT', 'WM/TrackNumber': 'TRACKNUMBER',
            'TotalTracks': 'TRACKTOTAL', 'MusicBrainz/Track Id': 'MUSICBRAINZ_TRACKID',
            'MusicBrainz/Album Id': 'MUSICBRAINZ_ALBUMID',
            'MusicBrainz/Artist Id': 'MUSICBRAINZ_ARTISTID',
            'replaygain_track_gain': 'REPLAYGAIN_TRACK_GAIN',
            'replaygain_track_peak': 'REPLAYGAIN_TRACK_PEAK'}
# What the encoders write about themselves.
MADE_BY = {'\xa9too', FREE + 'iTunSMPB', 'WM/EncodingSettings', 'WMFSDKVersion', 'WMFSDKNeeded',
           'IsVBR', 'DeviceConformanceTemplate'}
MB = 'http://musicbrainz.org'

def png(rgb):
    rows = b''.join(b'\0' + bytes(rgb) * 4 for _ in range(4))
    chunk = lambda t, d: struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d))
    return (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 4, 4, 8, 2, 0, 0, 0))
            + chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))

PICTURES = [(3, 'Front ♪ cover', png((200, 10, 10))), (4, 'The back', png((10, 10, 200)))]

def flac_picture(kind, desc, data):
    p = Picture()
    p.type, p.desc, p.mime, p.data = kind, desc, 'image/png', data
    return p

def asf_picture(kind, desc, data):
    return (struct.pack('<bI', kind, len(data)) + 'image/png\0'.encode('utf-16-le')
            + (desc + '\0').encode('utf-16-le') + data)

def tag_id3(t):
    for fid, key in ID3_TEXT.items():
        t.add(Frames[fid](encoding=1, text=FULL[key]))
    t.add(Frames['TRCK'](encoding=1, text=['5/12']))
    t.add(Frames['TPOS'](encoding=1, text=['2/3']))
    t.add(Frames['TDRC'](encoding=1, text=FULL['DATE']))
    t.add(COMM(encoding=1, lang='eng', desc='', text=FULL['COMMENT']))
    t.add(USLT(encoding=1, lang='eng', desc='', text=FULL['LYRICS'][0]))
    t.add(UFID(owner=MB, data=FULL['MUSICBRAINZ_TRACKID'][0].encode()))
    users = list(ID3_USER.items()) + [(k, k) for k in FULL if k.startswith('REPLAYGAIN') or k == 'MY_CUSTOM_FIELD']
    for desc, key in users:
        t.add(TXXX(encoding=1, desc=desc, text=FULL[key]))
    for kind, desc, data in PICTURES:
        t.add(APIC(encoding=1, mime='image/png', type=kind, desc=desc, data=data))

def tag(path, kind):
    ext = path.rsplit('.', 1)[-1]
    if kind.startswith('id3'):
        t = ID3()
        tag_id3(t)
        t.save(path, v1=0, v2_version=3 if kind == 'id3v23' else 4, v23_sep=None)
        return
    if kind == 'ape':
        f = APEv2()
        names = {v: k for k, v in APE_NAMES.items()}
        for key, values in FULL.items():
            if key not in NUMBERS:
                f[names.get(key, key)] = values
        f['Track'] = '5/12'
        f['Disc'] = '2/3'
        covers = {v: k for k, v in APE_COVERS.items()}
        for picture_type, desc, data in PICTURES:
            f[covers[picture_type]] = APEValue(desc.encode() + b'\0' + data, BINARY)
        f.save(path)
        return
    f = mutagen.File(path)
    if ext == 'aiff':
        f.add_tags()  # an ID3 chunk
        tag_id3(f.tags)
        f.save(v2_version=4)
        return
    if ext == 'm4a':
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
        for name, key in ASF_TEXT.items():
            if key not in NUMBERS:
                f[name] = FULL[key]
        f['WM/TrackNumber'] = ['5']
        f['TotalTracks'] = ['12']
        f['WM/PartOfSet'] = ['2/3']
        f['WM/IsCompilation'] = [ASFBoolAttribute(True)]
        f['MY_CUSTOM_FIELD'] = FULL['MY_CUSTOM_FIELD']
        f['WM/Picture'] = [ASFByteArrayAttribute(asf_picture(*p)) for p in PICTURES]
    else:
        # Vorbis comments: FLAC keeps pictures in their own blocks, the Ogg files in
        # METADATA_BLOCK_PICTURE comments.
        if f.tags is None:
            f.add_tags()
        f.tags.clear()  # the encoder's own comment
        for key, values in FULL.items():
            f.tags[key] = values
        if ext == 'flac':
            f.clear_pictures()
            for p in PICTURES:
                f.add_picture(flac_picture(*p))
        else:
            f.tags['METADATA_BLOCK_PICTURE'] = [
                base64.b64encode(flac_picture(*p).write()).decode() for p in PICTURES]
    f.save()

def put(out, key, values):
    out.setdefault(key, []).extend(values)

def pair(out, number, total, text):
    n, _, t = text.partition('/')
    out[number] = [n]
    if t:
        out[total] = [t]

def read_id3(t, out, pictures):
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
        elif fid == 'APIC':
            pictures.append((frame.type, frame.desc, frame.data))
        else:
            out['?' + fid] = [str(frame)]

def read_asf_picture(raw):
    kind, size = struct.unpack('<bI', raw[:5])
    mime_end = raw.index(b'\0\0', 5)
    while (mime_end - 5) % 2:
        mime_end = raw.index(b'\0\0', mime_end + 1)
    at = mime_end + 2
    desc_end = raw.index(b'\0\0', at)
    while (desc_end - at) % 2:
        desc_end = raw.index(b'\0\0', desc_end + 1)
    return kind, raw[at:desc_end].decode('utf-16-le'), raw[desc_end + 2:desc_end + 2 + size]

def read(path):
    out, pictures = {}, []
    ext = path.rsplit('.', 1)[-1]
    if ext in ('mp3', 'aiff'):
        try:
            t = ID3(path) if ext == 'mp3' else AIFF(path).tags
        except mutagen.MutagenError:
            t = None
        read_id3(t or {}, out, pictures)
    elif ext in ('ape', 'wv'):
        try:
            items = APEv2(path).items()
        except mutagen.MutagenError:
            items = []
        for k, v in items:
            if k == 'Track':
                pair(out, 'TRACKNUMBER', 'TRACKTOTAL', str(v))
            elif k == 'Disc':
                pair(out, 'DISCNUMBER', 'DISCTOTAL', str(v))
            elif v.kind == BINARY:
                desc, _, data = bytes(v).partition(b'\0')
                pictures.append((APE_COVERS.get(k), desc.decode(), data))
            else:
                out[APE_NAMES.get(k, k.upper())] = list(v)
    elif ext == 'm4a':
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
                pair(out, 'DISCNUMBER', 'DISCTOTAL', str(values[0]))
            elif name == 'WM/IsCompilation':
                put(out, 'COMPILATION', ['1' if values[0].value else '0'])
            elif name == 'WM/Picture':
                pictures += [read_asf_picture(v.value) for v in values]
            elif name not in MADE_BY:
                put(out, ASF_TEXT.get(name, name), [str(v) for v in values])
    else:
        f = mutagen.File(path)
        for key, values in (f.tags.as_dict() if f.tags is not None else {}).items():
            if key.upper() == 'METADATA_BLOCK_PICTURE':
                for v in values:
                    p = Picture(base64.b64decode(v))
                    pictures.append((p.type, p.desc, p.data))
            else:
                out[key.upper()] = values
        if ext == 'flac':
            pictures = [(p.type, p.desc, p.data) for p in f.pictures]
    return out, pictures

def differences(got, want):
    diff = {k: [got.get(k), want.get(k)] for k in set(got) | set(want) if got.get(k) != want.get(k)}
    return 'ok' if not diff else json.dumps(diff, ensure_ascii=True, sort_keys=True)

def picture_differences(got, keep):
    # As a set: ID3 frames and APE items come back in the tag's own order.
    digest = lambda pics: sorted((k, d, hashlib.md5(b).hexdigest()) if keep == 'full'
                                 else hashlib.md5(b).hexdigest() for k, d, b in pics)
    want = digest(PICTURES)
    return 'ok' if digest(got) == want else json.dumps([digest(got), want], ensure_ascii=True)

mode, args = sys.argv[1], sys.argv[2:]
if mode == 'tag':
    for path, kind in zip(args[0::2], args[1::2]):
        tag(path, kind)
elif mode == 'compare':
    for keep, path in zip(args[0::2], args[1::2]):
        fields, pictures = read(path)
        result = [differences(fields, FULL), picture_differences(pictures, keep)]
        print('ok' if result == ['ok', 'ok'] else ' '.join(result))
elif mode == 'six':
    for path in args:
        got = read(path)[0]
        if 'speex' in path:
            # Speex sources give no six values, only the map (APE writes the six items
            # empty).
            print(differences({k: v for k, v in got.items() if v != ['']}, {}))
            continue
        # The six values as the six-value record holds them: one artist (the first, or the
        # last where later comments replace earlier ones), the track text as the source
        # gave it ("5" or "5/12"), the year alone or the whole date; nothing else.
        want = {k: FULL[k][:1] for k in ('TITLE', 'ALBUM', 'GENRE')}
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
    // Runs the embedded script once with the mode and its arguments; the script prints exactly one
    // line per file it is given, so the returned vector lines up with the argument order.
    const auto r = python(kScript, args);
    // EXPECT rather than ASSERT because gtest's fatal assertions only work in functions returning
    // void. A failing run is recorded, whatever lines were printed are still returned, and callers
    // catch the gap with their own size checks.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    // Splits stdout on newlines, one element per printed line. A trailing newline adds no empty
    // element, so "ok\nok\n" gives two entries.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each source by its name, the extension that names its type, its tag kind and the
// command that makes it from the WAV (none: our own writer makes it).
struct Source {
    // Stem of the source file in the suite directory. Each row's name is distinct, so the two MP3
    // sources (id3v23, id3v24) get separate files and separate converted outputs even though they
    // share an extension.
    std::string name;
    // Decides how the script tags and reads the file, since both dispatch on the text after the
    // last dot. It is also the -f type when the CLI itself makes the source, and whether pictures
    // can keep their type and description ("m4a" cannot).
    std::string extension;
    // Sent to the script's "tag" mode next to the path. Only "id3v23", "id3v24" and "ape" choose a
    // writer there; the other kinds ("vorbis", "mp4", "asf", "aiff") fall through to the
    // extension.
    std::string kind;
    // Encoder argv with "{in}" and "{out}" placeholders, filled in by SetUpTestSuite. An empty
    // vector means the CLI's own convert command makes this source.
    std::vector<std::string> maker;
};

// Built once on first use and shared. Its order fixes the order of the "tag" arguments, of the
// files in each convert run, and of the script's answer lines, which the tests match back to rows
// by index.
const std::vector<Source>& sources() {
    static const std::vector<Source> rows{
        {"vorbis_flac", "flac", "vorbis", {"flac", "-s", "-f", "{in}", "-o", "{out}"}},
        {"vorbis_ogg", "ogg", "vorbis", {"oggenc", "-Q", "{in}", "-o", "{out}"}},
        {"vorbis_opus", "opus", "vorbis", {"opusenc", "--quiet", "{in}", "{out}"}},
        {"vorbis_speex", "spx", "vorbis", {"speexenc", "--quiet", "{in}", "{out}"}},
        {"id3v23", "mp3", "id3v23", {"lame", "--quiet", "{in}", "{out}"}},
        {"id3v24", "mp3", "id3v24", {"lame", "--quiet", "{in}", "{out}"}},
        {"ape_wavpack", "wv", "ape", {"wavpack", "-q", "{in}", "-o", "{out}"}},
        {"ape_monkey", "ape", "ape", {}},
        {"mp4_m4a",
         "m4a",
         "mp4",
         {"ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:a", "aac", "{out}"}},
        {"asf_wma",
         "wma",
         "asf",
         {"ffmpeg", "-v", "error", "-y", "-i", "{in}", "-c:a", "wmav2", "{out}"}},
        {"id3_aiff", "aiff", "aiff", {"sox", "{in}", "{out}"}},
    };
    return rows;
}

// Each entry is passed to convert as -f and is also the extension of the expected output, so every
// type produces one file per source in its own folder.
const std::vector<std::string> kOutputs{"mp3", "ogg", "flac", "ape", "m4a", "wma"};

// Whether a picture keeps its type and description on the way: not through MP4.
bool picturesWhole(const std::string& extension) { return extension != "m4a"; }

// Sources are made and tagged once for the whole suite in the shared directory. Each test converts
// them into folders under its own home_, so tests never write into each other's outputs.
class TagMapCli : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Held in a static pointer because SetUpTestSuite and TearDownTestSuite are static. It is
        // deleted in TearDownTestSuite, after every test has run.
        dir = new TempDir;
        const std::string wav = dir->file("plain.wav");
        // Makes 0.4 s of a 440 Hz sine at 44.1 kHz, stereo, 16 bit, from sox's null input. Every
        // encoder in sources() encodes from this one WAV, so all sources carry the same audio.
        ASSERT_EQ(run({"sox", "-n", "-r", "44100", "-c", "2", "-b", "16", wav, "synth", "0.4",
                       "sine", "440"})
                      .exitCode,
                  0);
        // Collects PATH KIND pairs for a single "tag" run after every file exists. The script zips
        // even and odd positions, so each path must be followed by its kind.
        std::vector<std::string> tagArgs{"tag"};
        for (const auto& s : sources()) {
            // The path and kind are queued before the file is made. Tagging happens only after the
            // loop, so the order inside the loop does not matter.
            tagArgs.push_back(file(s));
            tagArgs.push_back(s.kind);
            if (s.maker.empty()) {
                // Monkey's Audio: our own writer, from a copy of the WAV under the
                // source's name.
                fs::copy_file(wav, dir->file(s.name + ".wav"));
                // A fresh home just for this convert call; it is dropped once the branch ends.
                TempDir home;
                const auto r = cli(home, {"convert", "-q", "-f", s.extension, "-o",
                                          dir->file("own"), dir->file(s.name + ".wav")});
                ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
                // Moves the CLI-made file to file(s), so from here on it is handled exactly like
                // the encoder-made sources.
                fs::rename(dir->file("own/" + s.name + "." + s.extension), file(s));
                continue;
            }
            std::vector<std::string> maker = s.maker;
            // Replaces the placeholders and leaves every other argument as is. For example
            // {"flac","-s","-f","{in}","-o","{out}"} becomes flac -s -f <dir>/plain.wav -o
            // <dir>/vorbis_flac.flac.
            for (auto& arg : maker) arg = arg == "{in}" ? wav : arg == "{out}" ? file(s) : arg;
            const auto r = run(maker);
            ASSERT_EQ(r.exitCode, 0) << s.name << ": " << r.err;
        }
        // One script run tags every source. For Vorbis-comment files the script first clears the
        // encoder's own comment, so only the full list and the two pictures remain.
        const auto tagged = python(kScript, tagArgs);
        ASSERT_EQ(tagged.exitCode, 0) << tagged.err;
    }
    // Removes the shared directory, and with it every source, once all tests in the suite are
    // done.
    static void TearDownTestSuite() { delete dir; }

    // For example the Monkey's Audio row gives <dir>/ape_monkey.ape. Both the makers and the tests
    // use this path, so the names must agree.
    static std::string file(const Source& s) { return dir->file(s.name + "." + s.extension); }

    // Converts every source into `folder` as each output type, one run a type; the
    // outputs by type, in source order.
    std::map<std::string, std::vector<std::string>> convertAll(const std::string& folder,
                                                               std::vector<std::string> extra) {
        // Keyed by output type. Each vector follows sources() order, so outputs.at(type)[i] is
        // source i converted to that type.
        std::map<std::string, std::vector<std::string>> outputs;
        for (const auto& type : kOutputs) {
            // A separate folder per type under the test's home, so names like vorbis_flac.flac
            // from different types never clash.
            const std::string out = home_.file(folder + "/" + type);
            fs::create_directories(out);
            std::vector<std::string> args{"convert", "-q", "-f", type, "-o", out};
            // Options from the caller go before the input paths, so convert sees them ahead of the
            // files.
            args.insert(args.end(), extra.begin(), extra.end());
            for (const auto& s : sources()) {
                args.push_back(file(s));
                // Records the path where the output is expected, <out>/<source name>.<type>.
                // Whether the file really exists is only found out when the script reads it.
                outputs[type].push_back(out + "/" + s.name + "." + type);
            }
            const auto r = cli(home_, args);
            // EXPECT so the remaining types are still converted and checked after one type fails.
            EXPECT_EQ(r.exitCode, 0) << type << ": " << r.out << r.err;
        }
        return outputs;
    }

    // Shared by all tests and set only in SetUpTestSuite; it stays null before that.
    static inline TempDir* dir = nullptr;
    // A fresh temporary home for each test, given to every cli call so settings and outputs stay
    // per test.
    TempDir home_;
};

TEST_F(TagMapCli, EveryFieldAndPictureTravelsFromEachSourceToEachOutput) {
    // The sources themselves hold the list and the pictures, as mutagen reads them.
    std::vector<std::string> args{"compare"};
    for (const auto& s : sources()) {
        // The M4A source is compared on bytes only, because MP4 "covr" items never stored the type
        // or description in the first place.
        args.push_back(picturesWhole(s.extension) ? "full" : "bytes");
        args.push_back(file(s));
    }
    const auto seen = script(args);
    // Fatal here, so the indexed loop below never reads past the answer when the script printed
    // too few lines.
    ASSERT_EQ(seen.size(), sources().size());
    for (size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], "ok") << sources()[i].name;

    // No extra options, so the default settings decide that the full list travels.
    const auto outputs = convertAll("all", {});
    for (const auto& type : kOutputs) {
        args = {"compare"};
        for (size_t i = 0; i < sources().size(); ++i) {
            // Full comparison only when neither end is M4A. For example mp4_m4a to flac and
            // vorbis_flac to m4a both use "bytes", while vorbis_flac to wma uses "full".
            const bool whole = picturesWhole(sources()[i].extension) && picturesWhole(type);
            args.push_back(whole ? "full" : "bytes");
            // The outputs are sent in source order, so answer line i belongs to sources()[i].
            args.push_back(outputs.at(type)[i]);
        }
        const auto result = script(args);
        // Fatal so that a short answer for one type stops before indexing; the type is named to
        // show which run fell short.
        ASSERT_EQ(result.size(), sources().size()) << type;
        for (size_t i = 0; i < result.size(); ++i)
            EXPECT_EQ(result[i], "ok") << sources()[i].name << " to " << type;
    }

    // ID3v2.3 has no full date frame: the year in TYER and day and month in TDAT; the
    // numbers keep their totals.
    const auto raw = script({"raw", outputs.at("mp3").front()});
    // The expected line also proves the CLI writes ID3v2.3: "2001-05-04" is split into TYER "2001"
    // and TDAT "0405" (day then month), with no TDRC and no TIME frame. The script sorts the keys,
    // so the order here is fixed.
    EXPECT_EQ(raw, std::vector<std::string>{"{\"TDAT\": \"0405\", \"TPOS\": \"2/3\", \"TRCK\": "
                                            "\"5/12\", \"TYER\": \"2001\", \"version\": \"2.3\"}"});
}

TEST_F(TagMapCli, WithTagsAllOffOnlyTheSixValuesTravel) {
    // tagsall=0 is set through --set on every convert run. The "six" mode then takes each file's
    // own artist and track form where they are among the allowed variants.
    const auto outputs = convertAll("six", {"--set", "tagsall=0"});
    for (const auto& type : kOutputs) {
        // All outputs of one type go to one "six" run, in source order. A Speex source passes only
        // when its output carries no non-empty field at all.
        std::vector<std::string> args{"six"};
        args.insert(args.end(), outputs.at(type).begin(), outputs.at(type).end());
        const auto result = script(args);
        // Fatal on a wrong line count, so the indexed loop below stays within the answer.
        ASSERT_EQ(result.size(), sources().size()) << type;
        for (size_t i = 0; i < result.size(); ++i)
            EXPECT_EQ(result[i], "ok") << sources()[i].name << " to " << type;
    }
}

TEST_F(TagMapCli, InfoJsonGivesEveryField) {
    // One info run over every source. The script reads its output line by line, so it expects one
    // JSON object per file, in argument order.
    std::vector<std::string> args{"info", "--json"};
    for (const auto& s : sources()) args.push_back(file(s));
    const auto r = cli(home_, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    TempDir tmp;
    // Written to a file because the script's "info" mode takes a file path rather than stdin.
    writeFile(tmp.file("info.json"), r.out);
    const auto result = script({"info", tmp.file("info.json")});
    ASSERT_EQ(result.size(), sources().size());
    // Line i of the answer compares the "fields" of source i against the full list; pictures are
    // not part of this check.
    for (size_t i = 0; i < result.size(); ++i) EXPECT_EQ(result[i], "ok") << sources()[i].name;
}

}  // namespace
}  // namespace sonomorph
