#pragma once
// Tags written and read back by mutagen (python3-mutagen), a tag library we did not write.
// One Python process serves many files. Values travel as UTF-8, hex-encoded on the way
// back so that any text survives the pipe.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace sonomorph::test {

/// The six common values by their lower-case names: title, artist, album, track, year,
/// genre. Absent keys are absent tags.
using TagValues = std::map<std::string, std::string>;

/// One tag added to a file. Kinds: "id3v23", "id3v24" (ID3v2 at the front; `encoding`
/// is the ID3v2 text encoding: 0 Latin-1, 1 UTF-16, 3 UTF-8), "ape" (APEv2 at the end),
/// "lyrics3" (a Lyrics3 v2 block with the long title, artist and album) and "id3v1"
/// (the last 128 bytes). The end tags are stacked in the order APE, Lyrics3, ID3v1,
/// whatever the order of the layers.
struct TagLayer {
    std::string kind;
    TagValues values;
    int encoding = 3;
};

inline std::string jsonQuoted(const std::string& utf8) {
    std::string out = "\"";
    for (unsigned char c : utf8) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            static const char* digits = "0123456789abcdef";
            out += "\\u00";
            out += digits[c >> 4];
            out += digits[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

inline std::string jsonObject(const TagValues& values) {
    std::string out = "{";
    for (const auto& [k, v] : values)
        out += (out.size() > 1 ? "," : "") + jsonQuoted(k) + ":" + jsonQuoted(v);
    return out + "}";
}

/// Runs a Python program text with /usr/bin/python3.
inline CommandResult python(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/python3", "-c", program};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv);
}

/// Adds the layers to each file (path -> layers), all in one Python process.
inline void mutagenWrite(const std::vector<std::pair<std::string, std::vector<TagLayer>>>& jobs) {
    TempDir tmp;
    std::string json = "[";
    for (const auto& [path, layers] : jobs) {
        json += (json.size() > 1 ? "," : "") + std::string("{\"file\":") + jsonQuoted(path) +
                ",\"layers\":[";
        for (size_t i = 0; i < layers.size(); ++i)
            json += (i ? "," : "") + std::string("{\"kind\":") + jsonQuoted(layers[i].kind) +
                    ",\"encoding\":" + std::to_string(layers[i].encoding) +
                    ",\"tags\":" + jsonObject(layers[i].values) + "}";
        json += "]}";
    }
    writeFile(tmp.file("jobs.json"), json + "]");
    static const char* kWriter = R"PY(
import json, sys
from mutagen.id3 import ID3, TIT2, TPE1, TALB, TRCK, TDRC, TCON, MakeID3v1
from mutagen.apev2 import APEv2
FRAMES = (('title', TIT2), ('artist', TPE1), ('album', TALB), ('track', TRCK),
          ('year', TDRC), ('genre', TCON))
def frames(tags, encoding):
    return {cls.__name__: cls(encoding=encoding, text=[tags[k]]) for k, cls in FRAMES if k in tags}
def lyrics3(tags):
    body = b'IND00002' + b'10'
    for name, key in (('ETT', 'title'), ('EAR', 'artist'), ('EAL', 'album')):
        if key in tags:
            data = tags[key].encode('latin-1')
            body += name.encode() + b'%05d' % len(data) + data
    block = b'LYRICSBEGIN' + body
    return block + b'%06d' % len(block) + b'LYRICS200'
for job in json.load(open(sys.argv[1], encoding='utf-8')):
    path, tail = job['file'], {}
    for layer in job['layers']:
        kind, tags = layer['kind'], layer['tags']
        if kind in ('id3v23', 'id3v24'):
            t = ID3()
            for f in frames(tags, layer['encoding']).values():
                t.add(f)
            t.save(path, v1=0, v2_version=3 if kind == 'id3v23' else 4)
        elif kind == 'ape':
            a = APEv2()
            for k, v in tags.items():
                a[k.capitalize()] = v
            a.save(path)
        elif kind == 'lyrics3':
            tail['lyrics3'] = lyrics3(tags)
        elif kind == 'id3v1':
            tail['id3v1'] = MakeID3v1(frames(tags, 3))
        else:
            raise SystemExit('unknown tag kind ' + kind)
    with open(path, 'ab') as out:
        for k in ('lyrics3', 'id3v1'):
            out.write(tail.get(k, b''))
)PY";
    const auto r = python(kWriter, {tmp.file("jobs.json")});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

/// What mutagen reads from each file: the six values of its native tag (ID3v2 for
/// ".mp3", APEv2 for ".ape", Vorbis comments for ".flac" and ".ogg"), plus for MP3
/// "id3version" ("2.3", "2.4") and "id3v1" ("1" when the file ends in an ID3v1 tag).
/// Copies `plainMp3` to `<folder>/<name>.mp3` for each case (anything with `name` and
/// `layers`) and writes the case's tag layers into its copy, all in one mutagen run.
template <typename Cases>
void writeTaggedCopies(const std::string& plainMp3, const std::string& folder, const Cases& cases) {
    std::vector<std::pair<std::string, std::vector<TagLayer>>> jobs;
    for (const auto& c : cases) {
        const std::string copy = folder + "/" + c.name + ".mp3";
        std::filesystem::copy_file(plainMp3, copy);
        jobs.emplace_back(copy, c.layers);
    }
    mutagenWrite(jobs);
}

inline std::vector<TagValues> mutagenRead(const std::vector<std::string>& paths) {
    static const char* kReader = R"PY(
import sys, mutagen
from mutagen.id3 import ID3
from mutagen.apev2 import APEv2
def show(k, v):
    print(k + '=' + str(v).encode('utf-8').hex())
for p in sys.argv[1:]:
    ext = p.rsplit('.', 1)[-1].lower()
    if ext == 'mp3':
        try:
            t = ID3(p)
            show('id3version', '2.%d' % t.version[1])
            for k, fid in (('title', 'TIT2'), ('artist', 'TPE1'), ('album', 'TALB'),
                           ('track', 'TRCK'), ('year', 'TDRC'), ('genre', 'TCON')):
                if fid in t:
                    show(k, t[fid].text[0])
        except mutagen.MutagenError:
            pass
        with open(p, 'rb') as f:
            f.seek(-128, 2)
            show('id3v1', '1' if f.read(3) == b'TAG' else '0')
    elif ext == 'ape':
        try:
            for k, v in APEv2(p).items():
                show(k.lower(), v)
        except mutagen.MutagenError:
            pass
    else:
        f = mutagen.File(p)
        names = {'tracknumber': 'track', 'date': 'year'}
        for k, v in (f.tags.as_dict().items() if f is not None and f.tags is not None else ()):
            show(names.get(k.lower(), k.lower()), v[0])
    print('--')
)PY";
    const auto r = python(kReader, paths);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<TagValues> out(1);
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        if (line == "--") {
            out.emplace_back();
            continue;
        }
        const auto eq = line.find('=');
        std::string value;
        for (size_t i = eq + 1; i + 1 < line.size(); i += 2)
            value += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
        out.back()[line.substr(0, eq)] = value;
    }
    out.pop_back();
    out.resize(paths.size());
    return out;
}

/// One picture as mutagen reads it: type, MIME type, description and the SHA-256 of
/// its bytes ("-" for what a format does not store).
struct SeenPicture {
    std::string type, mime, description, sha;
    bool operator==(const SeenPicture&) const = default;
};

inline std::ostream& operator<<(std::ostream& os, const SeenPicture& s) {
    return os << s.type << "/" << s.mime << "/" << s.description << "/" << s.sha.substr(0, 12);
}

/// The pictures mutagen reads from each file, in stored order: APIC frames (".mp3",
/// ".aif"), FLAC pictures, Ogg METADATA_BLOCK_PICTURE comments, MP4 "covr" items, APE
/// "Cover Art" items (".ape", ".mpc") and ASF "WM/Picture" attributes; Opus files
/// (".opus") like Ogg. A ".jpg", ".png"
/// or ".bin" path stands for itself (a picture of type "-").
inline std::vector<std::vector<SeenPicture>> picturesOf(const std::vector<std::string>& paths) {
    static const char* kReader = R"PY(
import sys, base64, hashlib, struct
import mutagen
from mutagen.id3 import ID3
from mutagen.flac import FLAC, Picture
from mutagen.oggvorbis import OggVorbis
from mutagen.mp4 import MP4
from mutagen.apev2 import APEv2
from mutagen.asf import ASF
def show(t, mime, desc, data):
    print('%s|%s|%s|%s' % (t, mime, desc.encode('utf-8').hex(), hashlib.sha256(data).hexdigest()))
def utf16z(b, at):
    end = at
    while b[end:end + 2] != b'\0\0':
        end += 2
    return b[at:end].decode('utf-16-le'), end + 2
for p in sys.argv[1:]:
    ext = p.rsplit('.', 1)[-1].lower()
    if ext in ('jpg', 'png', 'bin'):
        show('-', '-', '', open(p, 'rb').read())
    elif ext in ('mp3', 'aif'):
        try:
            tags = ID3(p) if ext == 'mp3' else mutagen.File(p).tags
            for f in tags.getall('APIC'):
                show(int(f.type), f.mime, f.desc, f.data)
        except mutagen.MutagenError:
            pass
    elif ext == 'flac':
        for pic in FLAC(p).pictures:
            show(pic.type, pic.mime, pic.desc, pic.data)
    elif ext in ('ogg', 'opus'):
        for v in (mutagen.File(p).tags or {}).get('metadata_block_picture', []):
            pic = Picture(base64.b64decode(v))
            show(pic.type, pic.mime, pic.desc, pic.data)
    elif ext == 'm4a':
        for c in (MP4(p).tags or {}).get('covr', []):
            show('-', {13: 'image/jpeg', 14: 'image/png'}.get(c.imageformat, '?'), '', bytes(c))
    elif ext in ('ape', 'mpc'):
        try:
            for k, v in APEv2(p).items():
                if k.lower().startswith('cover art'):
                    desc, data = v.value.split(b'\0', 1)
                    show(k, '-', desc.decode('utf-8'), data)
        except mutagen.MutagenError:
            pass
    elif ext == 'wma':
        for v in ASF(p).tags.get('WM/Picture', []):
            b = v.value
            size = struct.unpack('<I', b[1:5])[0]
            mime, at = utf16z(b, 5)
            desc, at = utf16z(b, at)
            show(b[0], mime, desc, b[at:at + size])
    print('--')
)PY";
    const auto r = python(kReader, paths);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::vector<SeenPicture>> out(1);
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        if (line == "--") {
            out.emplace_back();
            continue;
        }
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string s; std::getline(fields, s, '|');) f.push_back(s);
        if (f.size() != 4) continue;
        std::string description;
        for (size_t i = 0; i + 1 < f[2].size(); i += 2)
            description += static_cast<char>(std::stoi(f[2].substr(i, 2), nullptr, 16));
        out.back().push_back({f[0], f[1], description, f[3]});
    }
    out.pop_back();
    out.resize(paths.size());
    return out;
}

}  // namespace sonomorph::test
