/*
 * Parses CUE sheet text into a CueSheet and turns its INDEX positions into sample ranges.
 * parseCueSheet strips a UTF-8 byte-order mark, converts the whole text once with legacyToUtf8,
 * then walks it line by line. words splits each line into the keyword and its arguments,
 * valueAfter and fileName recover values that may hold blanks, and parseNumber and parseCueTime
 * check numbers. A track is filled in by later lines and stored by endTrack at the next TRACK or
 * at the end of the text. cueRanges then maps each track's INDEX 01, or a sample offset given
 * directly, to [start, end) in its file.
 */
#include "formats/cue/cue_sheet.h"

#include <algorithm>

#include "tags/tag_text.h"

namespace sonomorph {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

std::string upperAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// Splits a line into words; a word in double quotes keeps its blanks (a quote is never
// escaped in a sheet, so a quoted word ends at the next quote or the line's end).
std::vector<std::string> words(std::string_view line) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) ++i;
        if (i >= line.size()) break;
        if (line[i] == '"') {
            const size_t close = line.find('"', i + 1);
            const size_t end = close == std::string_view::npos ? line.size() : close;
            out.emplace_back(line.substr(i + 1, end - i - 1));
            i = end + 1;
        } else {
            size_t end = i;
            while (end < line.size() && !isBlank(line[end])) ++end;
            out.emplace_back(line.substr(i, end - i));
            i = end;
        }
    }
    return out;
}

// The text after the keyword: one quoted word, or the rest of the line as written
// (unquoted titles may hold blanks).
std::string valueAfter(std::string_view line, size_t skipWords) {
    // The words skipped here are split at blanks only, ignoring quotes. 'TITLE  My Song ' gives
    // "My Song", and 'REM DATE 1999' with two words skipped gives "1999".
    size_t i = 0;
    for (size_t w = 0; w < skipWords; ++w) {
        while (i < line.size() && isBlank(line[i])) ++i;
        while (i < line.size() && !isBlank(line[i])) ++i;
    }
    while (i < line.size() && isBlank(line[i])) ++i;
    std::string_view rest = line.substr(i);
    while (!rest.empty() && isBlank(rest.back())) rest.remove_suffix(1);
    if (!rest.empty() && rest.front() == '"') {
        const size_t close = rest.find('"', 1);
        return std::string(
            rest.substr(1, close == std::string_view::npos ? rest.size() - 1 : close - 1));
    }
    return std::string(rest);
}

// A FILE line's name: quoted, or every word but the last (the file type).
std::string fileName(std::string_view line) {
    // 'FILE "a b.wav" WAVE' gives "a b.wav"; 'FILE a b.wav WAVE' drops the type word and gives "a
    // b.wav"; 'FILE x.wav' with no type gives "x.wav".
    const std::string value = valueAfter(line, 1);
    size_t i = 0;
    while (i < line.size() && isBlank(line[i])) ++i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    while (i < line.size() && isBlank(line[i])) ++i;
    if (i < line.size() && line[i] == '"') return value;
    const auto space = value.find_last_of(" \t");
    if (space == std::string::npos) return value;
    std::string name = value.substr(0, space);
    while (!name.empty() && isBlank(name.back())) name.pop_back();
    return name;
}

// At most nine digits keep value below 10^9, so it cannot overflow before the limit test; a sign,
// a blank or empty text is refused.
bool parseNumber(std::string_view text, int64_t limit, int64_t& value) {
    if (text.empty() || text.size() > 9) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value <= limit;
}

}  // namespace

// "03:25:40" gives (3 × 60 + 25) × 75 + 40 = 15,415 frames; seconds above 59, frames above 74 or
// any non-digit give -1.
int64_t parseCueTime(std::string_view text) {
    const auto first = text.find(':');
    if (first == std::string_view::npos) return -1;
    const auto second = text.find(':', first + 1);
    if (second == std::string_view::npos) return -1;
    int64_t mm = 0;
    int64_t ss = 0;
    int64_t ff = 0;
    if (!parseNumber(text.substr(0, first), 99999999, mm) ||
        !parseNumber(text.substr(first + 1, second - first - 1), 59, ss) ||
        !parseNumber(text.substr(second + 1), 74, ff))
        return -1;
    return (mm * 60 + ss) * kCueFramesPerSecond + ff;
}

CueSheet parseCueSheet(std::string_view bytes) {
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    // One encoding for the whole sheet, by the rule of 8-bit tag text.
    const std::string text = legacyToUtf8(bytes);

    CueSheet sheet;
    std::string currentFile;
    bool inTrack = false;
    bool audioTrack = true;
    CueTrack track;
    // Stores the pending track only when it is audio and has an INDEX 01, then clears inTrack;
    // TRACK calls it before starting the next track, and the end of the text calls it once more.
    const auto endTrack = [&] {
        if (inTrack && audioTrack && track.index1 >= 0) sheet.tracks.push_back(track);
        inTrack = false;
    };

    size_t start = 0;
    while (start < text.size()) {
        // A line ends at either "\r" or "\n", so a CRLF pair leaves an empty line, which is
        // skipped.
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) end = text.size();
        const std::string_view line = std::string_view(text).substr(start, end - start);
        start = end + 1;
        const std::vector<std::string> w = words(line);
        if (w.empty()) continue;
        const std::string key = upperAscii(w[0]);
        if (key == "FILE") {
            currentFile = fileName(line);
            sheet.files.push_back(currentFile);
        } else if (key == "TRACK") {
            // After the first TRACK, inTrack stays true to the end. Later TITLE, PERFORMER and
            // SONGWRITER lines therefore go to the current track, and CATALOG and REM lines are
            // ignored.
            endTrack();
            int64_t number = 0;
            inTrack = true;
            track = CueTrack{};
            // A missing number, or one outside 0..999, gives 0.
            track.number =
                w.size() > 1 && parseNumber(w[1], 999, number) ? static_cast<int32_t>(number) : 0;
            track.file = currentFile;
            // A TRACK line with no type word counts as audio.
            audioTrack = w.size() < 3 || upperAscii(w[2]) == "AUDIO";
        } else if (key == "INDEX" && inTrack && w.size() >= 3) {
            int64_t number = 0;
            const int64_t at = parseCueTime(w[2]);
            if (!parseNumber(w[1], 99, number) || at < 0) continue;
            // Only the first INDEX 00 and the first INDEX 01 of a track are kept. INDEX 01 also
            // sets the track's file, since a FILE line may come between TRACK and INDEX 01.
            if (number == 0 && track.index0 < 0) {
                track.index0 = at;
            } else if (number == 1 && track.index1 < 0) {
                track.index1 = at;
                track.file = currentFile;
            }
        } else if (key == "TITLE") {
            (inTrack ? track.title : sheet.title) = valueAfter(line, 1);
        } else if (key == "PERFORMER") {
            (inTrack ? track.performer : sheet.performer) = valueAfter(line, 1);
        } else if (key == "SONGWRITER") {
            (inTrack ? track.songwriter : sheet.songwriter) = valueAfter(line, 1);
        } else if (key == "ISRC" && inTrack) {
            track.isrc = valueAfter(line, 1);
        } else if (key == "CATALOG" && !inTrack) {
            sheet.catalog = valueAfter(line, 1);
        } else if (key == "REM" && w.size() >= 3 && !inTrack) {
            const std::string name = upperAscii(w[1]);
            // Only DATE, GENRE, DISCID and COMMENT are kept; the value is whatever follows the
            // second word.
            std::string* field = name == "DATE"      ? &sheet.date
                                 : name == "GENRE"   ? &sheet.genre
                                 : name == "DISCID"  ? &sheet.discid
                                 : name == "COMMENT" ? &sheet.comment
                                                     : nullptr;
            if (field) *field = valueAfter(line, 2);
        }
    }
    endTrack();
    return sheet;
}

// At 44,100 Hz (588 samples per frame), three tracks of one file at frames 0, 15,415 and 12,000
// start at 0, 9,064,020 and max(7,056,000, 9,064,020) = 9,064,020. The second track therefore ends
// where it starts, and the third runs to the file's end. With rate 0 every frame-based track
// starts at 0.
std::vector<CueRange> cueRanges(const CueSheet& sheet, int32_t rate) {
    std::vector<CueRange> ranges(sheet.tracks.size());
    const auto startOf = [&](const CueTrack& t) -> int64_t {
        if (t.sampleOffset >= 0) return t.sampleOffset;
        // Frames hold at most 8 digits of minutes: no overflow below rates of 10^9 Hz.
        return rate > 0 ? t.index1 * rate / kCueFramesPerSecond : 0;
    };
    // Starts never run backwards within a file: a track placed before the one ahead of
    // it starts (and is empty) where that one ends.
    for (size_t i = 0; i < ranges.size(); ++i) {
        // The first track of each file starts at sample 0 whatever its INDEX 01 says, so any audio
        // before that index goes to that track.
        const bool firstOfFile = i == 0 || sheet.tracks[i - 1].file != sheet.tracks[i].file;
        ranges[i].start = firstOfFile ? 0 : std::max(startOf(sheet.tracks[i]), ranges[i - 1].start);
    }
    for (size_t i = 0; i + 1 < ranges.size(); ++i)
        if (sheet.tracks[i + 1].file == sheet.tracks[i].file) ranges[i].end = ranges[i + 1].start;
    return ranges;
}

}  // namespace sonomorph
