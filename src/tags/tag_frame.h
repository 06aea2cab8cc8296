#pragma once
#include <string>
#include <vector>

#include "tags/picture.h"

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

    bool empty() const {
        return title.empty() && artist.empty() && album.empty() && track.empty() && year.empty() &&
               genre.empty();
    }
    bool operator==(const TagFrame&) const = default;
};

}  // namespace sonomorph
