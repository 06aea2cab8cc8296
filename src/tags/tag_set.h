#pragma once
// The three tags an analyser owns when its format may carry all of them (ID3v1 at the
// end, ID3v2 in front, APE before the ID3v1 tag), read together.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tags/ape_tag.h"
#include "tags/id3v1.h"
#include "tags/id3v2.h"
#include "tags/tag_cascade.h"

namespace sonomorph {

/// Base of such analysers; plain data, not shared between threads.
struct TTagSet {
    void clearTags() {
        id3v1.clear();
        id3v2.clear();
        apeTag.clear();
    }
    /// Reads all three; false when any of them could not be read.
    bool readTags(const std::string& fileName);
    /// The cascade ID3v1, ID3v2, APE into the six common values.
    void getTags(TagFrame& tags) const { getCascadeTags(&id3v1, &id3v2, &apeTag, tags); }
    /// The cascade ID3v1, then ID3v2 (formats whose APE tag is not consulted); the frame
    /// is left as it was when neither tag is present.
    void getID3Tags(TagFrame& tags) const {
        if (id3v1.exists || id3v2.exists) getCascadeTags(&id3v1, &id3v2, nullptr, tags);
    }

    /// A format header that follows the ID3v2 tag, and the size of its file.
    struct Header {
        std::string bytes;
        int64_t fileSize = 0;
    };
    /// Reads the three tags, then `size` bytes behind the ID3v2 tag. Nothing when they are
    /// not all there or do not begin with `magic`. Throws AnalyserFileError when the file
    /// cannot be opened.
    std::optional<Header> readTaggedHeader(const std::string& fileName, std::string_view magic,
                                           size_t size);

    TID3v1 id3v1;
    TID3v2 id3v2;
    TAPETag apeTag;
};

}  // namespace sonomorph
