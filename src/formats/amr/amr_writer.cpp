#include "formats/amr/amr_writer.h"

#include <opencore-amrnb/interf_enc.h>
#include <vo-amrwbenc/enc_if.h>

#include <algorithm>
#include <cstring>

namespace sonomorph {

namespace {

constexpr size_t kNarrowFrameBytes = 320;  // 160 samples, 20 ms at 8000 Hz
constexpr size_t kWideFrameBytes = 640;    // 320 samples, 20 ms at 16000 Hz
constexpr size_t kOutputBytes = 61;        // the largest encoded frame, header byte included
constexpr char kNarrowMagic[] = "#!AMR\n";
constexpr char kWideMagic[] = "#!AMR-WB\n";

}  // namespace

std::unique_ptr<Twriter> AMRwriter::Create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format) {
    return std::make_unique<AMRwriter>(path, config, format);
}

AMRwriter::AMRwriter(const std::string& path, const TConfig& config, const WaveFormatEx& format)
    : FileName(writerFileName(path, "amr")), WideBand(format.nSamplesPerSec == 16000) {
    File.reset(std::fopen(FileName.c_str(), "wb"));
    if (!File) throw WriterError("Can not create output file");
    if (format.nChannels != 1 || format.wBitsPerSample != 16 ||
        (format.nSamplesPerSec != 8000 && format.nSamplesPerSec != 16000))
        throw WriterError("AMR Encoder error");

    // The lists run from the highest bitrate down; the libraries number their modes
    // from the lowest up.
    if (WideBand) {
        const auto last = static_cast<int32_t>(kAMRWBBitrates.size()) - 1;
        const int32_t index = std::clamp(config.amrbitrate, 0, last);
        BitrateBps = kAMRWBBitrates[static_cast<size_t>(index)];
        Mode = last - index;
        FrameSize = kWideFrameBytes;
        Encoder = {E_IF_init(), &E_IF_exit};
    } else {
        const auto last = static_cast<int32_t>(kAMRNBBitrates.size()) - 1;
        const int32_t index = std::clamp(config.amrbitrate, 0, last);
        BitrateBps = kAMRNBBitrates[static_cast<size_t>(index)];
        Mode = last - index;
        FrameSize = kNarrowFrameBytes;
        Encoder = {Encoder_Interface_init(0), &Encoder_Interface_exit};
    }
    if (!Encoder) throw WriterError("AMR Encoder error");
    Pending.resize(FrameSize);
    Speech.resize(FrameSize / 2);
    Output.resize(kOutputBytes);
    if (WideBand)
        writeOut(kWideMagic, sizeof kWideMagic - 1);
    else
        writeOut(kNarrowMagic, sizeof kNarrowMagic - 1);
}

AMRwriter::~AMRwriter() { finishQuietly(); }

void AMRwriter::writeOut(const void* bytes, size_t count) {
    if (std::fwrite(bytes, 1, count, File.get()) != count) throw WriterError("Data write error");
}

void AMRwriter::encodeFrame() {
    for (size_t i = 0; i < Speech.size(); ++i)
        Speech[i] = static_cast<int16_t>(Pending[2 * i] | (Pending[2 * i + 1] << 8));
    const int n = WideBand ? E_IF_encode(Encoder.get(), Mode, Speech.data(), Output.data(), 0)
                           : Encoder_Interface_Encode(Encoder.get(), static_cast<enum Mode>(Mode),
                                                      Speech.data(), Output.data(), 0);
    if (n <= 0 || static_cast<size_t>(n) > Output.size()) throw WriterError("AMR Encoder error");
    writeOut(Output.data(), static_cast<size_t>(n));
    Filled = 0;
}

int32_t AMRwriter::Write(const uint8_t* data, int32_t size) {
    if (!File || !Encoder) throw WriterError("AMR Encoder error");
    size_t left = size > 0 ? static_cast<size_t>(size) : 0;
    while (left > 0) {
        const size_t take = std::min(left, FrameSize - Filled);
        std::memcpy(Pending.data() + Filled, data, take);
        Filled += take;
        data += take;
        left -= take;
        if (Filled == FrameSize) encodeFrame();
    }
    return -1;
}

void AMRwriter::Complete() {
    if (!File) return;
    // The last partial frame is heard too: silence fills it out. A failure leaves the
    // file and the encoder to their owners.
    if (Filled > 0 && Encoder) {
        std::fill(Pending.begin() + static_cast<std::ptrdiff_t>(Filled), Pending.end(), 0);
        encodeFrame();
    }
    Encoder.reset();
    if (std::fclose(File.release()) != 0) throw WriterError("Data write error");
}

}  // namespace sonomorph
