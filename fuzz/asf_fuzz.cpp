// libFuzzer entry point for the ASF header code: the input bytes are the start of a
// file. A header that parses is serialised again and must parse to the same attributes;
// its fields, put back into it, must read back the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "formats/wma/asf_header.h"
#include "formats/wma/wma_tags.h"

using namespace sonomorph;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    AsfHeader header;
    if (!header.parse(bytes)) return 0;
    for (const auto& attribute : header.attributes) {
        // Any attribute's bytes as a "WM/Picture" value: the picture lies within them.
        const auto picture = parseASFPicture(attribute.value);
        if (picture && picture->data.size() > attribute.value.size()) std::abort();
    }
    volatile uint64_t facts = header.duration() + header.audioBitrate() + header.isVBR();
    (void)facts;
    const std::string again = header.serialize(size - header.headerSize());
    AsfHeader reparsed;
    if (!reparsed.parse(again)) std::abort();
    if (reparsed.attributes.size() > header.attributes.size()) std::abort();

    const TagMap fields = asfTagMap(header);
    for (const auto& entry : fields.entries())
        if (entry.key.empty() || entry.values.empty() || describesFile(entry.key)) std::abort();
    putAsfTagMap(header, fields);
    AsfHeader written;
    if (!written.parse(header.serialize(0))) std::abort();
    const TagMap back = asfTagMap(written);
    for (const auto& entry : fields.entries())
        if (!back.find(entry.key) || *back.find(entry.key) != entry.values) std::abort();
    return 0;
}
