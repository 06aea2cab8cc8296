/*
 * Turns a CUE sheet into an album whose tracks are sample ranges of audio files, and opens one
 * track as a reader; the sheet is either a ".cue" text file or a sheet embedded in a FLAC file.
 * loadCueAlbum hands the work to buildAlbum. buildAlbum parses the sheet, opens each named audio
 * file once through audioFacts for its rate, length and tags, then turns cueRanges into tracks,
 * checking each range against the file's stated length and building per-track tags with trackTags.
 * openCueTrack reloads the album, picks a track by number and wraps a fresh decoder of its audio
 * in TCueTrackReader, which drops the samples outside the track's range from the inner reader's
 * blocks. resolveCueFile finds the file a FILE line names when the name as written does not match.
 */
#include "formats/cue/cue_album.h"

#include <FLAC/metadata.h>
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>

#include "formats/reader_table.h"
#include "tags/tag_map.h"
#include "tags/tag_text.h"

namespace sonomorph {

namespace {

// Far above any real sheet; a bigger file is no sheet.
constexpr std::streamsize kMaxSheetBytes = 4 << 20;

// Maps only 'A'..'Z'; other bytes, UTF-8 sequences included, pass unchanged, so names that differ
// only in non-ASCII letter case do not match.
std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Keeps the trailing '/', so the result can be put straight in front of a file name; empty for a
// bare name, which is then opened relative to the working directory.
std::string folderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Cuts at the last '.', so "a.b.flac" gives "a.b", and a name with no dot is returned whole.
std::string stemOf(const std::string& name) {
    const auto dot = name.find_last_of('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

// False when the file cannot be opened or its bytes exceed kMaxSheetBytes, 4 << 20 = 4,194,304.
bool readSheetFile(const std::string& path, std::string& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return static_cast<std::streamsize>(bytes.size()) <= kMaxSheetBytes;
}

// Frees a block that libFLAC's metadata getters allocated; it is used for the CUESHEET block here
// and for the VORBIS_COMMENT block in hasEmbeddedCueSheet.
struct CueSheetDeleter {
    void operator()(FLAC__StreamMetadata* m) const { FLAC__metadata_object_delete(m); }
};

// The CUESHEET block of a FLAC file as a sheet whose positions are samples; every track
// lies in the file itself.
CueSheet blockSheet(const std::string& path) {
    CueSheet sheet;
    FLAC__StreamMetadata* raw = nullptr;
    // An empty sheet comes back when the file has no CUESHEET block or cannot be read, and callers
    // take that as no sheet.
    if (!FLAC__metadata_get_cuesheet(path.c_str(), &raw) || !raw) return sheet;
    const std::unique_ptr<FLAC__StreamMetadata, CueSheetDeleter> block(raw);
    const FLAC__StreamMetadata_CueSheet& cs = block->data.cue_sheet;
    sheet.catalog = std::string(cs.media_catalog_number,
                                strnlen(cs.media_catalog_number, sizeof cs.media_catalog_number));
    for (uint32_t i = 0; i < cs.num_tracks; ++i) {
        const FLAC__StreamMetadata_CueSheet_Track& t = cs.tracks[i];
        // The lead-out (170 on a CD, 255 otherwise) only marks the end.
        if (t.number == 170 || t.number == 255 || t.type != 0) continue;
        CueTrack track;
        track.number = t.number;
        track.isrc = std::string(t.isrc, strnlen(t.isrc, sizeof t.isrc));
        // The track's offset and its index offsets are both in samples, the index counted from the
        // track, so their sum is the sample position of INDEX 01 in the file; when several indices
        // are numbered 1, the last one wins.
        for (uint32_t k = 0; k < t.num_indices; ++k)
            if (t.indices[k].number == 1)
                track.sampleOffset = static_cast<int64_t>(t.offset + t.indices[k].offset);
        // A track without INDEX 01 keeps sampleOffset -1 and is dropped, just as parseCueSheet
        // drops such tracks.
        if (track.sampleOffset < 0) continue;
        // cueRanges takes the start from sampleOffset whenever it is set, so index1 plays no part
        // in positions for these tracks.
        track.index1 = 0;
        sheet.tracks.push_back(std::move(track));
    }
    return sheet;
}

// The sheet a file holds: its CUESHEET comment (which has the titles), else its block.
CueSheet embeddedSheet(const std::string& path, const TagFrame& fileTags) {
    // The comment sheet is preferred because it carries titles and performers. It is used only
    // when it parses to at least one audio track; otherwise the block is read.
    const std::string text = fileTags.fields.first("CUESHEET");
    if (!text.empty()) {
        CueSheet sheet = parseCueSheet(text);
        if (!sheet.tracks.empty()) {
            // Whatever FILE it names, the audio is the file that holds it.
            for (auto& t : sheet.tracks) t.file.clear();
            // Every track now has the empty name, which matches the single entry buildAlbum stores
            // under an empty string for an embedded sheet.
            return sheet;
        }
    }
    return blockSheet(path);
}

// Converts samples to whole CD frames, truncating, and prints mm:ss:ff: 2,646,000 samples at
// 44,100 Hz are 4,500 frames, "01:00:00". Minutes take more than two digits when needed, and "?"
// is returned when the rate is unknown.
std::string timeText(int64_t samples, int32_t rate) {
    if (rate <= 0) return "?";
    const int64_t frames = samples * kCueFramesPerSecond / rate;
    char text[48];
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld",
                  static_cast<long long>(frames / kCueFramesPerSecond / 60),
                  static_cast<long long>(frames / kCueFramesPerSecond % 60),
                  static_cast<long long>(frames % kCueFramesPerSecond));
    return text;
}

// The file's own fields that describe the whole file rather than one track of it.
constexpr std::string_view kWholeFileFields[] = {"TITLE",    "TRACKNUMBER", "TRACKTOTAL",
                                                 "CUESHEET", "ISRC",        "LYRICS"};

// Starts from the audio file's own fields minus kWholeFileFields, then lays the sheet's values
// over them. put skips empty values, so a field the file has and the list does not drop, such as
// album, date or genre, survives wherever the sheet is silent. Track artist and composer fall back
// to the sheet-level values.
TagFrame trackTags(const CueSheet& sheet, const CueTrack& track, size_t trackCount,
                   const TagFrame& fileTags) {
    TagFrame tags;
    tags.fields = fileTags.fields;
    for (const auto key : kWholeFileFields) tags.fields.erase(key);
    const auto put = [&](std::string_view key, const std::string& value) {
        if (!value.empty()) tags.fields.set(key, {value});
    };
    put(tagkey::kAlbum, sheet.title);
    put(tagkey::kAlbumArtist, sheet.performer);
    put(tagkey::kArtist, track.performer.empty() ? sheet.performer : track.performer);
    put(tagkey::kTitle, track.title);
    // TRACKTOTAL counts the sheet's audio tracks, not the highest track number.
    put(tagkey::kTrackNumber, std::to_string(track.number));
    put(tagkey::kTrackTotal, std::to_string(trackCount));
    put(tagkey::kDate, sheet.date);
    put(tagkey::kGenre, sheet.genre);
    put("COMPOSER", track.songwriter.empty() ? sheet.songwriter : track.songwriter);
    put("ISRC", track.isrc);
    put(tagkey::kComment, sheet.comment);
    put("DISCID", sheet.discid);
    tags.title = tags.fields.first(tagkey::kTitle);
    tags.artist = tags.fields.first(tagkey::kArtist);
    tags.album = tags.fields.first(tagkey::kAlbum);
    tags.track = std::to_string(track.number);
    const std::string date = tags.fields.first(tagkey::kDate);
    // The year is the date's first four characters when all four are digits, so "1999-05-02" gives
    // "1999". Otherwise the file's own year is used, and only when that is empty the whole date
    // text, for example "circa".
    tags.year = date.size() >= 4 && std::all_of(date.begin(), date.begin() + 4,
                                                [](char c) { return c >= '0' && c <= '9'; })
                    ? date.substr(0, 4)
                    : (fileTags.year.empty() ? date : fileTags.year);
    tags.genre = tags.fields.first(tagkey::kGenre);
    return tags;
}

// Facts of one audio file of a sheet, from one opened reader.
struct AudioFacts {
    std::string path;
    // Set when the file is missing or its reader fails; rate, channels, length, format and tags
    // then keep their defaults.
    std::string failure;
    int32_t rate = 0;
    int32_t channels = 0;
    int64_t length = -1;  // sample frames; -1 when its header does not say
    std::string format;
    TagFrame tags;
};

// A reader that opens but is not valid, or reports fewer than one channel, counts as a failure;
// the decoder's reason follows after a colon when it gives one.
AudioFacts audioFacts(const TDecManager& manager, const std::string& path) {
    AudioFacts facts;
    facts.path = path;
    std::string why;
    auto reader = manager.openDecoder(path, &why);
    if (!reader || !reader->isValid() || reader->getChannels() < 1) {
        facts.failure = nameOf(path) + " cannot be read" + (why.empty() ? "" : ": " + why);
        return facts;
    }
    facts.rate = reader->getSampleRate();
    facts.channels = reader->getChannels();
    facts.length = reader->getStatedFrames();
    facts.format = reader->getFormatName();
    reader->getTags(facts.tags);
    return facts;
}

// Each FILE name maps to its facts, so a file named by several tracks is opened once. An embedded
// sheet stores its one file under the empty name, which matches the cleared or absent FILE of its
// tracks.
CueAlbum buildAlbum(const TDecManager& manager, const std::string& sheetPath, bool embedded) {
    CueAlbum album;
    album.sheet = sheetPath;
    CueSheet sheet;
    std::map<std::string, AudioFacts> files;  // by the FILE name of the sheet
    if (embedded) {
        AudioFacts facts = audioFacts(manager, sheetPath);
        if (!facts.failure.empty()) {
            album.failure = facts.failure;
            return album;
        }
        sheet = embeddedSheet(sheetPath, facts.tags);
        files.emplace(std::string(), std::move(facts));
    } else {
        std::string bytes;
        // An unreadable or oversized sheet fails the whole album rather than single tracks.
        if (!readSheetFile(sheetPath, bytes)) {
            album.failure = nameOf(sheetPath) + " cannot be read as a CUE sheet";
            return album;
        }
        sheet = parseCueSheet(bytes);
        for (const auto& t : sheet.tracks) {
            if (files.count(t.file)) continue;
            const std::string path = resolveCueFile(manager, folderOf(sheetPath), t.file);
            AudioFacts facts;
            // A name that resolves to nothing still gets an entry, so files.at below finds every
            // track's file. The message names the file, or says "the audio file" when the sheet
            // gave no FILE before the track.
            if (path.empty())
                facts.failure = (t.file.empty() ? std::string("the audio file") : t.file) +
                                " named by " + nameOf(sheetPath) + " is missing";
            else
                facts = audioFacts(manager, path);
            files.emplace(t.file, std::move(facts));
        }
    }
    // Reached by a sheet that parses to no audio track, including an embedded file that has
    // neither a usable comment nor a block.
    if (sheet.tracks.empty()) {
        album.failure = nameOf(sheetPath) + " holds no audio track";
        return album;
    }
    std::map<std::string, std::vector<CueRange>> ranges;
    // Ranges are computed once per file over the whole sheet with that file's rate, then indexed
    // by track position, so only the entries for tracks of that file are read. A failed file's
    // rate of 0 never reaches a range that is used, since failed tracks leave the loop first.
    for (const auto& [name, facts] : files) ranges[name] = cueRanges(sheet, facts.rate);
    std::set<std::string> failedFiles;
    for (size_t i = 0; i < sheet.tracks.size(); ++i) {
        const CueTrack& t = sheet.tracks[i];
        const AudioFacts& facts = files.at(t.file);
        CueAlbumTrack track;
        track.number = t.number;
        if (!facts.failure.empty()) {
            // One failed entry per file that cannot be read, not one per track.
            if (!failedFiles.insert(t.file).second) continue;
            track.failure = facts.failure;
            album.tracks.push_back(std::move(track));
            continue;
        }
        track.audio = facts.path;
        track.rate = facts.rate;
        track.channels = facts.channels;
        track.format = facts.format;
        track.tags = trackTags(sheet, t, sheet.tracks.size(), facts.tags);
        // At 44,100 Hz an INDEX 01 of 03:25:40 (15,415 frames) gives start 15,415 × 44,100 / 75 =
        // 9,064,020.
        const CueRange range = ranges.at(t.file)[i];
        track.start = range.start;
        track.end = range.end;
        // A length of -1 leaves the range as the sheet gave it, with end -1 for the last track of
        // a file.
        if (facts.length >= 0) {
            // The start is checked against the stated length only when that length is positive.
            if (track.start >= facts.length && facts.length > 0) {
                track.failure = "track " + std::to_string(t.number) + " starts at " +
                                timeText(track.start, facts.rate) + ", past the end of " +
                                nameOf(facts.path) + " (" + timeText(facts.length, facts.rate) +
                                ")";
            } else if (track.end > facts.length) {
                track.note = "the next index lies past the end of " + nameOf(facts.path) +
                             "; cut at its end";
                track.end = facts.length;
            } else if (track.end < 0) {
                // The last track of a file ends where the file's header says the file ends, so
                // seconds() can report its length.
                track.end = facts.length;
            }
        }
        album.tracks.push_back(std::move(track));
    }
    return album;
}

// The track reader: the inner reader's blocks, less what lies outside the range.
class TCueTrackReader : public TDecoder {
  public:
    // frameBytes_ is one sample frame across all channels: stereo 16-bit gives 2 × 2 = 4 bytes,
    // and a channel count below 1 counts as one.
    TCueTrackReader(std::unique_ptr<TDecoder> inner, int64_t start, int64_t end, TagFrame tags)
        : inner_(std::move(inner)), start_(start), end_(end), tags_(std::move(tags)) {
        const int32_t width = sampleBytes(inner_->getSampleType(), inner_->getBitsPerSample());
        frameBytes_ = std::max(inner_->getChannels(), 1) * width;
    }

    std::string getFormatName() override { return inner_->getFormatName(); }
    // Rounds the range's frames to the nearest second: 66,150 frames at 44,100 Hz give (66,150 +
    // 22,050) / 44,100 = 2. Falls back to the inner reader's duration when the length or the rate
    // is unknown.
    int32_t getDuration() override {
        const int64_t frames = length();
        const int32_t rate = inner_->getSampleRate();
        if (frames < 0 || rate <= 0) return inner_->getDuration();
        return static_cast<int32_t>((frames + rate / 2) / rate);
    }
    // Reads inner blocks until one overlaps the range, counting inner frames in position_, and
    // returns a pointer into that block trimmed on both sides. With 4-byte frames and start 1,000,
    // a 4,096-byte block at position 800 holds 1,024 frames; first is 200, so the block starts 800
    // bytes in and 3,296 bytes are returned. Once position_ reaches end_, it returns 1 without
    // reading the inner reader again.
    int32_t readBlock(const uint8_t*& block, int32_t& size) override {
        for (;;) {
            if (end_ >= 0 && position_ >= end_) return 1;
            const uint8_t* data = nullptr;
            int32_t bytes = 0;
            const int32_t status = inner_->readBlock(data, bytes);
            // Any nonzero status of the inner reader is passed through unchanged.
            if (status != 0) return status;
            // An empty block is returned empty with status 0 and does not move position_.
            if (bytes <= 0 || !data) {
                block = data;
                size = 0;
                return 0;
            }
            const int64_t frames = bytes / frameBytes_;
            const int64_t first = std::max<int64_t>(start_ - position_, 0);
            int64_t last = frames;
            if (end_ >= 0) last = std::min(last, end_ - position_);
            // position_ moves past the whole block before the trimmed part is returned, so the
            // next call continues after this block.
            position_ += frames;
            if (first >= last) continue;  // before the range: skipped
            block = data + first * frameBytes_;
            size = static_cast<int32_t>((last - first) * frameBytes_);
            delivered_ += last - first;
            return 0;
        }
    }
    // Percent of the range's frames handed out, capped at 100; without a known positive length it
    // is the inner reader's own progress.
    int32_t getProgress() override {
        const int64_t frames = length();
        if (frames <= 0) return inner_->getProgress();
        return static_cast<int32_t>(std::min<int64_t>(delivered_ * 100 / frames, 100));
    }
    // Reports the tags given at construction, not those of the inner file.
    void getTags(TagFrame& tags) override { tags = tags_; }
    int32_t getChannels() override { return inner_->getChannels(); }
    int32_t getSampleRate() override { return inner_->getSampleRate(); }
    int32_t getBitsPerSample() override { return inner_->getBitsPerSample(); }
    int32_t getSampleType() override { return inner_->getSampleType(); }
    bool isValid() override { return inner_->isValid(); }
    uint16_t getFormatTag() override { return inner_->getFormatTag(); }
    // The range's length in frames, so callers see the track's length rather than the file's.
    int64_t getStatedFrames() override { return length(); }
    std::string getDamage() override { return inner_->getDamage(); }
    std::string getRefusal() override { return inner_->getRefusal(); }
    uint32_t getChannelMask() override { return inner_->getChannelMask(); }

  private:
    // Bytes per sample by sample type; any other type takes its bits rounded up to whole bytes, at
    // least 1, so 20 bits give 3.
    static int32_t sampleBytes(int32_t type, int32_t bits) {
        switch (type) {
            case kSampleU8:
                return 1;
            case kSampleS16:
                return 2;
            case kSampleS24:
                return 3;
            case kSampleS32:
            case kSampleFloat:
                return 4;
            default:
                return std::max((bits + 7) / 8, 1);
        }
    }
    // end_ - start_ when the end is known; otherwise the inner file's stated frames past start_,
    // clamped at 0, or -1 when the inner file states none.
    int64_t length() {
        if (end_ >= 0) return end_ - start_;
        const int64_t stated = inner_->getStatedFrames();
        return stated >= 0 ? std::max<int64_t>(stated - start_, 0) : -1;
    }

    std::unique_ptr<TDecoder> inner_;
    int64_t start_;
    int64_t end_;
    TagFrame tags_;
    int32_t frameBytes_ = 1;
    int64_t position_ = 0;   // frames of the inner reader read so far
    int64_t delivered_ = 0;  // frames handed out
};

}  // namespace

// Rounds half up from end - start samples, so 66,150 samples at 44,100 Hz give 2; gives 0 when the
// rate is unknown or the end is still -1.
int32_t CueAlbumTrack::seconds() const {
    if (rate <= 0 || end < 0) return 0;
    return static_cast<int32_t>((end - start + rate / 2) / rate);
}

// Splits the written name into a directory base and a bare name. An absolute path keeps its own
// directory, a relative one with slashes is appended to folder, and a bare name uses folder. For
// example "disc1\a.wav" with folder "/m/" gives base "/m/disc1/" and wanted "a.wav".
std::string resolveCueFile(const TDecManager& manager, const std::string& folder,
                           const std::string& name) {
    std::string written = name;
    std::replace(written.begin(), written.end(), '\\', '/');
    if (written.empty()) return {};
    std::string base = folder;
    std::string wanted = written;
    if (written.front() == '/') {
        base = folderOf(written);
        wanted = nameOf(written);
    } else if (written.find('/') != std::string::npos) {
        base = folder + folderOf(written);
        wanted = nameOf(written);
    }
    const auto isFile = [](const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        return static_cast<bool>(in);
    };
    // When nonregularreason reports anything for the exact path, the search ends with no result
    // instead of trying other names.
    if (!nonregularreason(base + wanted).empty()) return {};
    // isFile accepts any path that opens for reading.
    if (isFile(base + wanted)) return base + wanted;
    // A Windows-made sheet names a file in its folder: try it there by its bare name.
    if (base != folder && isFile(folder + wanted)) return folder + wanted;
    struct DirCloser {
        void operator()(DIR* d) const { ::closedir(d); }
    };
    // caseMatch keeps the first entry that equals the name ignoring ASCII case. stemMatch keeps an
    // entry with the same stem ignoring case that is not a ".cue" and that manager reads, taking
    // the smallest entry name when several qualify: with "a.wav" wanted, "a.flac" wins over
    // "a.wv".
    std::string caseMatch;
    std::string stemMatch;
    const std::string lowerWanted = lowerAscii(wanted);
    const std::string lowerStem = lowerAscii(stemOf(wanted));
    // Scans base first and folder second, stopping after the first directory that gave either
    // match; a case match beats a stem match. An empty path is opened as ".".
    for (const std::string& dirPath : {base, folder}) {
        std::unique_ptr<DIR, DirCloser> dir(::opendir(dirPath.empty() ? "." : dirPath.c_str()));
        if (!dir) continue;
        while (const dirent* e = ::readdir(dir.get())) {
            const std::string entry = e->d_name;
            const std::string lower = lowerAscii(entry);
            if (lower == lowerWanted && caseMatch.empty()) caseMatch = dirPath + entry;
            if (lowerAscii(stemOf(entry)) == lowerStem && fileExtension(entry) != kCueExtension &&
                manager.isSupported(entry) && (stemMatch.empty() || entry < nameOf(stemMatch)))
                stemMatch = dirPath + entry;
        }
        if (!caseMatch.empty() || !stemMatch.empty()) break;
    }
    return caseMatch.empty() ? stemMatch : caseMatch;
}

// Any file whose extension is not ".cue" is treated as holding an embedded sheet.
CueAlbum loadCueAlbum(const TDecManager& manager, const std::string& sheet) {
    return buildAlbum(manager, sheet, fileExtension(sheet) != kCueExtension);
}

// A CUESHEET comment, its key compared through sameTagKey, counts only when it parses to at least
// one audio track; otherwise, or when the comments cannot be read, the CUESHEET block decides.
bool hasEmbeddedCueSheet(const std::string& path) {
    FLAC__StreamMetadata* raw = nullptr;
    if (FLAC__metadata_get_tags(path.c_str(), &raw) && raw) {
        const std::unique_ptr<FLAC__StreamMetadata, CueSheetDeleter> tags(raw);
        const FLAC__StreamMetadata_VorbisComment& vc = tags->data.vorbis_comment;
        for (uint32_t i = 0; i < vc.num_comments; ++i) {
            const std::string_view entry(reinterpret_cast<const char*>(vc.comments[i].entry),
                                         vc.comments[i].length);
            // entry.size() > 9 requires at least one byte after "CUESHEET=".
            if (entry.size() > 9 && sameTagKey(entry.substr(0, 9), "CUESHEET=") &&
                !parseCueSheet(entry.substr(9)).tracks.empty())
                return true;
        }
    }
    return !blockSheet(path).tracks.empty();
}

// Loads the whole album again on each call, opening every audio file of the sheet for its facts,
// then opens the chosen track's file once more for reading. The first track with the number is
// taken. A failed file keeps only the entry of its first track, so a later track number of that
// file gets "has no track".
std::unique_ptr<TDecoder> openCueTrack(const TDecManager& manager, const std::string& sheet,
                                       int32_t number, std::string& reason, std::string* note) {
    const CueAlbum album = loadCueAlbum(manager, sheet);
    if (!album.failure.empty()) {
        reason = album.failure;
        return nullptr;
    }
    const auto it = std::find_if(album.tracks.begin(), album.tracks.end(),
                                 [&](const CueAlbumTrack& t) { return t.number == number; });
    if (it == album.tracks.end()) {
        reason = nameOf(sheet) + " has no track " + std::to_string(number);
        return nullptr;
    }
    if (!it->failure.empty()) {
        reason = it->failure;
        return nullptr;
    }
    auto inner = manager.openDecoder(it->audio, &reason);
    if (!inner) {
        // The decoder may leave reason empty, and a general message is then set.
        if (reason.empty()) reason = nameOf(it->audio) + " cannot be read";
        return nullptr;
    }
    if (note) *note = it->note;
    return makeRangeReader(std::move(inner), it->start, it->end, it->tags);
}

std::unique_ptr<TDecoder> makeRangeReader(std::unique_ptr<TDecoder> inner, int64_t start,
                                          int64_t end, TagFrame tags) {
    return std::make_unique<TCueTrackReader>(std::move(inner), start, end, std::move(tags));
}

// Pads the number to two digits, so 7 with "Intro" gives "07 - Intro" and 123 alone gives "123";
// '/' and NUL bytes become '_' so the name stays a single path component.
std::string cueTrackName(int32_t number, const std::string& title) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02d", number);
    std::string name = digits;
    if (!title.empty()) name += " - " + title;
    for (char& c : name)
        if (c == '/' || c == '\0') c = '_';
    // Room left for " (n)" and the longest extension within a file name's 255 bytes.
    return std::string(cutUtf8(name, 240));
}

}  // namespace sonomorph
