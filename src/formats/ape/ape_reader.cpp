/*
 * Opens a Monkey's Audio file for reading. Stream facts and tags come from the header analyser,
 * and the samples come from a decompressor created in the FFmpeg plug-in. Each readBlock asks the
 * decompressor for up to kBlocksPerRead blocks and puts them in one reused buffer, so the bytes it
 * hands out are overwritten by the next call. It then updates the position and the percentage
 * progress.
 */
#include "formats/ape/ape_reader.h"

#include "formats/ffmpeg_module.h"
#include "platform/rounding.h"

namespace sonomorph {

TAPEReader::TAPEReader(const std::string& fileName) : TBasicDecoder(fileName) {
    analyser_.readFromFile(fileName_);
    valid_ = analyser_.valid;
    formatName_ = "APE : " + analyser_.compressionName();
    duration_ = wholeseconds(analyser_.duration());
    channels_ = analyser_.channels;
    bitsPerSample_ = analyser_.bitsPerSample;
    sampleType_ = sampleTypeOf(bitsPerSample_);
    progress_ = 0;

    // Decoding happens inside the FFmpeg plug-in; the whole name goes there: a cut copy
    // could name another file.
    ffmpeg_ = ffmpegModule();
    // The deleter keeps the module, so the handle is released through the same plug-in that made
    // it.
    if (ffmpeg_) decompressor_ = {ffmpeg_->apeCreate(fileName_.c_str(), nullptr), {ffmpeg_}};
    if (!decompressor_) {
        valid_ = false;
        return;
    }
    blockAlign_ = ffmpeg_->apeGetInfo(decompressor_.get(), APE_INFO_BLOCK_ALIGN, 0, 0);
    totalBlocks_ = ffmpeg_->apeGetInfo(decompressor_.get(), APE_DECOMPRESS_TOTAL_BLOCKS, 0, 0);
    // The buffer has room for kBlocksPerRead blocks; for 16-bit stereo, a blockAlign of 4 gives
    // 40,000 bytes.
    buffer_.resize(static_cast<size_t>(blockAlign_) * kBlocksPerRead);
    position_ = 0;
    retrieved_ = 1;
}

TAPEReader::~TAPEReader() = default;

void TAPEReader::Destroy::operator()(ape::Decompressor* handle) const {
    ffmpeg->apeDestroy(handle);
}

int32_t TAPEReader::getSampleRate() {
    return decompressor_ ? ffmpeg_->apeGetInfo(decompressor_.get(), APE_INFO_SAMPLE_RATE, 0, 0) : 0;
}

int32_t TAPEReader::readBlock(const uint8_t*& block, int32_t& size) {
    block = nullptr;
    size = 0;
    if (!decompressor_) return 1;
    int32_t status = 1;
    lastResult_ = ffmpeg_->apeGetData(decompressor_.get(), reinterpret_cast<char*>(buffer_.data()),
                                      kBlocksPerRead, &retrieved_);
    // Status is 0 only when the call succeeded and delivered blocks; zero blocks on success is the
    // end of the stream.
    if (lastResult_ == 0) {
        position_ += retrieved_;
        if (retrieved_ > 0) {
            block = buffer_.data();
            size = retrieved_ * blockAlign_;
            status = 0;
        }
    }
    // A file that states no length has no measurable progress.
    progress_ =
        totalBlocks_ > 0 ? roundhalfeven(static_cast<double>(position_) / totalBlocks_ * 100) : 0;
    return status;
}

void TAPEReader::getTags(TagFrame& tags) { analyser_.getTags(tags); }

}  // namespace sonomorph
