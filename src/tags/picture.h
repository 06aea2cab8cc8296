#pragma once
// Pictures carried in tags (the front cover and others): the common record and the binary
// forms several tag formats share (the FLAC picture block, which Ogg comments carry in
// base64; the ASF "WM/Picture" value; the APE "Cover Art (...)" item).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonomorph {

/// Picture type of the ID3v2 APIC frame (also used by FLAC, Vorbis comments and ASF).
inline constexpr uint32_t kFrontCover = 3;
/// Largest picture carried when the settings say nothing else: 16 MiB.
inline constexpr uint32_t kDefaultCoverArtLimit = 16u << 20;

/// One picture. `Data` holds the image file's bytes as stored in the tag.
struct TPicture {
    uint32_t type = kFrontCover;
    std::string mime;         // "image/jpeg", "image/png", ...; may be empty
    std::string description;  // UTF-8
    std::string data;
    // Facts of the FLAC picture block; 0 when not known.
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 0;
    uint32_t colors = 0;

    bool operator==(const TPicture&) const = default;
};

/// Pictures gathered from one file, in file order. A picture larger than `Limit` bytes
/// is never kept (and never cut short): it is only counted in `Skipped`.
struct TPictureList {
    uint64_t limit = kDefaultCoverArtLimit;
    std::vector<TPicture> pictures;
    uint32_t skipped = 0;

    /// Whether a picture of `size` bytes may be kept; counts it skipped when not.
    bool admit(uint64_t size);
    /// Keeps `picture` when its size is admitted.
    void add(TPicture picture);
};

/// The body of a FLAC PICTURE metadata block (also the METADATA_BLOCK_PICTURE comment
/// once base64-encoded).
std::string buildFLACPicture(const TPicture& picture);
/// Parses a PICTURE block body; every length is checked against what is left. `length`
/// receives the bytes the picture took. Nothing when the data is malformed.
std::optional<TPicture> parseFLACPicture(std::string_view data, size_t* length = nullptr);

std::string base64Encode(std::string_view bytes);
/// Standard base64 with optional padding; nothing on any other character.
std::optional<std::string> base64Decode(std::string_view text);

/// The MIME type an image's first bytes announce (JPEG, PNG, GIF, BMP); empty when unknown.
std::string pictureMIME(std::string_view data);

/// Picture types 0 to 20 each have an APE item name of their own.
inline constexpr uint32_t kApePictureTypes = 21;
/// APE item name of a picture type: "Cover Art (Front)", "Cover Art (Back)", ...
std::string apePictureName(uint32_t type);
/// The picture type an APE item name stands for; nothing when it names no picture.
std::optional<uint32_t> apePictureType(std::string_view name);

/// The value of an ASF "WM/Picture" attribute: type, size, MIME and description in
/// UTF-16LE with terminators, data.
std::string buildASFPicture(const TPicture& picture);
std::optional<TPicture> parseASFPicture(std::string_view value);

}  // namespace sonomorph
