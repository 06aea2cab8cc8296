#pragma once
// A CUE sheet album as the conversion list takes it: each track of the sheet read from
// its range of the audio file the sheet names, with the sheet's tags.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/cue/cue_sheet.h"
#include "formats/reader.h"
#include "tags/tag_frame.h"

namespace sonomorph {

class TDecManager;

/// One track of an album, or one file of the sheet that cannot be read (`failure`).
struct CueAlbumTrack {
    int32_t number = 0;
    std::string audio;  // the audio file read; empty when it is missing
    int64_t start = 0;  // samples of `audio`
    int64_t end = -1;   // -1: to the end of the file (its length is not known)
    int32_t rate = 0;
    int32_t channels = 0;
    std::string format;   // the audio file's format text
    TagFrame tags;        // the six values and the full map
    std::string note;     // what the track differs in from the sheet (cut at the end)
    std::string failure;  // why it cannot be read; the track is then one failed entry

    /// Length in whole seconds (rounded); 0 when not known.
    int32_t seconds() const;
};

/// An album: the sheet file (a ".cue", or a FLAC file whose sheet is embedded) and its
/// tracks in sheet order. A sheet with no track, or one that cannot be read, gives
/// `failure`.
struct CueAlbum {
    std::string sheet;
    std::vector<CueAlbumTrack> tracks;
    std::string failure;
};

/// The extension of a CUE sheet file.
inline constexpr std::string_view kCueExtension = ".cue";

/// Loads the album of `sheet`, opening each audio file it names once through `manager`
/// for its rate and length. A ".cue" is read from its text; any other file from the
/// sheet embedded in it (a CUESHEET comment, else a FLAC CUESHEET block). Runs where
/// readers may be made.
CueAlbum loadCueAlbum(const TDecManager& manager, const std::string& sheet);

/// Whether a FLAC file holds a sheet: a CUESHEET comment or a CUESHEET block with at
/// least one audio track.
bool hasEmbeddedCueSheet(const std::string& path);

/// The file a sheet's FILE line names, found in `folder` (with trailing "/"): the name
/// as written, else the same name in other letter case, else a file of the same base
/// name with another extension that `manager` reads (a ".wav" re-encoded as ".flac").
/// Windows separators are taken as "/". Empty when none exists.
std::string resolveCueFile(const TDecManager& manager, const std::string& folder,
                           const std::string& name);

/// A reader of track `number` of `sheet`: the audio file's reader, started at the
/// track's first sample and ended after its last, with the sheet's tags. Null with
/// `reason` set when the sheet, the track or its file cannot be read. `note`, when given,
/// gets what the track differs in from the sheet (CueAlbumTrack::note).
std::unique_ptr<TDecoder> openCueTrack(const TDecManager& manager, const std::string& sheet,
                                       int32_t number, std::string& reason,
                                       std::string* note = nullptr);

/// A reader of samples [start, end) of `inner` (end -1: to its end) that reports `tags`.
std::unique_ptr<TDecoder> makeRangeReader(std::unique_ptr<TDecoder> inner, int64_t start,
                                          int64_t end, TagFrame tags);

/// The list name of a track: "NN - Title" (the number in two digits at least; "NN" alone
/// without a title), made safe as one file name.
std::string cueTrackName(int32_t number, const std::string& title);

}  // namespace sonomorph
