#include "formats/vqf/vqf_reader.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/rounding.h"

namespace sonomorph {

namespace {

constexpr size_t kBufferSize = 65565;

}  // namespace

std::unique_ptr<TDecoder> TVQFReader::CreateForFile(const std::string& fileName) {
    return std::make_unique<TVQFReader>(fileName);
}

TVQFReader::TVQFReader(const std::string& fileName) : FileName(fileName) {
    Analyser.ReadFromFile(FileName);
    valid_ = Analyser.Valid && Analyser.FileSize != 0;
    formatName_ = "TwinVQ : " + std::to_string(Analyser.BitRate) + "Kb/s";
    duration_ = wholeseconds(Analyser.Duration());
    channels_ = Analyser.Channels;
    sampleRate_ = Analyser.SampleRate;
    bitsPerSample_ = 16;
    sampleType_ = kSampleS16;
    Buffer.resize(kBufferSize);
    // A header cut before the audio is refused here; the decoder is not asked to open it.
    if (!valid_ || Analyser.AudioOffset == 0) {
        valid_ = false;
        return;
    }
    Decoder = std::make_unique<VQFdecoder>(FileName);
    // The PCM must have the layout reported, or the output would be garbled.
    if (Decoder->IsOpen() &&
        (Decoder->Channels() != channels_ || Decoder->SampleRate() != sampleRate_))
        valid_ = false;
}

int32_t TVQFReader::ReadBlock(const uint8_t*& block, int32_t& size) {
    Produced = Decoder ? Decoder->vqfdecode(Buffer.data(), static_cast<int32_t>(Buffer.size())) : 0;
    Position += Produced;
    const double bytesPerSecond = static_cast<double>(channels_) * Analyser.SampleRate * 2;
    const double duration = Analyser.Duration();
    if (bytesPerSecond > 0 && duration > 0)
        Progress = std::min(roundhalfeven(Position / bytesPerSecond / duration * 100), 100);
    if (Produced <= 0) {
        block = nullptr;
        size = 0;
        return 1;
    }
    block = Buffer.data();
    size = Produced;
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
