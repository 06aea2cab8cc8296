/*
 * Writes Monkey's Audio files through the compressor's C-style calls: the constructor creates and
 * starts the compressor, write feeds it PCM bytes, and complete finishes and releases it. The
 * level asked for is kept so that complete can compare it with the level the compressor reports
 * and set the notice.
 */
#include "formats/ape/ape_writer.h"

namespace sonomorph {

namespace {
constexpr int kInterfaceVersion = 3990;
}

std::unique_ptr<Twriter> APEwriter::create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format) {
    return std::unique_ptr<Twriter>(new APEwriter(path, config, format));
}

APEwriter::APEwriter(const std::string& path, const TConfig& config, const WaveFormatEx& format)
    : fileName_(writerFileName(path, "ape")), path_(path) {
    // No window to warn in; the answer is only kept.
    lastStatus_ = getInterfaceCompatibility(kInterfaceVersion, true, nullptr);

    compressor_.reset(c_APECompress_Create(nullptr));
    if (!compressor_) throw WriterError("Can not create APE compressor");

    // For example, apecompression 4 asks for level 4000.
    level_ = config.apecompression * 1000;
    lastStatus_ = c_APECompress_Start(compressor_.get(), path_.c_str(), &format, kMaxAudioBytes,
                                      level_, nullptr, kCreateWavHeaderOnDecompression);
    if (lastStatus_ != 0) throw WriterError("Can not start APE compressor");
}

APEwriter::~APEwriter() { finishQuietly(); }

int32_t APEwriter::write(const uint8_t* data, int32_t size) {
    lastStatus_ = c_APECompress_AddData(compressor_.get(), data, size);
    // A block the compressor could not take would leave a file that silently lacks it.
    if (lastStatus_ != 0) throw WriterError("Can not compress APE data");
    return 0;
}

void APEwriter::complete() {
    if (!compressor_) return;
    lastStatus_ = c_APECompress_Finish(compressor_.get(), nullptr, 0, 0);
    // The notice is set only after a successful finish.
    if (lastStatus_ == 0 && compressor_->level() != level_)
        levelNotice_ = "saved at Extra High: at Insane, players would not all decode it alike";
    // The compressor is released before any throw, so a failed finish still frees it and a second
    // complete returns at once.
    compressor_.reset();
    if (lastStatus_ != 0) throw WriterError("Can not finish APE file");
}

}  // namespace sonomorph
