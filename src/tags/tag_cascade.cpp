/*
 * Builds the six common values and the field map from up to three tags; each present tag
 * overwrites the whole frame in turn, so the last present of ID3v1, ID3v2 and APE decides every
 * value.
 */
#include "tags/tag_cascade.h"

#include "tags/ape_tag.h"
#include "tags/id3v1.h"
#include "tags/id3v2.h"

namespace sonomorph {

void getCascadeTags(const TID3v1* id3v1, const TID3v2* id3v2, const TAPETag* ape, TagFrame& tags) {
    // Clearing first also drops any pictures and fields the caller left in the frame.
    tags = TagFrame{};
    if (id3v1 && id3v1->exists) {
        tags = {id3v1->title,       id3v1->artist, id3v1->album,
                id3v1->trackText(), id3v1->year,   id3v1->genreName()};
    }
    if (id3v2 && id3v2->exists) {
        tags = {id3v2->title,       id3v2->artist, id3v2->album,
                id3v2->trackString, id3v2->year,   id3v2->genre};
        tags.fields = id3v2->tagMap;
    }
    if (ape && ape->exists) {
        tags = {ape->getField("Title"), ape->getField("Artist"), ape->getField("Album"),
                ape->getField("Track"), ape->getField("Year"),   ape->getField("Genre")};
        tags.fields = ape->tagMap;
    }
}

}  // namespace sonomorph
