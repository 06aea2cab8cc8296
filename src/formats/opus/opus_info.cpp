#include "formats/opus/opus_info.h"

#include "tags/bytes.h"

namespace sonomorph {

bool TOggOpus::ReadFromFile(const std::string& fileName) {
    Clear();
    TagFileReader file(fileName);
    const OggFileInfo info = ReadOggFileInfo(fileName, file);
    if (info.kind != kOggOpus) return false;
    const uint8_t* head = ubytes(info.header.packets[0]);
    Channels = head[9];
    SampleRate = static_cast<int32_t>(le32(head + 12));
    takeSizes(info);
    takeComments(info);
    return true;
}

}  // namespace sonomorph
