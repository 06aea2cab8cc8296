// The chunk walk of WAVE and AIFF files and the tags it finds: the ID3 chunk (with its
// pictures) and the LIST/INFO texts, the input taken as a whole file.
// seeds: wav aiff
#include "fuzz/memfile.h"
#include "tags/iff_tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace sonomorph;
    const fuzz::MemoryFile file(data, size);
    if (!file.ok()) return 0;
    TagFrame tags;
    TPictureList pictures;
    readIffTags(file.path(), tags, &pictures);
    fuzz::use(tags.title);
    for (const auto& entry : tags.fields.entries())
        for (const auto& value : entry.values) fuzz::use(value);
    for (const auto& picture : pictures.pictures) fuzz::use(picture.data);
    // The INFO body parser on its own, over the same bytes.
    const TagMap info = parseInfoList(std::string_view(reinterpret_cast<const char*>(data), size));
    for (const auto& entry : info.entries())
        for (const auto& value : entry.values) fuzz::use(value);
    return 0;
}
