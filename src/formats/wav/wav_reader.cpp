/*
 * Reads WAV files in two passes. A throwaway TWAVfile supplies the format name and duration, then
 * a TFileWaveStream wrapped by TPCMWaveReader supplies the PCM, layout and sample type. Integer
 * PCM and IEEE float pass through, so only they report stated and present frame counts. Other
 * formats are decoded, and only they can report a data chunk that was cut short.
 */
#include "formats/wav/wav_reader.h"

#include "formats/channel_layout.h"
#include "formats/wav/wav_info.h"
#include "platform/rounding.h"
#include "tags/iff_tags.h"

namespace sonomorph {

TWAVReader::TWAVReader(const std::string& fileName) : TBasicDecoder(fileName) {
    valid_ = true;
    {
        TWAVfile analyser;
        analyser.readFromFile(fileName_);
        formatName_ = "WAV " + analyser.formatName();
        duration_ = wholeseconds(analyser.duration());
    }
    buffer_.resize(kBufferSize);
    stream_ = std::make_unique<TFileWaveStream>(fileName_);
    pcm_ = std::make_unique<TPCMWaveReader>(*stream_);
    dataSize_ = pcm_->dataSize();
    consumed_ = 0;

    const WaveFormatEx& pcm = pcm_->pcmFormat();
    channels_ = pcm.nChannels;
    sampleRate_ = static_cast<int32_t>(pcm.nSamplesPerSec);
    bitsPerSample_ = pcm.wBitsPerSample;
    sampleType_ = sampleTypeOf(pcm.wBitsPerSample, pcm.wFormatTag != kWaveFormatPCM);
    // Data smaller than one block cannot hold a single sample frame, so the reader is invalid.
    if (dataSize_ < pcm.nBlockAlign) valid_ = false;
}

TWAVReader::~TWAVReader() = default;

int64_t TWAVReader::getStatedFrames() {
    const uint32_t align = stream_->format().head.nBlockAlign;
    // Returns -1 when the data is decoded or the header states no size.
    if (!passesthrough() || stream_->statedBytes() == 0) return -1;
    return static_cast<int64_t>(stream_->statedBytes() / align);
}

int64_t TWAVReader::getPresentFrames() {
    if (!passesthrough()) return -1;
    return static_cast<int64_t>(stream_->dataSize() / stream_->format().head.nBlockAlign);
}

std::string TWAVReader::getDamage() {
    // Only the bytes can be compared: how many frames coded data holds is not known.
    const uint64_t stated = stream_->statedBytes();
    // Empty when the data passes through or all stated bytes are present.
    if (passesthrough() || stated <= stream_->dataBytes()) return {};
    return "the data ends at " + std::to_string(stream_->dataBytes()) + " of the " +
           std::to_string(stated) + " bytes its header states";
}

uint32_t TWAVReader::getChannelMask() {
    constexpr uint16_t kExtensible = 0xFFFE;
    const WaveFormatRecord& format = stream_->format();
    // The extension: valid bits (2 bytes), then the mask.
    if (format.head.wFormatTag != kExtensible || format.extra.size() < 6) return 0;
    const uint8_t* mask = format.extra.data() + 2;
    // The mask bytes are little-endian; for example 03 00 00 00 gives 3.
    return namedChannelMask(uint32_t{mask[0]} | uint32_t{mask[1]} << 8 | uint32_t{mask[2]} << 16 |
                                uint32_t{mask[3]} << 24,
                            channels_);
}

bool TWAVReader::passesthrough() const {
    const uint16_t tag = stream_->format().head.wFormatTag;
    return tag == kWaveFormatPCM || tag == kWaveFormatIEEEFloat;
}

int32_t TWAVReader::readBlock(const uint8_t*& block, int32_t& size) {
    int32_t count = TPCMWaveReader::kDstSize;
    const int32_t produced = pcm_->readPCM(buffer_.data(), count);
    // Progress follows count after readPCM, not the bytes produced, as a share of the data size;
    // for example 500 of 2000 bytes gives 25.
    consumed_ += static_cast<uint64_t>(count);
    if (dataSize_ > 0)
        progress_ = static_cast<int32_t>(static_cast<double>(consumed_) / dataSize_ * 100.0);
    block = buffer_.data();
    size = produced;
    // The end comes only when nothing was produced and nothing consumed.
    return produced <= 0 && count <= 0 ? 1 : 0;
}

void TWAVReader::getTags(TagFrame& tags) { readIffTags(fileName_, tags); }

}  // namespace sonomorph
