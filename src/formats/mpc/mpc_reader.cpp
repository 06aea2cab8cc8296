#include "formats/mpc/mpc_reader.h"

#include "platform/rounding.h"

namespace sonomorph {

namespace {

constexpr size_t kBufferSize = 65565;

}  // namespace

TMPCReader::TMPCReader(const std::string& fileName) : TBasicDecoder(fileName), Decoder(fileName) {
    Analyser.ReadFromFile(fileName_);
    valid_ = Analyser.FileSize != 0;
    formatName_ =
        "MusePack : " + std::to_string(static_cast<uint16_t>(Analyser.BitRate())) + "Kb/s";
    duration_ = wholeseconds(Analyser.Duration());
    channels_ = Decoder.Channels();
    sampleRate_ = Analyser.SampleRate;
    bitsPerSample_ = 16;
    sampleType_ = kSampleS16;
    buffer_.resize(kBufferSize);
}

int32_t TMPCReader::ReadBlock(const uint8_t*& block, int32_t& size) {
    const int32_t produced =
        Decoder.MPCreadsamples(buffer_.data(), static_cast<int32_t>(buffer_.size()));
    Position += produced;
    measureProgress(Position, Analyser.SampleRate, Analyser.Duration());
    block = buffer_.data();
    size = produced;
    if (produced > 0) return 0;
    block = nullptr;
    size = 0;
    return 1;
}

void TMPCReader::GetTags(TagFrame& tags) { Analyser.GetID3Tags(tags); }

}  // namespace sonomorph
