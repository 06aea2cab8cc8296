#include "formats/stream_reader.h"

#include <algorithm>

namespace sonomorph {

BassStream::BassStream(const std::string& fileName, DWORD flags)
    : handle_(BASS_StreamCreateFile(false, fileName.c_str(), 0, 0, flags)) {}

BassStream::~BassStream() {
    if (handle_) BASS_StreamFree(handle_);
}

TBassReader::TBassReader(const std::string& fileName, const BassReaderFacts& facts)
    : TBasicDecoder(fileName), Handle(fileName, facts.streamFlags) {
    buffer_.resize(kBufferBytes);
    if (!Handle.get()) OpenError = BASS_ErrorGetCode();
    const bool isFloat = (facts.streamFlags & BASS_SAMPLE_FLOAT) != 0;
    bitsPerSample_ = isFloat ? 32 : 16;
    sampleType_ = sampleTypeOf(bitsPerSample_, isFloat);
    formatName_ = std::string(facts.formatName);
    valid_ = true;

    // An unopened stream reports an error length; it is taken as empty.
    const QWORD length = BASS_ChannelGetLength(Handle.get(), BASS_POS_BYTE);
    ByteLength = length == ~QWORD{0} ? 0 : length;
    if (facts.layoutFromStream) streamLayout(channels_, sampleRate_);
    if (facts.durationFromStream) duration_ = streamDuration();
    BASS_CHANNELINFO info;
    if (ByteLength > 0 && BASS_ChannelGetInfo(Handle.get(), &info) && info.chans > 0)
        StreamFrames = static_cast<int64_t>(ByteLength / (info.chans * (isFloat ? 4u : 2u)));
    // An empty stream has no progress to report (and no factor to divide by).
    Factor = ByteLength > 0 ? 100.0f / static_cast<float>(ByteLength) : 0.0f;
}

bool TBassReader::streamLayout(int32_t& channels, int32_t& sampleRate) const {
    BASS_CHANNELINFO info;
    float rate = 0;
    if (!BASS_ChannelGetInfo(Handle.get(), &info) ||
        !BASS_ChannelGetAttribute(Handle.get(), BASS_ATTRIB_FREQ, &rate))
        return false;
    channels = static_cast<int32_t>(info.chans);
    sampleRate = static_cast<int32_t>(rate);
    return true;
}

int32_t TBassReader::streamDuration() const {
    const double seconds = BASS_ChannelBytes2Seconds(Handle.get(), ByteLength);
    return seconds > 0 ? static_cast<int32_t>(std::min(seconds, 2147483647.0)) : 0;
}

std::string TBassReader::GetDamage() {
    if (streamOpen()) return decodingerrors(BASS_ChannelGetErrors(Handle.get()));
    switch (OpenError) {
        case BASS_ERROR_FILEOPEN:
            return "it cannot be opened";
        case BASS_ERROR_FILEFORM:
            return "it is not a valid file of its format";
        case BASS_ERROR_CODEC:
            return "no decoder for its codec is available";
        case BASS_ERROR_MEM:
            return "out of memory";
        default:
            return "the decoder cannot open it";
    }
}

int32_t TBassReader::ReadBlock(const uint8_t*& block, int32_t& size) {
    block = nullptr;
    size = 0;
    if (BASS_ChannelIsActive(Handle.get()) == BASS_ACTIVE_STOPPED) return 1;
    const DWORD n = BASS_ChannelGetData(Handle.get(), buffer_.data(), kBlockBytes);
    block = buffer_.data();
    // An error comes as an empty block; the library stops the channel after one, so
    // the next call reports the end.
    if (n == ~DWORD{0}) return 0;
    size = static_cast<int32_t>(n);
    Decoded += size;
    const auto percent = static_cast<int32_t>(static_cast<float>(Decoded) * Factor);
    progress_ = std::clamp(percent, 0, 100);
    return 0;
}

}  // namespace sonomorph
