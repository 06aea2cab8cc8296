#pragma once
// The family of readers that decode through the stream decoding library (BASS.h). The
// members differ in a few facts (stream flags, where the PCM layout and the duration
// come from, the format text): those that are nothing but their facts, and those whose
// analyser measures the file, are written here once; the rest add a few overrides.

#include <memory>
#include <string>
#include <string_view>

#include "formats/reader.h"
#include "formats/stream_channel.h"
#include "platform/rounding.h"

namespace sonomorph {

/// What sets one member of the family apart from the others.
struct BassReaderFacts {
    /// Flags for BASS_StreamCreateFile: BASS_STREAM_DECODE, plus BASS_SAMPLE_FLOAT for
    /// members that deliver 32-bit float (WavPack, TTA, OptimFROG).
    DWORD streamFlags = BASS_STREAM_DECODE;
    /// Channels and rate as the library reports them; otherwise the member sets them.
    bool layoutFromStream = true;
    /// Whole seconds from the library's byte length; otherwise the member sets it.
    bool durationFromStream = true;
    /// The fixed format text ("ADX "), or for a member whose analyser measures the file
    /// the name before its bit rate ("WavPack").
    std::string_view formatName = {};
};

/// Owns one decoding stream, freed on destruction.
class BassStream {
  public:
    BassStream(const std::string& fileName, DWORD flags);
    ~BassStream();
    BassStream(const BassStream&) = delete;
    BassStream& operator=(const BassStream&) = delete;
    /// 0 when the library could not open the file; every call on it then fails.
    HSTREAM get() const { return handle_; }

  private:
    HSTREAM handle_ = 0;
};

/// The shared shape: opens the stream, answers the layout, hands out blocks of at most
/// 32768 bytes and the progress. Constructed on the main thread, then used by one
/// thread at a time. A file the library cannot open gives a reader that ends at once.
class TBassReader : public TBasicDecoder {
  public:
    static constexpr int32_t kBufferBytes = 524288;
    static constexpr DWORD kBlockBytes = 32768;

    int32_t ReadBlock(const uint8_t*& block, int32_t& size) override;
    /// The library's exact length, worked out when the stream was opened: a file cut
    /// while it is read ends short of it.
    int64_t GetStatedFrames() override { return StreamFrames; }
    int64_t GetPresentFrames() override { return StreamFrames; }
    /// What the decoder refused; for a stream the library could not open, why.
    std::string GetDamage() override;

  protected:
    TBassReader(const std::string& fileName, const BassReaderFacts& facts);

    /// Whole seconds of the decoded stream, cut to the second below; 0 when it is not open.
    int32_t streamDuration() const;

    /// The library's view of the layout, for members whose analyser may disagree with
    /// the PCM actually delivered. False when the stream is not open.
    bool streamLayout(int32_t& channels, int32_t& sampleRate) const;
    /// Whether the library opened the file.
    bool streamOpen() const { return Handle.get() != 0; }

    /// Frames of the decoded stream; -1 when it is not open.
    int64_t StreamFrames = -1;

  private:
    BassStream Handle;
    QWORD ByteLength = 0;
    int64_t Decoded = 0;
    float Factor = 0;
    int OpenError = BASS_OK;  // why the library refused the file
};

/// A member that is nothing but its facts: no analyser, no tag source.
template <const BassReaderFacts& Facts>
class TPlainBassReader final : public TBassReader {
  public:
    explicit TPlainBassReader(const std::string& fileName) : TBassReader(fileName, Facts) {}
};

/// A member whose analyser measures the file: the format text is the facts' name, " ",
/// the analyser's bit rate in whole kbit/s and " Kb/s"; the duration is the analyser's to
/// the nearest second; the reader is valid when the analyser found its header and the
/// stream has at most two channels; the tags are the analyser's.
template <class Analyser, const BassReaderFacts& Facts>
class TMeasuredBassReader : public TBassReader {
  public:
    explicit TMeasuredBassReader(const std::string& fileName) : TBassReader(fileName, Facts) {
        analyser_.ReadFromFile(fileName);
        const double bitRate = static_cast<double>(analyser_.BitRate());
        formatName_ =
            std::string(Facts.formatName) + " " + std::to_string(roundhalfeven(bitRate)) + " Kb/s";
        duration_ = wholeseconds(analyser_.Duration());
        valid_ = headerFound() && channels_ <= 2;
    }
    void GetTags(TagFrame& tags) override { analyser_.GetTags(tags); }

  protected:
    bool headerFound() const { return analyser_.FileSize != 0; }

    Analyser analyser_;
};

}  // namespace sonomorph
