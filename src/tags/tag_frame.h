#pragma once
#include <string>
#include <vector>

#include "tags/picture.h"
#include "tags/tag_map.h"

namespace sonomorph {

/// Six tag strings (UTF-8) in the order every reader and tag writer uses them, and the
/// pictures carried with them. Track and Year are decimal text. The caller creates it
/// empty and owns it.
struct TagFrame {
    std::string title;
    std::string artist;
    std::string album;
    std::string track;
    std::string year;
    std::string genre;
    /// Filled by the conversion when cover art is carried (readers leave it empty).
    std::vector<TPicture> pictures{};
    /// Every text field of the source under the common names, the six included; readers
    /// that know no more than the six leave it empty. Tag writers write it when it is not
    /// empty, the six values filling in the fields it lacks.
    TagMap fields{};

    bool empty() const {
        return title.empty() && artist.empty() && album.empty() && track.empty() && year.empty() &&
               genre.empty();
    }
    /// The six values and the pictures; the map is compared on its own.
    bool operator==(const TagFrame& other) const {
        return title == other.title && artist == other.artist && album == other.album &&
               track == other.track && year == other.year && genre == other.genre &&
               pictures == other.pictures;
    }
};

}  // namespace sonomorph
