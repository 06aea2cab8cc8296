/*
 * Reads an Ogg Opus file: once the Ogg probe confirms the kind, channel count and input sample
 * rate come from bytes 9 and 12 of the first header packet.
 */
#include "tags/oggopus.h"

namespace sonomorph {

bool TOggOpus::ReadFromFile(const std::string& fileName) {
    Clear();
    const InputFile file(fileName);
    const OggFileInfo info = ReadOggFileInfo(file);
    if (info.kind != kOggOpus) return false;
    const auto& head = info.header.packets[0];
    Channels = head[9];
    SampleRate = static_cast<int32_t>(le32(&head[12]));
    takeSizes(info);
    takeComments(info);
    return true;
}

}  // namespace sonomorph
