#pragma once
// Ogg stream facts and Vorbis comments: which codec an Ogg file carries, its channels,
// rate and length, the comment list, and the rewrite of a Vorbis file's comment packet.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/ogg/ogg_pages.h"
#include "tags/picture.h"
#include "tags/tag_frame.h"
#include "tags/vorbis_comment.h"

namespace sonomorph {

enum OggStreamKind : uint8_t {
    kOggNone = 0,
    kOggVorbis = 1,
    kOggOpus = 2,
    kOggSpeex = 3,
    kOggFLAC = 4,
};

/// Raised when an Ogg file cannot be opened at all (not for malformed content).
class OggFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/// What one read of an Ogg file gathered: the identification and comment packets of the
/// first logical stream, the pages that carried them, and the last granule position.
struct OggFileInfo {
    int64_t fileSize = 0;
    int64_t id3v2Size = 0;
    OggStreamKind kind = kOggNone;
    OggPackets header;                          // first two packets and their pages
    size_t commentStart = 0;                    // offset of the list in the comment packet
    std::optional<VorbisCommentList> comments;  // items whole
    uint64_t samples = 0;                       // granule of the stream's last page
    bool ended = false;  // the last whole page of the file closes its logical stream
};

/// Reads the working record of the Ogg file `fileName`, opened as `file`. Throws
/// OggFileError when it could not be opened.
OggFileInfo readOggFileInfo(const std::string& fileName, TagFileReader& file);

/// Fields shared by the Ogg analysers. Text is UTF-8.
class TOggFields {
  public:
    int64_t fileSize = 0;
    uint8_t channels = 0;
    int32_t sampleRate = 0;  // for Opus the input sample rate of the head
    uint64_t samples = 0;    // granule position of the last page
    /// The file ends with a whole page that closes its stream; false for a file cut short.
    bool ended = false;
    int64_t id3v2Size = 0;
    std::string title, artist, album, date, genre, comment, vendor;
    uint16_t track = 0;        // the number before any "/", 0 when there is none
    bool hasComments = false;  // a comment list was found and read
    /// Every comment under the common names. When not empty, TOggVorbis::saveToFile
    /// writes it in place of the fields above.
    TagMap tagMap;

    void clear();

  protected:
    /// Takes the comment fields from `info`'s comment list.
    void takeComments(const OggFileInfo& info);
    /// Stream facts common to every kind: sizes and the last granule.
    void takeSizes(const OggFileInfo& info);
};

class TOggVorbis : public TOggFields {
  public:
    uint16_t bitRateNominal = 0;  // kbit/s; 128 for Opus and FLAC, 0 for Speex
    OggStreamKind streamKind = kOggNone;
    std::string formatName = "Unknown";

    void clear();
    /// False when the file is not Ogg or its first packet is of no known kind. Throws
    /// OggFileError when the file cannot be opened.
    bool readFromFile(const std::string& fileName);
    /// Written as METADATA_BLOCK_PICTURE comments.
    std::vector<TPicture> pictures;

    /// Replaces the comments of a Vorbis or Opus file by the current field values. False
    /// when the file is neither or the rewrite failed; the file is then unchanged.
    bool saveToFile(const std::string& fileName);
    /// Seconds.
    double duration() const;
    /// kbit/s over the whole file, 0 when the duration is unknown.
    int32_t bitRate() const;

  private:
    uint16_t preSkip_ = 0;  // Opus samples to drop at the start
};

/// Reading routing: the six common values from an Ogg file's comments (track as the
/// decimal number, "0" when there is none). Leaves `tags` as it was when the file had no
/// comment list.
void getOggTags(const TOggFields& ogg, TagFrame& tags);

/// The pictures of an Ogg file's comments (Vorbis, Opus, Speex): METADATA_BLOCK_PICTURE
/// items, and the older COVERART items (with COVERARTMIME).
void readOggPictures(const std::string& fileName, TPictureList& pictures);

/// Tag transfer into an ".ogg" or ".opus" output: title, artist, album, the track number (0: none),
/// date from the year, genre and the pictures replace the file's comments.
bool saveOggTags(const std::string& fileName, const TagFrame& tags, uint32_t trackNumber);

}  // namespace sonomorph
