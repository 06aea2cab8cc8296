// The FFmpeg plug-in's one export: the table of its factories.
#include "formats/aac/m4a_writer.h"
#include "formats/amr/amr_decoder.h"
#include "formats/ape/ape_decompress.h"
#include "formats/fallback/fallback_reader.h"
#include "formats/ffmpeg_module.h"
#include "formats/opus/opus_writer.h"
#include "formats/pcm_source.h"
#include "formats/vqf/vqf_decoder.h"
#include "formats/wav/wave_codec.h"
#include "formats/wma/wma_reader.h"
#include "formats/wma/wma_writer.h"
#include "media/library_log.h"

namespace sonomorph {
namespace {

// Adapts WMAwriter's constructor to the table's factory signature, handing it back as a Twriter.
std::unique_ptr<Twriter> makeWMAWriter(const std::string& path, const WMAFormatEntry& entry,
                                       const WaveFormatEx& format) {
    return std::make_unique<WMAwriter>(path, entry, format);
}

// A namespace-scope constant, so the pointer the export returns stays valid for the whole process.
// abi carries this build's kFFmpegModuleAbi for the loader to check. Files a reader refused go
// through createForRefused, which trial-decodes them before building the reader.
const FFmpegModule kTable{
    .abi = kFFmpegModuleAbi,
    .wmaReader = &TWMAReader::createForFile,
    .wmaProtection = &wmaProtection,
    .fallbackReader = &createReader<TFallbackReader>,
    .fallbackForRefused = &TFallbackReader::createForRefused,
    .attachedPictures = &readAttachedPictures,
    .vqfDecoder = &openVQFdecoder,
    .streamSource = &openFFmpegSource,
    .streamFamily = &ffmpegFamilyAvailable,
    .suggestPcmFormat = &suggestPcmFormat,
    .waveCodec = &TWaveCodecStream::open,
    .apeCreate = &c_APEDecompress_Create,
    .apeDestroy = &c_APEDecompress_Destroy,
    .apeGetData = &c_APEDecompress_GetData,
    .apeGetInfo = &c_APEDecompress_GetInfo,
    .wmaWriter = &makeWMAWriter,
    .m4aWriter = &AACwriter::create,
    .opusWriter = &OPUSwriter::create,
    .amrLength = &decodeAMRLength,
    .showLogs = &showLibraryLogs,
};

}  // namespace
}  // namespace sonomorph

// C linkage and default visibility let the loader find this function by its plain name,
// kFFmpegModuleEntry. Each call quiets the libraries' logs before handing back the table.
extern "C" __attribute__((visibility("default"))) const sonomorph::FFmpegModule*
sonomorphFFmpegModule() {
    // The libraries' own log lines stay quiet unless a diagnosis run asks for them.
    sonomorph::quietLibraryLogs();
    return &sonomorph::kTable;
}
