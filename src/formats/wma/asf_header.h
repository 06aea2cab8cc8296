#pragma once
// The header object of an ASF (Windows Media) file: the facts the WMA reader and tags
// use (duration, bit rate, streams, protection) and the attributes kept in the
// content description, extended content description and metadata library objects.
// The header can be serialised again with changed attributes; every other object is
// kept byte for byte, so the data packets that follow the header never change.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tags/picture.h"

namespace sonomorph {

using AsfGuid = std::array<uint8_t, 16>;

/// Attribute value types, numbered as the ASF objects store them.
enum AsfDataType : uint16_t {
    kAsfTypeString = 0,  // UTF-16LE text
    kAsfTypeBinary = 1,
    kAsfTypeBool = 2,  // 4 bytes in the extended content description, 2 in the others
    kAsfTypeDword = 3,
    kAsfTypeQword = 4,
    kAsfTypeWord = 5,
    kAsfTypeGuid = 6,
};

/// Where an attribute is stored.
enum class AsfPlace { ContentDescription, ExtendedContent, MetadataLibrary };

/// One stored attribute. Values are the stored bytes (text as UTF-16LE); a Boolean is
/// normalised to 4 bytes in memory whichever object holds it.
struct AsfAttribute {
    std::string name;  // UTF-8
    uint16_t type = kAsfTypeString;
    std::string value;
    uint16_t language = 0;
    uint16_t stream = 0;
    AsfPlace place = AsfPlace::ExtendedContent;
};

/// The wave format of one audio stream.
struct AsfAudioStream {
    uint16_t number = 0;
    uint16_t formatTag = 0;
    uint16_t channels = 0;
    uint32_t sampleRate = 0;
    uint32_t avgBytesPerSec = 0;
    uint16_t blockAlign = 0;
    uint16_t bitsPerSample = 0;
    bool encrypted = false;
};

/// Names of the five content description fields, in their stored order.
inline constexpr std::array<std::string_view, 5> kAsfContentFields{"Title", "Author", "Copyright",
                                                                   "Description", "Rating"};

class AsfHeader {
  public:
    /// Parses the header object at the start of `bytes` (which may hold more of the
    /// file). False, with the reason in `error()`, when it is not a whole, well-formed
    /// ASF header; every length is checked against what is left before it is used.
    bool parse(std::string_view bytes);
    const std::string& error() const { return error_; }

    /// Size of the header object in the parsed file; the data object follows it.
    uint64_t headerSize() const { return headerSize_; }

    // File properties.
    uint64_t fileSize = 0;
    uint64_t playDuration = 0;  // 100 ns units, preroll included
    uint64_t preroll = 0;       // milliseconds
    uint32_t maxBitrate = 0;
    bool broadcast = false;
    bool seekable = false;

    std::vector<AsfAudioStream> audioStreams;
    uint16_t videoStreams = 0;
    /// Average bit rates of the stream bitrate properties object, by stream number.
    std::vector<std::pair<uint16_t, uint32_t>> streamBitrates;
    /// A content encryption, extended or advanced content encryption object, or an
    /// encrypted stream was found.
    bool isProtected = false;
    /// An "isVBR" attribute says so.
    bool isVBR() const;

    /// Length in 100 ns units without the preroll (0 when the preroll is longer).
    uint64_t duration() const;
    /// Bit rate of the first audio stream: its wave format's average bytes per second,
    /// else the stream bitrate properties, else the file's maximum bit rate.
    uint32_t audioBitrate() const;

    /// Stored file-level attributes (stream 0): those of the content description, then
    /// the extended content description, then the metadata library, each in file order.
    std::vector<AsfAttribute> attributes;

    /// A new header object carrying `attributes` in place of the stored ones, with the
    /// file size field set for a file of `dataBytes` bytes after the header. Other
    /// objects (and metadata library records of other streams) are kept as they were.
    std::string serialize(uint64_t dataBytes) const;

  private:
    struct Object {
        AsfGuid guid{};
        std::string bytes;  // the whole object, its 24-byte heading included
    };

    bool fail(std::string reason);
    bool parseObjects(std::string_view body, uint32_t depth);
    bool parseObject(const AsfGuid& guid, std::string_view object, uint32_t depth);
    bool parseFileProperties(std::string_view data);
    bool parseStreamProperties(std::string_view data);
    bool parseContentDescription(std::string_view data);
    bool parseExtendedContent(std::string_view data);
    bool parseMetadataLibrary(std::string_view data);
    bool parseStreamBitrates(std::string_view data);

    std::string contentDescriptionObject() const;
    std::string extendedContentObject() const;
    std::string metadataLibraryObject() const;
    std::string headerExtensionObject(const Object& old) const;

    std::string error_;
    uint64_t headerSize_ = 0;
    std::vector<Object> objects_;     // top-level objects in file order
    std::vector<Object> extensions_;  // objects inside the header extension
    /// Metadata library records of other streams, kept as they were (serialised).
    std::string otherStreamRecords_;
    uint16_t otherStreamRecordCount_ = 0;
    bool hasHeaderExtension_ = false;
};

/// Whether bytes start with the GUID of an ASF header object.
bool isAsfHeaderStart(std::string_view bytes);

/// Reads the ASF header of a file (at most 256 MiB). False when the file cannot be read
/// or its header is not whole and well formed.
bool readAsfHeader(const std::string& path, AsfHeader& header, int64_t* fileSize = nullptr);

/// The pictures of the file's "WM/Picture" attributes.
void readASFPictures(const std::string& fileName, TPictureList& pictures);

}  // namespace sonomorph
