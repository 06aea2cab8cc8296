#pragma once
// APE tag (version 1 or 2) at the end of a file, in front of an ID3v1 tag if there is
// one; written as version 2 with a header.

#include <cstdint>
#include <string>
#include <vector>

#include "tags/picture.h"
#include "tags/tag_frame.h"
#include "tags/tag_map.h"

namespace sonomorph {

/// Plain analyser object; names and values are UTF-8. Not shared between threads.
class TAPETag {
  public:
    struct Field {
        std::string name;
        std::string value;
        bool binary = false;  // stored with the binary item flag (pictures)
        bool operator==(const Field&) const = default;
    };

    TAPETag() = default;

    void clear();
    /// False only when the file cannot be read or is shorter than a footer. With
    /// `pictures`, the binary "Cover Art (...)" items are gathered into it as well.
    bool readFromFile(const std::string& fileName, TPictureList* pictures = nullptr);
    /// Adds an item at the end; an item of the same name is not replaced.
    void appendField(const std::string& name, const std::string& value);
    /// Adds a picture as a binary "Cover Art (...)" item: its description, a zero byte
    /// and the image bytes. The item is named by the picture's type, or by the first
    /// free picture name when that is taken; with every picture name taken the picture
    /// is left out.
    void appendPicture(const TPicture& picture);
    /// Value of the first item whose name matches without regard to ASCII case.
    std::string getField(const std::string& name) const;
    /// Replaces the file's APE tag (or adds one in front of its ID3v1 tag) with the items
    /// of this object. The file is replaced as a whole through a temporary copy, so a
    /// failure leaves it unchanged. False when the file cannot be read or written.
    bool saveToFile(const std::string& fileName) const;

    bool exists = false;
    uint32_t version = 0;  // 1000 or 2000 as stored
    uint32_t size = 0;     // from the footer: items and footer, not the header
    std::vector<Field> fields;
    /// The text items whole, under the common names, every value of a multi-valued item.
    TagMap tagMap;
};

/// Adds the fields of a map as items: the common names as APE items ("Album Artist",
/// "Track" as number/total, ...), the values of a field joined by zero bytes; a name an
/// item cannot carry is dropped.
void appendMapItems(TAPETag& tag, const TagMap& map);

/// Writes the six texts and the pictures of `tags` as APE items into a Monkey's Audio
/// output; the track keeps its text, so `track` is not used.
bool saveAPETags(const std::string& fileName, const TagFrame& tags, uint32_t track);

}  // namespace sonomorph
