/*
 * Reads the three tag objects of a file and locates the format header that follows the ID3v2 tag.
 */
#include "tags/tag_set.h"

#include "tags/tag_file.h"

namespace sonomorph {

bool TTagSet::readTags(const std::string& fileName) {
    // All three reads run before their results are combined, so each tag is loaded even when an
    // earlier one fails.
    const bool v2 = id3v2.readFromFile(fileName);
    const bool v1 = id3v1.readFromFile(fileName);
    const bool ape = apeTag.readFromFile(fileName);
    return v2 && v1 && ape;
}

std::optional<TTagSet::Header> TTagSet::readTaggedHeader(const std::string& fileName,
                                                         std::string_view magic, size_t size) {
    TagFileReader file(fileName);
    if (!file.isOpen()) throw AnalyserFileError("Cannot open " + fileName);
    readTags(fileName);
    Header header;
    if (!file.readExact(id3v2.size, size, header.bytes) || !header.bytes.starts_with(magic))
        return std::nullopt;
    header.fileSize = file.size();
    return header;
}

}  // namespace sonomorph
