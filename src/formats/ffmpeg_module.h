#pragma once
// Everything built on FFmpeg lives in one plug-in, libsonomorph-ffmpeg.so, loaded the
// first time a file needs it: FFmpeg's libraries and theirs are a hundred-odd shared
// objects, which WAV, FLAC, Monkey's Audio and WavPack conversions and the settings
// commands never use. The rest of the program reaches the plug-in only through the
// factories below.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "formats/ape/ape_decompress.h"
#include "formats/output_table.h"
#include "formats/stream_channel.h"
#include "formats/wav/wave_codec.h"
#include "formats/wma/wma_formats.h"
#include "tags/picture.h"

namespace sonomorph {

class PcmSource;
class TDecoder;
class VQFdecoder;

/// The plug-in's factories. The table is filled by the plug-in and lives as long as the
/// process; every entry may be called from any thread.
struct FFmpegModule {
    /// Checked on loading: a plug-in of another build is refused.
    int abi;

    // Readers.
    std::unique_ptr<TDecoder> (*wmaReader)(const std::string& fileName);
    std::string (*wmaProtection)(const std::string& fileName);
    std::unique_ptr<TDecoder> (*fallbackReader)(const std::string& fileName);
    std::unique_ptr<TDecoder> (*fallbackForRefused)(const std::string& fileName);
    void (*attachedPictures)(const std::string& fileName, TPictureList& pictures);
    std::unique_ptr<VQFdecoder> (*vqfDecoder)(const std::string& fileName);
    ChannelFailure (*streamSource)(const std::string& fileName, bool useFloat,
                                   std::unique_ptr<PcmSource>& out);
    bool (*streamFamily)(StreamCodec codec);
    std::optional<WaveFormatEx> (*suggestPcmFormat)(const WaveFormatRecord& source);
    std::unique_ptr<TWaveCodecStream> (*waveCodec)(const WaveFormatRecord& source,
                                                   const WaveFormatEx& pcm);
    APE_DECOMPRESS_HANDLE (*apeCreate)(const char* fileName, int* errorCode);
    void (*apeDestroy)(APE_DECOMPRESS_HANDLE handle);
    int (*apeGetData)(APE_DECOMPRESS_HANDLE handle, char* buffer, int blocks, int* retrieved);
    int (*apeGetInfo)(APE_DECOMPRESS_HANDLE handle, APE_DECOMPRESS_FIELDS field, int param1,
                      int param2);

    // Writers and reading outputs back.
    std::unique_ptr<Twriter> (*wmaWriter)(const std::string& path, const WMAFormatEntry& entry,
                                          const WaveFormatEx& format);
    OutputFormatClass::Factory m4aWriter;
    OutputFormatClass::Factory opusWriter;
    DecodedLength (*amrLength)(const std::string& path);

    /// Lets the libraries' log lines through to standard error, or drops them (the
    /// default).
    void (*showLogs)(bool show);
};

/// Bumped whenever the table above changes shape.
inline constexpr int kFFmpegModuleAbi = 1;

/// The name the plug-in exports its table under.
inline constexpr const char* kFFmpegModuleEntry = "sonomorphFFmpegModule";

/// The plug-in, loaded on the first call; null when it cannot be loaded (the reason is
/// then ffmpegModuleError()). Any thread.
const FFmpegModule* ffmpegModule();

/// Why the plug-in could not be loaded, as a user reads it; empty once it is loaded.
std::string ffmpegModuleError();

/// Whether the plug-in's file is where the program looks for it, without loading it:
/// what the format lists go by.
bool ffmpegModuleInstalled();

/// Whether the plug-in has been loaded in this process.
bool ffmpegModuleLoaded();

/// Whether the libraries' log lines reach standard error; passed on to the plug-in now
/// or when it loads.
void showFFmpegLogs(bool show);

}  // namespace sonomorph
