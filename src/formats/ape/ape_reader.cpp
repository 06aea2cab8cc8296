#include "formats/ape/ape_reader.h"

#include "platform/rounding.h"

namespace sonomorph {

TAPEReader::TAPEReader(const std::string& fileName) : TBasicDecoder(fileName) {
    Analyser.ReadFromFile(fileName_);
    valid_ = Analyser.Valid;
    formatName_ = "APE : " + Analyser.CompressionName();
    duration_ = wholeseconds(Analyser.Duration());
    channels_ = Analyser.Channels;
    bitsPerSample_ = Analyser.BitsPerSample;
    sampleType_ = sampleTypeOf(bitsPerSample_);
    progress_ = 0;

    // The whole name goes to the library: a cut copy could name another file.
    Decompressor.reset(c_APEDecompress_Create(fileName_.c_str(), nullptr));
    if (!Decompressor) {
        valid_ = false;
        return;
    }
    BlockAlign = c_APEDecompress_GetInfo(Decompressor.get(), APE_INFO_BLOCK_ALIGN, 0, 0);
    TotalBlocks = c_APEDecompress_GetInfo(Decompressor.get(), APE_DECOMPRESS_TOTAL_BLOCKS, 0, 0);
    buffer_.resize(static_cast<size_t>(BlockAlign) * kBlocksPerRead);
    Position = 0;
    Retrieved = 1;
}

TAPEReader::~TAPEReader() = default;

int32_t TAPEReader::GetSampleRate() {
    return Decompressor ? c_APEDecompress_GetInfo(Decompressor.get(), APE_INFO_SAMPLE_RATE, 0, 0)
                        : 0;
}

int32_t TAPEReader::ReadBlock(const uint8_t*& block, int32_t& size) {
    block = nullptr;
    size = 0;
    if (!Decompressor) return 1;
    int32_t status = 1;
    LastResult = c_APEDecompress_GetData(
        Decompressor.get(), reinterpret_cast<char*>(buffer_.data()), kBlocksPerRead, &Retrieved);
    if (LastResult == 0) {
        Position += Retrieved;
        if (Retrieved > 0) {
            block = buffer_.data();
            size = Retrieved * BlockAlign;
            status = 0;
        }
    }
    // A file that states no length has no measurable progress.
    progress_ =
        TotalBlocks > 0 ? roundhalfeven(static_cast<double>(Position) / TotalBlocks * 100) : 0;
    return status;
}

void TAPEReader::GetTags(TagFrame& tags) { Analyser.GetTags(tags); }

}  // namespace sonomorph
