/*
 * Fills the Opus fields when the file's first packet is an Opus head: the channel count from byte
 * 9, the input rate from bytes 12-15, then the sizes and comments.
 */
#include "formats/opus/opus_info.h"

#include "tags/bytes.h"

namespace sonomorph {

bool TOggOpus::readFromFile(const std::string& fileName) {
    clear();
    TagFileReader file(fileName);
    const OggFileInfo info = readOggFileInfo(fileName, file);
    if (info.kind != kOggOpus) return false;
    const uint8_t* head = ubytes(info.header.packets[0]);
    channels = head[9];
    sampleRate = static_cast<int32_t>(le32(head + 12));
    takeSizes(info);
    takeComments(info);
    return true;
}

}  // namespace sonomorph
