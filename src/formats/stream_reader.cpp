/*
 * Builds the shared reader state from one StreamChannel. The constructor fixes the sample width
 * from the facts and takes the layout and duration from the channel where the facts ask for them.
 * It then derives the frame count and the progress factor from the channel's byte length.
 * readBlock copies up to kBlockBytes at a time from the channel into buffer_ and updates the
 * progress, while getDamage and getRefusal turn the channel's failure into text.
 */
#include "formats/stream_reader.h"

#include <algorithm>

#include "formats/ffmpeg_module.h"

namespace sonomorph {

TBassReader::TBassReader(const std::string& fileName, const BassReaderFacts& facts)
    : TBasicDecoder(fileName), channel_(fileName, facts.samples) {
    buffer_.resize(kBufferBytes);
    const bool isFloat = facts.samples == StreamSamples::Float;
    bitsPerSample_ = isFloat ? 32 : 16;
    sampleType_ = sampleTypeOf(bitsPerSample_, isFloat);
    formatName_ = std::string(facts.formatName);
    // Set even when the channel failed: that failure is reported through getDamage and getRefusal,
    // and readBlock then ends at once.
    valid_ = true;

    // A channel that did not open is empty.
    byteLength_ = channel_.length();
    if (facts.layoutFromStream) streamLayout(channels_, sampleRate_);
    if (facts.durationFromStream) duration_ = streamDuration();
    if (byteLength_ > 0 && channel_.channels() > 0)
        streamFrames_ =
            static_cast<int64_t>(byteLength_ / static_cast<uint64_t>(channel_.blockAlign()));
    // An empty stream has no progress to report (and no factor to divide by).
    factor_ = byteLength_ > 0 ? 100.0f / static_cast<float>(byteLength_) : 0.0f;
}

bool TBassReader::streamLayout(int32_t& channels, int32_t& sampleRate) const {
    if (!channel_.isOpen()) return false;
    channels = channel_.channels();
    sampleRate = channel_.rate();
    return true;
}

int32_t TBassReader::streamDuration() const {
    const double seconds = channel_.seconds(byteLength_);
    // Truncated toward zero and capped at the int32_t maximum; for example 2.9 s gives 2.
    return seconds > 0 ? static_cast<int32_t>(std::min(seconds, 2147483647.0)) : 0;
}

std::string TBassReader::getDamage() {
    switch (channel_.failure()) {
        case ChannelFailure::None:
            // For an open channel, the damage is the count of pieces the decoder refused.
            return decodingerrors(channel_.errors());
        case ChannelFailure::FileOpen:
            return "it cannot be opened";
        case ChannelFailure::FileForm:
            return "it is not a valid file of its format";
        case ChannelFailure::Codec:
            return "no decoder for its codec is available";
        case ChannelFailure::Memory:
            return "out of memory";
        case ChannelFailure::Component:
            return ffmpegModuleError();
        default:
            return "the decoder cannot open it";
    }
}

std::string TBassReader::getRefusal() {
    return channel_.failure() == ChannelFailure::Component ? ffmpegModuleError() : std::string();
}

int32_t TBassReader::readBlock(const uint8_t*& block, int32_t& size) {
    block = nullptr;
    size = 0;
    // Returns 1 with a null block and size 0 at the end; 0 with a block of up to kBlockBytes
    // otherwise.
    if (!channel_.active()) return 1;
    const size_t n = channel_.read(buffer_.data(), kBlockBytes);
    block = buffer_.data();
    size = static_cast<int32_t>(n);
    decoded_ += size;
    const auto percent = static_cast<int32_t>(static_cast<float>(decoded_) * factor_);
    // The clamp keeps float rounding from reporting more than 100 or less than 0.
    progress_ = std::clamp(percent, 0, 100);
    return 0;
}

}  // namespace sonomorph
