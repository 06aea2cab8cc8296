// sonomorph-cli info: what a reader tells about each file.
#include <cstdio>
#include <string>

#include "cli/commands.h"
#include "cli/escape.h"
#include "cli/json.h"
#include "engine/conversion.h"
#include "engine/intake.h"
#include "formats/cue/cue_album.h"
#include "formats/reader_table.h"

namespace sonomorph::cli {

namespace {

// Writes with fwrite and an explicit length, so text holding a zero byte is printed whole rather
// than cut there as a C string would be.
void print(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

// What the reader can tell of damage without decoding: a header that states more than the
// file holds, a missing end, a file its decoder cannot open.
std::string damageOf(TDecoder& reader) {
    // The stated frame count is asked for only when the present count is known (not negative),
    // otherwise -1 goes in its place; callers print nothing when sourcedamage returns empty.
    const int64_t present = reader.getPresentFrames();
    return sourcedamage(present, present >= 0 ? reader.getStatedFrames() : -1, 0,
                        reader.getSampleRate(), reader.getDamage());
}

// One JSON object per file on one line, so a run over many files gives one object a line. Keys
// come in a fixed order: file and file_bytes, then reason and valid for a refused file, or valid,
// damage, format, the stream numbers, the six common tags and every tag field as a list of values.
std::string describeJson(const std::string& file, TDecoder* reader) {
    std::string out = "{\"file\":" + jsonString(file);
    // The name's own bytes, when the text above had to replace some of them.
    if (!validUtf8(file)) out += ",\"file_bytes\":" + jsonString(base64(file));
    // Only a null reader, meaning no reader took the file, asks readerRefusal for a reason; a
    // reader that opened but reports itself invalid gives "valid":false with no reason.
    if (!reader || !reader->isValid()) {
        const std::string why = reader ? "" : readerRefusal(file);
        if (!why.empty()) out += ",\"reason\":" + jsonString(why);
        return out + ",\"valid\":false}\n";
    }
    TagFrame tags;
    reader->getTags(tags);
    out += ",\"valid\":true";
    if (const std::string damage = damageOf(*reader); !damage.empty())
        out += ",\"damage\":" + jsonString(damage);
    out += ",\"format\":" + jsonString(reader->getFormatName());
    out += ",\"duration\":" + std::to_string(reader->getDuration());
    out += ",\"channels\":" + std::to_string(reader->getChannels());
    out += ",\"samplerate\":" + std::to_string(reader->getSampleRate());
    out += ",\"bits\":" + std::to_string(reader->getBitsPerSample());
    // The sample type goes out as its raw number here, while the text form names it through
    // sampletypename.
    out += ",\"sampletype\":" + std::to_string(reader->getSampleType());
    out += ",\"tags\":{\"title\":" + jsonString(tags.title) +
           ",\"artist\":" + jsonString(tags.artist) + ",\"album\":" + jsonString(tags.album) +
           ",\"track\":" + jsonString(tags.track) + ",\"year\":" + jsonString(tags.year) +
           ",\"genre\":" + jsonString(tags.genre) + "}";
    // Fields keep the order entries() gives; firstField puts a comma before every key but the
    // first and i does the same inside each list, so a field with no values gives an empty array.
    out += ",\"fields\":{";
    bool firstField = true;
    for (const auto& entry : tags.fields.entries()) {
        out += (firstField ? "" : ",") + jsonString(entry.key) + ":[";
        firstField = false;
        for (size_t i = 0; i < entry.values.size(); ++i)
            out += (i ? "," : "") + jsonString(entry.values[i]);
        out += "]";
    }
    return out + "}}\n";
}

// The same facts as describeJson, as "label: value" lines under the escaped name; every label is
// padded so its value starts in column 16.
std::string describeText(const std::string& file, TDecoder* reader) {
    std::string out = escapeName(file) + "\n";
    if (!reader || !reader->isValid()) {
        const std::string why = reader ? "" : readerRefusal(file);
        return out + "  valid:       no\n" + (why.empty() ? "" : "  reason:      " + why + "\n");
    }
    TagFrame tags;
    reader->getTags(tags);
    out += "  valid:       yes\n";
    if (const std::string damage = damageOf(*reader); !damage.empty())
        out += "  damaged:     " + damage + "\n";
    out += "  format:      " + reader->getFormatName() + "\n";
    out += "  duration:    " + formatduration(reader->getDuration()) + " (" +
           std::to_string(reader->getDuration()) + " s)\n";
    out += "  channels:    " + std::to_string(reader->getChannels()) + "\n";
    out += "  sample rate: " + std::to_string(reader->getSampleRate()) + " Hz\n";
    out += "  bits:        " + std::to_string(reader->getBitsPerSample()) + "\n";
    out += "  sample type: " + sampletypename(reader->getSampleType()) + "\n";
    // Pointers into tags, which stay valid only while this call runs.
    const std::pair<const char*, const std::string*> fields[] = {
        {"title", &tags.title}, {"artist", &tags.artist}, {"album", &tags.album},
        {"track", &tags.track}, {"year", &tags.year},     {"genre", &tags.genre}};
    // The padding is 12 minus the label length: "title" gets 7 spaces and "artist" 6, which lines
    // the values up with the fixed labels above.
    for (const auto& [name, value] : fields)
        out += std::string("  ") + name + ":" + std::string(12 - std::string(name).size(), ' ') +
               *value + "\n";
    // Every field, one value a line; a value that holds line breaks is escaped.
    for (const auto& entry : tags.fields.entries())
        for (const auto& value : entry.values)
            out += "  field:       " + escapeName(entry.key) + " = " + escapeName(value) + "\n";
    return out;
}

// A sheet: the album, then each track with its length, file and range, or why it fails.
std::string describeSheet(const std::string& file, const CueAlbum& album, bool json) {
    // A sheet is valid when its failure text is empty; title and performer come from the first
    // track's album tag and ALBUMARTIST field, so a sheet with no tracks gives both empty.
    const bool valid = album.failure.empty();
    const CueAlbumTrack* first = album.tracks.empty() ? nullptr : &album.tracks.front();
    const std::string title = first ? first->tags.album : std::string();
    const std::string performer = first ? first->tags.fields.first("ALBUMARTIST") : std::string();
    if (json) {
        std::string out =
            "{\"file\":" + jsonString(file) + ",\"valid\":" + (valid ? "true" : "false");
        if (!valid) return out + ",\"reason\":" + jsonString(album.failure) + "}\n";
        out += ",\"format\":\"CUE sheet\",\"album\":" + jsonString(title) +
               ",\"performer\":" + jsonString(performer) + ",\"tracks\":[";
        for (size_t i = 0; i < album.tracks.size(); ++i) {
            const CueAlbumTrack& t = album.tracks[i];
            out += std::string(i ? "," : "") + "{\"number\":" + std::to_string(t.number);
            // A failing track gives only its number and reason; the comma for the next track still
            // comes out right because it is written before "number".
            if (!t.failure.empty()) {
                out += ",\"reason\":" + jsonString(t.failure) + "}";
                continue;
            }
            out += ",\"title\":" + jsonString(t.tags.title) +
                   ",\"artist\":" + jsonString(t.tags.artist) + ",\"file\":" + jsonString(t.audio) +
                   ",\"start\":" + std::to_string(t.start) + ",\"end\":" + std::to_string(t.end) +
                   ",\"duration\":" + std::to_string(t.seconds());
            if (!t.note.empty()) out += ",\"note\":" + jsonString(t.note);
            out += "}";
        }
        return out + "]}\n";
    }
    std::string out = escapeName(file) + "\n";
    if (!valid) return out + "  valid:       no\n  reason:      " + album.failure + "\n";
    out += "  valid:       yes\n  format:      CUE sheet, " + std::to_string(album.tracks.size()) +
           " tracks\n  album:       " + title + "\n  performer:   " + performer + "\n";
    std::string lastFile;
    for (const auto& t : album.tracks) {
        char number[32];
        // %02d turns track 3 into "track 03:"; numbers above 99 widen the label and push the
        // columns right.
        std::snprintf(number, sizeof number, "  track %02d:    ", t.number);
        if (!t.failure.empty()) {
            out += number + std::string("fails: ") + t.failure + "\n";
            continue;
        }
        // A file line is written only when a track's audio differs from the previous good track's,
        // so tracks sharing one file sit under a single line; failing tracks leave lastFile as it
        // was.
        if (t.audio != lastFile) {
            out += "  file:        " + escapeName(t.audio) + " (" + t.format + ")\n";
            lastFile = t.audio;
        }
        // The artist prefix appears only when the track names an artist other than the sheet's
        // performer.
        const std::string artist =
            t.tags.artist.empty() || t.tags.artist == performer ? "" : t.tags.artist + " - ";
        out += number + formatduration(t.seconds()) + "  " + artist + t.tags.title + "  (samples " +
               std::to_string(t.start) + " to " +
               (t.end < 0 ? std::string("the end") : std::to_string(t.end)) + ")\n";
        if (!t.note.empty()) out += "               note: " + t.note + "\n";
    }
    return out;
}

}  // namespace

// Arguments starting with a dash are options until "--", after which everything is a file; a lone
// "-" is always a file, and --json counts even after file names. Returns 2 for a usage error, 1
// when any file or sheet track fails, else 0.
int infoCommand(const Args& args) {
    bool json = false;
    std::vector<std::string> files;
    bool optionsDone = false;
    for (const auto& a : args) {
        if (!optionsDone && a == "--json") {
            json = true;
        } else if (!optionsDone && a == "--") {
            optionsDone = true;
        } else if (!optionsDone && a.size() > 1 && a[0] == '-') {
            return usageError("info: unknown option '" + a + "'");
        } else {
            files.push_back(a);
        }
    }
    if (files.empty()) return usageError("usage: info [--json] FILE...");

    // One manager, with its readers registered once, serves every file of the run.
    TDecManager manager;
    manager.registerReaders();
    int exitCode = 0;
    for (const auto& file : files) {
        // A cue sheet fails the run when the album or any single track fails, yet the whole sheet
        // is still printed.
        if (fileExtension(file) == kCueExtension) {
            const CueAlbum album = loadCueAlbum(manager, file);
            bool failed = !album.failure.empty();
            for (const auto& t : album.tracks) failed = failed || !t.failure.empty();
            if (failed) exitCode = 1;
            print(describeSheet(file, album, json));
            // Flushing after each file makes every result appear as soon as it is done rather than
            // at the end of a long run.
            std::fflush(stdout);
            continue;
        }
        auto reader = manager.openDecoder(file);
        // exitCode only ever rises to 1; a later good file does not reset it.
        if (!reader || !reader->isValid()) exitCode = 1;
        print(json ? describeJson(file, reader.get()) : describeText(file, reader.get()));
        std::fflush(stdout);
    }
    return exitCode;
}

}  // namespace sonomorph::cli
