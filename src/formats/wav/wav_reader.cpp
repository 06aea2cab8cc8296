#include "formats/wav/wav_reader.h"

#include "formats/wav/wav_info.h"
#include "platform/rounding.h"

namespace sonomorph {

TWAVReader::TWAVReader(const std::string& fileName) : TBasicDecoder(fileName) {
    valid_ = true;
    {
        TWAVfile analyser;
        analyser.ReadFromFile(fileName_);
        formatName_ = "WAV " + analyser.FormatName();
        duration_ = wholeseconds(analyser.Duration());
    }
    buffer_.resize(kBufferSize);
    Stream = std::make_unique<TFileWaveStream>(fileName_);
    Pcm = std::make_unique<TPCMWaveReader>(*Stream);
    DataSize = Pcm->DataSize();
    Consumed = 0;

    const WaveFormatEx& pcm = Pcm->PcmFormat();
    channels_ = pcm.nChannels;
    sampleRate_ = static_cast<int32_t>(pcm.nSamplesPerSec);
    bitsPerSample_ = pcm.wBitsPerSample;
    sampleType_ = sampleTypeOf(pcm.wBitsPerSample, pcm.wFormatTag != kWaveFormatPCM);
    if (DataSize < pcm.nBlockAlign) valid_ = false;
}

TWAVReader::~TWAVReader() = default;

int64_t TWAVReader::GetStatedFrames() {
    const uint32_t align = Stream->Format().head.nBlockAlign;
    if (!passesthrough() || Stream->StatedBytes() == 0) return -1;
    return static_cast<int64_t>(Stream->StatedBytes() / align);
}

int64_t TWAVReader::GetPresentFrames() {
    if (!passesthrough()) return -1;
    return static_cast<int64_t>(Stream->DataSize() / Stream->Format().head.nBlockAlign);
}

std::string TWAVReader::GetDamage() {
    // Only the bytes can be compared: how many frames coded data holds is not known.
    const uint64_t stated = Stream->StatedBytes();
    if (passesthrough() || stated <= Stream->DataBytes()) return {};
    return "the data ends at " + std::to_string(Stream->DataBytes()) + " of the " +
           std::to_string(stated) + " bytes its header states";
}

bool TWAVReader::passesthrough() const {
    const uint16_t tag = Stream->Format().head.wFormatTag;
    return tag == kWaveFormatPCM || tag == kWaveFormatIEEEFloat;
}

int32_t TWAVReader::ReadBlock(const uint8_t*& block, int32_t& size) {
    int32_t count = TPCMWaveReader::DstSize;
    const int32_t produced = Pcm->ReadPCM(buffer_.data(), count);
    Consumed += static_cast<uint64_t>(count);
    if (DataSize > 0)
        progress_ = static_cast<int32_t>(static_cast<double>(Consumed) / DataSize * 100.0);
    block = buffer_.data();
    size = produced;
    return produced <= 0 && count <= 0 ? 1 : 0;
}

}  // namespace sonomorph
