#pragma once
// CUE sheets: the text that splits a one-file album into its tracks, and the sample
// ranges its INDEX lines give.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sonomorph {

/// CD frames per second: the unit of a sheet's "mm:ss:ff" positions.
inline constexpr int64_t kCueFramesPerSecond = 75;

/// One TRACK of a sheet. Positions are in CD frames within the track's file.
struct CueTrack {
    int32_t number = 0;
    std::string file;  // the FILE its INDEX 01 lies in
    std::string title;
    std::string performer;
    std::string songwriter;
    std::string isrc;
    int64_t index0 = -1;  // INDEX 00 (start of the pregap); -1 without one
    int64_t index1 = -1;  // INDEX 01 (start of the track proper)
    /// Where the track starts in samples when the sheet gives samples rather than frames
    /// (a FLAC CUESHEET block); -1 otherwise.
    int64_t sampleOffset = -1;
};

/// A parsed sheet: the album's own fields and its audio tracks in sheet order. Text is
/// UTF-8. Plain data.
struct CueSheet {
    std::string title;
    std::string performer;
    std::string songwriter;
    std::string catalog;
    std::string date;                // REM DATE
    std::string genre;               // REM GENRE
    std::string discid;              // REM DISCID
    std::string comment;             // REM COMMENT
    std::vector<std::string> files;  // FILE names in sheet order, as written
    /// Audio tracks that have an INDEX 01; data tracks and tracks without one are left
    /// out.
    std::vector<CueTrack> tracks;
};

/// Parses a sheet's bytes: UTF-8 with or without a byte-order mark, or an 8-bit legacy
/// encoding (taken as ID3v1 text is); CRLF or LF lines; keywords in any case. Never
/// fails: what cannot be read is left out.
CueSheet parseCueSheet(std::string_view bytes);

/// "mm:ss:ff" to CD frames; -1 when it is not such a time (seconds below 60, frames
/// below 75).
int64_t parseCueTime(std::string_view text);

/// A track's samples in its file: [start, end); end -1 runs to the end of the file.
struct CueRange {
    int64_t start = 0;
    int64_t end = -1;
};

/// The sample ranges of `sheet`'s tracks (one per track, same order) in files of `rate`
/// Hz. A track starts at its INDEX 01 (frames x rate / 75) and ends where the next track
/// of the same file starts, so a pregap (INDEX 00 to 01) belongs to the track before;
/// the first track of a file starts at the file's start and the last one ends at the
/// file's end. Ranges never run backwards.
std::vector<CueRange> cueRanges(const CueSheet& sheet, int32_t rate);

}  // namespace sonomorph
