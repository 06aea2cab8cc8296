#pragma once
#include <string>
#include <vector>

#include "tags/picture.h"

namespace sonomorph {

/// Six tag strings (UTF-8) in the order every reader and tag writer uses them, and the
/// pictures carried with them. Track and Year are decimal text. The caller creates it
/// empty and owns it.
struct TagFrame {
    std::string Title;
    std::string Artist;
    std::string Album;
    std::string Track;
    std::string Year;
    std::string Genre;
    /// Filled by the conversion when cover art is carried (readers leave it empty).
    std::vector<TPicture> Pictures{};

    bool empty() const {
        return Title.empty() && Artist.empty() && Album.empty() && Track.empty() && Year.empty() &&
               Genre.empty();
    }
    bool operator==(const TagFrame&) const = default;
};

}  // namespace sonomorph
