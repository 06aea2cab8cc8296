/*
 * Musepack reader: validity, rate, length and format text come from the TMPEGplus header analyser,
 * and the channel count and PCM come from MPCdecoder. readBlock decodes into a buffer the reader
 * owns.
 */
#include "formats/mpc/mpc_reader.h"

#include "platform/rounding.h"

namespace sonomorph {

namespace {

constexpr size_t kBufferSize = 65565;

}  // namespace

TMPCReader::TMPCReader(const std::string& fileName) : TBasicDecoder(fileName), decoder_(fileName) {
    analyser_.readFromFile(fileName_);
    valid_ = analyser_.fileSize != 0;
    formatName_ =
        "MusePack : " + std::to_string(static_cast<uint16_t>(analyser_.bitRate())) + "Kb/s";
    duration_ = wholeseconds(analyser_.duration());
    // This is 0 when the decoder could not open the file.
    channels_ = decoder_.channels();
    sampleRate_ = analyser_.sampleRate;
    bitsPerSample_ = 16;
    sampleType_ = kSampleS16;
    buffer_.resize(kBufferSize);
}

int32_t TMPCReader::readBlock(const uint8_t*& block, int32_t& size) {
    const int32_t produced =
        decoder_.mpcReadSamples(buffer_.data(), static_cast<int32_t>(buffer_.size()));
    position_ += produced;
    measureProgress(position_, analyser_.sampleRate, analyser_.duration());
    block = buffer_.data();
    size = produced;
    // It returns 0 while PCM comes, and 1 with a null block at the end.
    if (produced > 0) return 0;
    block = nullptr;
    size = 0;
    return 1;
}

void TMPCReader::getTags(TagFrame& tags) { analyser_.getID3Tags(tags); }

}  // namespace sonomorph
