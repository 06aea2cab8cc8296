#pragma once
// WMA output from FFmpeg's wmav1/wmav2 encoders and ASF muxer, and the codec and format
// enumeration that decides which codec and format the writer uses.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/writer.h"
#include "media/encoder_output.h"
#include "platform/config.h"
#include "platform/wave_format.h"

namespace sonomorph {

/// One entry of the Windows Media format table, in the order of the format list.
struct WMAFormatEntry {
    int32_t bitrate = 0;     // bit/s
    int32_t samplerate = 0;  // Hz
    int32_t channels = 0;
    int32_t formatindex = 0;  // the format's index within its codec
    int32_t codecindex = 0;   // = the codec list's index
    int32_t vbr = 0;          // 1: listed with VBR enabled
    int32_t bits = 0;         // bits per sample (16 where the wave format says 0)
    bool operator==(const WMAFormatEntry&) const = default;
};

/// Whether the enumeration lists a format: at most 96000 Hz, 24 bits and 2 channels,
/// and no "A/V" in its description.
bool acceptwmaformat(const std::string& description, int32_t rate, int32_t bits, int32_t channels);

/// Whether FFmpeg has all that WMA needs (the ASF demuxer and muxer, the WMA
/// encoders); without it no WMA is read or written. Computed once; any thread.
bool wmLoadRuntime();

/// Rebuilds the program-wide format table for `codec` (constant-bitrate formats first,
/// then the VBR ones, of which these encoders have none) and returns the descriptions
/// of the format list. Empty without WMA support. Main thread. Throws WriterError
/// "Can not Get Codec Format Description" for a codec outside the list.
std::vector<std::string> configwma3(int32_t codec);

/// The codec list, after which the program-wide table holds the formats of
/// `config.wmacodec`; `config.wmacodec` and `config.wmaformat` are brought into their
/// lists. Empty without WMA support. Main thread. Throws WriterError
/// ("WMA Codecs Enumeration Error" is the caller's message for it).
std::vector<std::string> configwma(TConfig& config);

/// A copy of the program-wide format table; any thread.
std::vector<WMAFormatEntry> wmaformattable();

/// Windows Media Audio file from 16-bit PCM in the chosen format's layout. Created and
/// completed on the job thread, written on the hand-off thread.
class WMAwriter : public Twriter {
  public:
    /// Writer-table factory: the entry `config.wmaformat` of the format table. Throws
    /// WriterError with the message of the step that failed.
    static std::unique_ptr<Twriter> create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format);
    /// As Create, with the format table entry given.
    WMAwriter(const std::string& path, const WMAFormatEntry& entry, const WaveFormatEx& format);
    ~WMAwriter() override { finishQuietly(); }

    /// Throws WriterError.
    int32_t write(const uint8_t* data, int32_t size) override;
    std::string getFileName() const override { return fileName_; }
    /// Presentation time of the next sample, 100 ns units.
    double presentationtime() const { return presentationTime_; }

  protected:
    /// Throws WriterError "Can not end writing" when the file cannot be completed.
    void complete() override;

  private:
    /// Encodes one frame from the first `samples` sample frames of Pending; the rest of
    /// the frame is silence.
    bool encodeFrame(int samples);

    std::string fileName_;
    WaveFormatEx format_;
    av::EncoderOutput output_;
    av::FramePtr frame_;
    int frameSamples_ = 0;          // sample frames per encoded frame
    size_t blockAlign_ = 2;         // bytes per sample frame
    std::vector<uint8_t> pending_;  // interleaved 16-bit PCM not yet a whole frame
    int64_t nextPts_ = 0;           // in sample frames
    bool writing_ = false;
    double presentationTime_ = 0;
};

}  // namespace sonomorph
