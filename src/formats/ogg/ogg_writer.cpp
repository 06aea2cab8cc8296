#include "formats/ogg/ogg_writer.h"

namespace sonomorph {

std::unique_ptr<Twriter> OGGwriter::Create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format) {
    return std::make_unique<OGGwriter>(path, config, format);
}

OGGwriter::OGGwriter(const std::string& path, const TConfig& config, const WaveFormatEx& format)
    : FileName(writerFileName(path, "ogg")) {
    Params.channels = format.nChannels;
    Params.sampleRate = static_cast<int32_t>(format.nSamplesPerSec);
    Params.quality = static_cast<float>(config.oggquality) / 10.0f;
    File.reset(std::fopen(FileName.c_str(), "wb"));
    if (!File) throw WriterError("Can not create output file");
    if (vbEncOpen(Params, kSamplesPerCall, Encoder) != 0)
        throw WriterError("Can not initialize Vorbis encoder");
}

bool OGGwriter::store(const std::vector<uint8_t>& bytes) {
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), File.get()) == bytes.size();
}

int32_t OGGwriter::Write(const uint8_t* data, int32_t size) {
    if (!Encoder || size < 0 || vbEncWriteFloat(*Encoder, size / 4, data, Output) != 0 ||
        !store(Output))
        throw WriterError("Data write error");
    return static_cast<int32_t>(Output.size());
}

void OGGwriter::Complete() {
    bool ok = Encoder && vbEncClose(Encoder, Output) == 0 && store(Output);
    // A file that could not be completed on disk is a failed file, not a finished one.
    ok = std::fflush(File.get()) == 0 && ok;
    ok = std::fclose(File.release()) == 0 && ok;
    if (!ok) throw WriterError("Data write error");
}

}  // namespace sonomorph
