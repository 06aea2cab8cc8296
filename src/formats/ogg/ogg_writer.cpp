#include "formats/ogg/ogg_writer.h"

#include "formats/channel_layout.h"

namespace sonomorph {

std::unique_ptr<Twriter> OGGwriter::create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format) {
    return std::make_unique<OGGwriter>(path, config, format);
}

OGGwriter::OGGwriter(const std::string& path, const TConfig& config, const WaveFormatEx& format)
    : fileName_(writerFileName(path, "ogg")) {
    params_.channels = format.nChannels;
    // Vorbis has an order of its own for each channel count; a layout that does not map
    // onto it keeps the WAVE order.
    params_.order =
        mapSpeakers(speakersOf(effectiveChannelMask(format.channelMask, format.nChannels)),
                    vorbisSpeakers(format.nChannels));
    params_.sampleRate = static_cast<int32_t>(format.nSamplesPerSec);
    params_.quality = static_cast<float>(config.oggquality) / 10.0f;
    file_.reset(std::fopen(fileName_.c_str(), "wb"));
    if (!file_) throw WriterError("Can not create output file");
    if (vbEncOpen(params_, kSamplesPerCall, encoder_) != 0)
        throw WriterError("Can not initialize Vorbis encoder");
}

bool OGGwriter::store(const std::vector<uint8_t>& bytes) {
    return bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file_.get()) == bytes.size();
}

int32_t OGGwriter::write(const uint8_t* data, int32_t size) {
    if (!encoder_ || size < 0 || vbEncWriteFloat(*encoder_, size / 4, data, output_) != 0 ||
        !store(output_))
        throw WriterError("Data write error");
    return static_cast<int32_t>(output_.size());
}

void OGGwriter::complete() {
    bool ok = encoder_ && vbEncClose(encoder_, output_) == 0 && store(output_);
    // A file that could not be completed on disk is a failed file, not a finished one.
    ok = std::fflush(file_.get()) == 0 && ok;
    ok = std::fclose(file_.release()) == 0 && ok;
    if (!ok) throw WriterError("Data write error");
}

}  // namespace sonomorph
