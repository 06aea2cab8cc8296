#include "formats/vqf/vqf_reader.h"

#include <chrono>

#include "platform/rounding.h"

namespace sonomorph {

namespace {

constexpr size_t kBufferSize = 65565;

}  // namespace

TVQFReader::TVQFReader(const std::string& fileName) : TBasicDecoder(fileName) {
    Analyser.ReadFromFile(fileName_);
    valid_ = Analyser.Valid && Analyser.FileSize != 0;
    formatName_ = "TwinVQ : " + std::to_string(Analyser.BitRate) + "Kb/s";
    duration_ = wholeseconds(Analyser.Duration());
    channels_ = Analyser.Channels;
    sampleRate_ = Analyser.SampleRate;
    bitsPerSample_ = 16;
    sampleType_ = kSampleS16;
    buffer_.resize(kBufferSize);
    // A header cut before the audio is refused here; the decoder is not asked to open it.
    if (!valid_ || Analyser.AudioOffset == 0) {
        valid_ = false;
        return;
    }
    Decoder = std::make_unique<VQFdecoder>(fileName_);
    // The PCM must have the layout reported, or the output would be garbled.
    if (Decoder->IsOpen() &&
        (Decoder->Channels() != channels_ || Decoder->SampleRate() != sampleRate_))
        valid_ = false;
}

int32_t TVQFReader::ReadBlock(const uint8_t*& block, int32_t& size) {
    const int32_t produced =
        Decoder ? Decoder->vqfdecode(buffer_.data(), static_cast<int32_t>(buffer_.size())) : 0;
    Position += produced;
    measureProgress(Position, Analyser.SampleRate, Analyser.Duration());
    if (produced <= 0) {
        block = nullptr;
        size = 0;
        return 1;
    }
    block = buffer_.data();
    size = produced;
    return 0;
}

void TVQFReader::GetTags(TagFrame& tags) {
    const auto today = std::chrono::year_month_day(
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    tags = {Analyser.Title,
            Analyser.Author,
            Analyser.Album,
            "0",
            std::to_string(static_cast<int>(today.year())),
            "Unknown"};
}

}  // namespace sonomorph
