#include "tags/tag_set.h"

#include "tags/tag_file.h"

namespace sonomorph {

bool TTagSet::ReadTags(const std::string& fileName) {
    const bool id3v2 = ID3v2.ReadFromFile(fileName);
    const bool id3v1 = ID3v1.ReadFromFile(fileName);
    const bool ape = APEtag.ReadFromFile(fileName);
    return id3v2 && id3v1 && ape;
}

std::optional<TTagSet::Header> TTagSet::readTaggedHeader(const std::string& fileName,
                                                         std::string_view magic, size_t size) {
    TagFileReader file(fileName);
    if (!file.isOpen()) throw AnalyserFileError("Cannot open " + fileName);
    ReadTags(fileName);
    Header header;
    if (!file.readExact(ID3v2.Size, size, header.bytes) || !header.bytes.starts_with(magic))
        return std::nullopt;
    header.fileSize = file.size();
    return header;
}

}  // namespace sonomorph
