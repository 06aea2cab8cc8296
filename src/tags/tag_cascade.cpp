#include "tags/tag_cascade.h"

#include "tags/ape_tag.h"
#include "tags/id3v1.h"
#include "tags/id3v2.h"

namespace sonomorph {

void GetCascadeTags(const TID3v1* id3v1, const TID3v2* id3v2, const TAPETag* ape, TagFrame& tags) {
    tags = TagFrame{};
    if (id3v1 && id3v1->Exists) {
        tags = {id3v1->Title,       id3v1->Artist, id3v1->Album,
                id3v1->TrackText(), id3v1->Year,   id3v1->GenreName()};
    }
    if (id3v2 && id3v2->Exists) {
        tags = {id3v2->Title,       id3v2->Artist, id3v2->Album,
                id3v2->TrackString, id3v2->Year,   id3v2->Genre};
    }
    if (ape && ape->Exists) {
        tags = {ape->GetField("Title"), ape->GetField("Artist"), ape->GetField("Album"),
                ape->GetField("Track"), ape->GetField("Year"),   ape->GetField("Genre")};
    }
}

}  // namespace sonomorph
