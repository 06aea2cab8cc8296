#include "formats/ape/ape_writer.h"

namespace sonomorph {

namespace {
constexpr int kInterfaceVersion = 3990;
}

std::unique_ptr<Twriter> APEwriter::Create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format) {
    return std::unique_ptr<Twriter>(new APEwriter(path, config, format));
}

APEwriter::APEwriter(const std::string& path, const TConfig& config, const WaveFormatEx& format)
    : FileName(writerFileName(path, "ape")), Path(path) {
    // No window to warn in; the answer is only kept.
    LastStatus = GetInterfaceCompatibility(kInterfaceVersion, true, nullptr);

    Compressor.reset(c_APECompress_Create(nullptr));
    if (!Compressor) throw WriterError("Can not create APE compressor");

    Level = config.apecompression * 1000;
    LastStatus = c_APECompress_Start(Compressor.get(), Path.c_str(), &format, kMaxAudioBytes, Level,
                                     nullptr, CREATE_WAV_HEADER_ON_DECOMPRESSION);
    if (LastStatus != 0) throw WriterError("Can not start APE compressor");
}

APEwriter::~APEwriter() { finishQuietly(); }

int32_t APEwriter::Write(const uint8_t* data, int32_t size) {
    LastStatus = c_APECompress_AddData(Compressor.get(), data, size);
    // A block the compressor could not take would leave a file that silently lacks it.
    if (LastStatus != 0) throw WriterError("Can not compress APE data");
    return 0;
}

void APEwriter::Complete() {
    if (!Compressor) return;
    LastStatus = c_APECompress_Finish(Compressor.get(), nullptr, 0, 0);
    if (LastStatus == 0 && Compressor->Level() != Level)
        LevelNotice = "saved at Extra High: at Insane, players would not all decode it alike";
    Compressor.reset();
    if (LastStatus != 0) throw WriterError("Can not finish APE file");
}

}  // namespace sonomorph
