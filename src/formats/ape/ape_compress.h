#pragma once
// Our Monkey's Audio compressor (file version 3.99: "MAC " descriptor and header, seek
// table, CRC-checked frames, MD5), behind the flat call shapes of the Monkey's Audio
// library that the writer uses.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/ape/ape_nn_filter.h"
#include "formats/ape/ape_predictor.h"
#include "formats/ape/ape_range_coder.h"
#include "platform/wave_format.h"

namespace sonomorph::ape {

inline constexpr uint16_t kFileVersion = 3990;

/// What one compression level (1000 to 5000) uses: frame length and the adaptive FIR
/// stages, listed in the order the decoder applies them.
struct LevelSettings {
    uint32_t blocksPerFrame;
    std::vector<std::pair<int, int>> filters;  // (order, shift)
    bool wideStereoSums;                       // see StereoPredictor
};

/// Null for a level the format does not define.
const LevelSettings* levelSettings(int level);

/// Turns one frame of interleaved PCM into the frame's bytes in stream order: the CRC of
/// the PCM, then the range-coded residuals. State starts afresh with every frame, as the
/// decoder's does.
class FrameEncoder {
  public:
    FrameEncoder(const LevelSettings& settings, int channels, int bitsPerSample);

    /// Appends the frame to `out`. False when a sample is out of range for its width.
    bool encode(const uint8_t* pcm, uint32_t blocks, std::vector<uint8_t>& out);
    /// Some frame so far decodes differently with 32-bit and 64-bit prediction sums.
    bool conventionsDiffer() const { return stereo_.conventionsDiffer(); }

  private:
    int32_t sample(const uint8_t* at) const;
    void resetState();

    int channels_;
    int bytesPerSample_;
    MonoPredictor mono_;
    StereoPredictor stereo_;
    std::array<std::vector<NNFilter>, 2> filters_;  // per channel, in the decoder's order
    std::array<ResidualState, 2> residualStates_;
    RangeEncoder coder_;
};

/// Library result codes (0 is success).
enum ApeResult : int {
    kApeSuccess = 0,
    kApeErrorIoWrite = 1002,
    kApeErrorInvalidInput = 1004,
    kApeErrorBadParameter = 5000,
    kApeErrorUndefined = -1,
};

/// Writes one ".ape" file: Start, addData any number of times, Finish. Compressed frames
/// are spooled to an unnamed temporary file, because the seek table in front of them can
/// only be sized once the input has ended. Used by one thread at a time; an error is
/// sticky, so a file that lost a block is never completed as if it had not.
class Compressor {
  public:
    Compressor();
    ~Compressor();
    Compressor(const Compressor&) = delete;
    Compressor& operator=(const Compressor&) = delete;

    int start(const std::string& path, const WaveFormatEx& format, int level);
    int addData(const uint8_t* data, int64_t bytes);
    int finish();

    /// The level the file is written at: the one asked for, or kAgreedLevel when at that
    /// level decoders of the two prediction conventions would give different samples.
    int level() const { return level_; }
    /// Below level 5000 both conventions decode alike.
    static constexpr int kAgreedLevel = 4000;

  private:
    struct Files;

    int compressFrame(uint32_t blocks);
    /// Starts over at kAgreedLevel from the PCM kept so far.
    int fallBack();
    int spool(const uint8_t* data, size_t size);
    int writeFile();

    std::unique_ptr<Files> files_;
    std::unique_ptr<FrameEncoder> encoder_;
    const LevelSettings* settings_ = nullptr;
    WaveFormatEx format_;
    int level_ = 0;
    bool started_ = false;
    int error_ = kApeSuccess;  // sticky: once a write or a frame failed, nothing more counts

    bool keepPcm_ = false;                  // the input is kept until the level is sure
    std::vector<uint8_t> pending_;          // PCM of the frame being filled
    std::vector<uint8_t> frame_;            // bytes of the frame being coded
    std::vector<uint8_t> carry_;            // 0 to 3 stream bytes waiting to complete a word
    std::vector<uint64_t> framePositions_;  // stream offset of every frame
    uint64_t streamBytes_ = 0;
    uint32_t lastFrameBlocks_ = 0;
};

}  // namespace sonomorph::ape

// The flat interface, as the Monkey's Audio library publishes it.
namespace sonomorph {

using APE_COMPRESS_HANDLE = ape::Compressor*;

inline constexpr int kCompressionLevelFast = 1000;
inline constexpr int kCompressionLevelNormal = 2000;
inline constexpr int kCompressionLevelHigh = 3000;
inline constexpr int kCompressionLevelExtraHigh = 4000;
inline constexpr int kCompressionLevelInsane = 5000;
/// Header-bytes value meaning "store no wave header; create one on decompression".
inline constexpr int kCreateWavHeaderOnDecompression = -1;
inline constexpr int kMaxAudioBytesUnknown = -1;

/// 0 when this library serves interface version `version`. There is no window to warn
/// in, so the two display arguments are accepted and ignored.
int getInterfaceCompatibility(int version, bool displayWarningsOnFailure, void* parentWindow);

/// A new compressor owned by the caller (release with c_APECompress_Destroy).
APE_COMPRESS_HANDLE c_APECompress_Create(int* errorCode);
void c_APECompress_Destroy(APE_COMPRESS_HANDLE handle);

/// Creates the output file at `outputFilename` as given. Takes integer PCM of 8, 16 or 24
/// bits, 1 or 2 channels; compression level 1000 to 5000. Only "no header data" with
/// CREATE_WAV_HEADER_ON_DECOMPRESSION is supported. 0 on success.
int c_APECompress_Start(APE_COMPRESS_HANDLE handle, const char* outputFilename,
                        const WaveFormatEx* inputFormat, int maxAudioBytes, int compressionLevel,
                        const void* headerData, int headerBytes);

/// Whole or partial sample frames in the input layout. 0 on success.
int c_APECompress_AddData(APE_COMPRESS_HANDLE handle, const uint8_t* data, int bytes);

/// Codes what is left and completes the file. Only "no terminating data" is supported.
int c_APECompress_Finish(APE_COMPRESS_HANDLE handle, const uint8_t* terminatingData,
                         int terminatingBytes, int wavTerminatingBytes);

}  // namespace sonomorph
