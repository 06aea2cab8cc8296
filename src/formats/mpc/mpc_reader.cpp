#include "formats/mpc/mpc_reader.h"

#include <algorithm>
#include <cmath>

#include "platform/rounding.h"
#include "tags/tag_cascade.h"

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
    const double bytesPerSecond = static_cast<double>(channels_) * Analyser.SampleRate * 2;
    const double duration = Analyser.Duration();
    if (bytesPerSecond > 0 && duration > 0)
        progress_ = std::min(roundhalfeven(Position / bytesPerSecond / duration * 100), 100);
    block = buffer_.data();
    size = produced;
    if (produced > 0) return 0;
    block = nullptr;
    size = 0;
    return 1;
}

void TMPCReader::GetTags(TagFrame& tags) {
    if (!Analyser.ID3v1.Exists && !Analyser.ID3v2.Exists) return;
    GetCascadeTags(&Analyser.ID3v1, &Analyser.ID3v2, nullptr, tags);
}

}  // namespace sonomorph
