#pragma once
// The three tags an analyser of a lossless format owns (ID3v1 at the end, ID3v2 in
// front, APE before the ID3v1 tag), read together.

#include <string>

#include "tags/ape_tag.h"
#include "tags/id3v1.h"
#include "tags/id3v2.h"
#include "tags/tag_cascade.h"

namespace sonomorph {

struct TTagSet {
    void ClearTags() {
        ID3v1.Clear();
        ID3v2.Clear();
        APEtag.Clear();
    }
    void ReadTags(const std::string& fileName) {
        ID3v2.ReadFromFile(fileName);
        ID3v1.ReadFromFile(fileName);
        APEtag.ReadFromFile(fileName);
    }
    /// The cascade ID3v1, ID3v2, APE into the six common values.
    void GetTags(TagFrame& tags) const { GetCascadeTags(&ID3v1, &ID3v2, &APEtag, tags); }

    TID3v1 ID3v1;
    TID3v2 ID3v2;
    TAPETag APEtag;
};

}  // namespace sonomorph
