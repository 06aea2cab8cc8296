/*
 * Reads TwinVQ files. TTwinVQ's header gives the format text, duration, layout and validity, and
 * an FFmpeg-backed VQFdecoder fills a fixed buffer with 16-bit PCM. The decoder is opened only
 * when the header is valid and reaches a "DATA" chunk. The reader is marked invalid when the
 * decoded layout differs from the header's.
 */
#include "formats/vqf/vqf_reader.h"

#include <chrono>

#include "formats/ffmpeg_module.h"
#include "platform/rounding.h"

namespace sonomorph {

namespace {

constexpr size_t kBufferSize = 65565;

}  // namespace

TVQFReader::TVQFReader(const std::string& fileName) : TBasicDecoder(fileName) {
    analyser_.readFromFile(fileName_);
    valid_ = analyser_.valid && analyser_.fileSize != 0;
    formatName_ = "TwinVQ : " + std::to_string(analyser_.bitRate) + "Kb/s";
    duration_ = wholeseconds(analyser_.duration());
    channels_ = analyser_.channels;
    sampleRate_ = analyser_.sampleRate;
    bitsPerSample_ = 16;
    sampleType_ = kSampleS16;
    buffer_.resize(kBufferSize);
    // A header cut before the audio is refused here; the decoder is not asked to open it.
    if (!valid_ || analyser_.audioOffset == 0) {
        valid_ = false;
        return;
    }
    // Without the FFmpeg module there is no decoder, so the reader is invalid.
    const FFmpegModule* ffmpeg = ffmpegModule();
    if (!ffmpeg) {
        valid_ = false;
        return;
    }
    decoder_ = ffmpeg->vqfDecoder(fileName_);
    // The PCM must have the layout reported, or the output would be garbled.
    if (decoder_->isOpen() &&
        (decoder_->channels() != channels_ || decoder_->sampleRate() != sampleRate_))
        valid_ = false;
}

int32_t TVQFReader::readBlock(const uint8_t*& block, int32_t& size) {
    // A missing decoder counts as the end of the stream.
    const int32_t produced =
        decoder_ ? decoder_->vqfdecode(buffer_.data(), static_cast<int32_t>(buffer_.size())) : 0;
    position_ += produced;
    measureProgress(position_, analyser_.sampleRate, analyser_.duration());
    // A return of 1 signals the end, and 0 a filled block.
    if (produced <= 0) {
        block = nullptr;
        size = 0;
        return 1;
    }
    block = buffer_.data();
    size = produced;
    return 0;
}

void TVQFReader::getTags(TagFrame& tags) {
    const auto today = std::chrono::year_month_day(
        std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now()));
    // The year is today's, not one taken from the file.
    tags = {analyser_.title,
            analyser_.author,
            analyser_.album,
            "0",
            std::to_string(static_cast<int>(today.year())),
            "Unknown"};
}

}  // namespace sonomorph
