#pragma once
// FLAC file facts (STREAMINFO and the metadata blocks) and its Vorbis comments, with the
// writing of a new comment block: in place when the padding has room, otherwise through
// a rewritten file.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tags/id3v2.h"
#include "tags/picture.h"
#include "tags/tag_frame.h"

namespace sonomorph {

/// The Vorbis comment that names the speakers of a FLAC file whose layout is not FLAC's own.
inline constexpr std::string_view kFLACChannelMaskName = "WAVEFORMATEXTENSIBLE_CHANNEL_MASK";

class TagFileReader;

class TFLACfile {
  public:
    /// Comment names in write order: the first kBasicNames always, the rest unless basic.
    static constexpr std::array<std::string_view, 28> kCommentNames{
        "TRACKNUMBER", "ARTIST",       "ALBUM",       "TITLE",    "DATE",    "GENRE", "COMMENT",
        "COMPOSER",    "LANGUAGE",     "COPYRIGHT",   "URL",      "ENCODER", "TONES", "STYLES",
        "MOOD",        "SITUATION",    "RATING",      "QUALITY",  "TEMPO",   "TYPE",  "PERFORMER",
        "LICENSE",     "ORGANIZATION", "DESCRIPTION", "LOCATION", "CONTACT", "ISRC",  "LYRICS"};
    static constexpr size_t kBasicNames = 20;
    /// Vendor written when the file had none.
    static constexpr std::string_view kDefaultVendor = "reference libFLAC 1.1.0 20030126";

    /// A metadata block kept to be written back: its 4-byte header and its data.
    struct MetadataBlock {
        std::string header;
        std::string data;
        int type() const { return header[0] & 0x7F; }
    };

    // Info half.
    std::string header;  // "fLaC", the STREAMINFO header and its 34 bytes
    uint8_t channels = 0;
    int32_t sampleRate = 0;
    uint8_t bitsPerSample = 0;
    uint64_t samples = 0;  // total samples per channel (all 36 bits)
    int64_t fileSize = 0;
    TID3v2 id3v2;             // the tag in front of "fLaC", if any, stepped over
    int64_t id3v2Size = 0;    // its size in bytes
    int64_t audioOffset = 0;  // where the audio frames begin
    int32_t bitRate = 0;      // kbit/s
    std::string fileName;
    std::string vendor;
    bool hasTags = false;
    int32_t commentIndex = 0;  // block number (STREAMINFO is 0), 0 when there is none
    int64_t commentPos = 0;    // file position of the comment block's data
    int64_t commentSize = 0;
    int32_t paddingIndex = 0;  // the first PADDING block, 0 when there is none
    int64_t paddingSize = 0;
    bool paddingLast = false;
    bool extraPadding = false;   // a second PADDING block was seen
    bool extraComments = false;  // a second VORBIS_COMMENT block was seen
    std::vector<MetadataBlock> otherBlocks;
    /// The WAVEFORMATEXTENSIBLE_CHANNEL_MASK comment's value ("0x0033"), as flac writes it
    /// for a layout outside FLAC's own; empty when there is none. It describes the audio,
    /// so saveToFile keeps it whatever the tags are.
    std::string channelMaskText;
    /// Some block's stated length was wrong; its real end (and AudioOffset) came from
    /// its content or from the first audio frame. Such a file is not written to.
    bool repaired = false;

    // Tags half. Text is UTF-8.
    std::array<std::string, kCommentNames.size()> fields;
    std::vector<std::pair<std::string, std::string>> extraFields;
    /// Every comment under the common names. When not empty, saveToFile writes it in
    /// place of the fields above.
    TagMap tagMap;
    /// Written by saveToFile as PICTURE blocks in place of the file's own, when not empty.
    std::vector<TPicture> pictures;

    void clear(bool info = true, bool tags = true);
    /// Clears the tags, then reads the file with its tags.
    bool readFromFile(const std::string& fileName);
    /// Reads the file's structure (and its comments when `readTags`); true when valid.
    bool getInfo(const std::string& fileName, bool readTags);
    bool isValid() const;
    /// Seconds.
    double duration() const;
    /// Compressed size in percent of the PCM size.
    double ratio() const;
    /// Writes the comment fields into the file. False, with the file unchanged, when it is
    /// not valid FLAC or the write failed.
    bool saveToFile(const std::string& fileName, bool basic = false);

    /// The speakers channelMaskText names; 0 when it names none.
    uint32_t channelMask() const;

    /// The comment field of a name of kCommentNames (upper case).
    std::string& field(std::string_view name);
    const std::string& field(std::string_view name) const;

  private:
    static size_t fieldIndex(std::string_view name);
    /// What sits at `pos` continues the metadata: the next block's header, or after the
    /// last block an audio frame.
    bool continuesAt(TagFileReader& file, int64_t pos, bool last) const;
    /// The real end of a block (type -1: after STREAMINFO) whose stated end does not
    /// continue the metadata; `last` turns true when the audio starts there. Nothing when
    /// no better end is found, or when the block's content confirms its stated end.
    struct RepairArea;
    std::optional<int64_t> repairedEnd(RepairArea& area, int type, int64_t dataPos,
                                       int64_t statedEnd, bool& last) const;
    void readComments(std::string_view data, bool readTags);
    bool writeMetadata(const std::string& fileName, const std::string& comments);

    bool structureOk_ = false;  // every metadata block lay within the file
};

/// Reading routing: the six common values from a FLAC file's comment block (track as
/// its text). Leaves `tags` as it was when the file has no comment block.
void getFLACTags(const TFLACfile& flac, TagFrame& tags);

/// The PICTURE blocks of a FLAC file read with its tags.
void getFLACPictures(const TFLACfile& flac, TPictureList& pictures);

/// Whether a picture fits a FLAC metadata block (24-bit length).
bool fitsFLACBlock(const TPicture& picture);

/// Tag transfer into a ".flac" output: title, artist, album, track (the text unchanged;
/// the track number is not used), date from the year, genre, and the pictures.
bool saveFLACTags(const std::string& fileName, const TagFrame& tags, uint32_t trackNumber = 0);

}  // namespace sonomorph
