#include "formats/reader_table.h"

#include <algorithm>

#include "formats/aac/aac_decoder.h"
#include "formats/aac/aac_reader.h"
#include "formats/aac/mp4_reader.h"
#include "formats/adx/adx_reader.h"
#include "formats/ape/ape_reader.h"
#include "formats/cda/cda_reader.h"
#include "formats/flac/flac_reader.h"
#include "formats/mp3/mp3_reader.h"
#include "formats/mpc/mpc_reader.h"
#include "formats/ofr/ofr_reader.h"
#include "formats/ogg/ogg_reader.h"
#include "formats/opus/opus_reader.h"
#include "formats/snd/snd_reader.h"
#include "formats/speex/speex_reader.h"
#include "formats/stream_channel.h"
#include "formats/tta/tta_reader.h"
#include "formats/vqf/vqf_reader.h"
#include "formats/wav/wav_reader.h"
#include "formats/wavpack/wavpack_reader.h"
#include "formats/wma/wma_reader.h"
#include "media/library_log.h"

namespace sonomorph {

bool ReaderClass::canRead(std::string_view fileName) const {
    const std::string ext = fileExtension(fileName);
    return !ext.empty() && std::find(claimed.begin(), claimed.end(), ext) != claimed.end();
}

// Registration order and class-level texts; the only list of every reader class.
void TDecManager::registerReaders() {
    quietLibraryLogs();
    classes_ = {
        {"TWMAReader",
         "*.wma",
         "Windows Media Audio Files (*.wma)|*.wma",
         {".wma"},
         &TWMAReader::createForFile},

        {"TAPEReader",
         "*.ape",
         "Monkey's Audio Files (*.ape)|*.ape",
         {".ape"},
         &createReader<TAPEReader>},

        {"TWAVReader", "*.wav", "WAV Files (*.wav)|*.wav", {".wav"}, &createReader<TWAVReader>},

        {"TVQFReader",
         "*.vqf",
         "NTT TwinVQ Files (*.vqf)|*.vqf",
         {".vqf"},
         &createReader<TVQFReader>},

        {"TSNDReader",
         "*.aif;*.aif;*.au;*.snd;*iff;*.svx;*.voc;*.pvf;*.gsm;*.caf;*.paf;*.fap",
         "AIFF Audio Files (*.aiff,*.aif)|*.aiff;*.aif|SUN Audio Files (*.au,*.snd)|*.au;*.snd|"
         "Commodore Amiga (*.iff,*.svx)|*.iff;*.svx|Creative VOC (*.voc)|*.voc|"
         "Portable Voice Format (*.pvf)|*.pvf|GSM Audio Codec (*.gsm)|*.gsm|Apple CAF (*.caf)|*.caf"
         "|Ensoniq PARIS Audio (*.paf,*.fap)|*.paf;*.fap",
         {".aif", ".aiff", ".au", ".snd", ".iff", ".svx", ".voc", ".pvf", ".gsm", ".caf", ".paf",
          ".fap"},
         &createReader<TSNDReader>},

        {"TOGGReader",
         "*.ogg",
         "Ogg Vorbis Files (*.ogg)|*.ogg",
         {".ogg"},
         &createReader<TOGGReader>},

        {"TMPCReader",
         "*.mpc;*.mpp;*.mp+",
         "Musepack Files (*.mpc,*.mpp,*.mp+)|*.mpc;*.mpp;*.mp+;",
         {".mpc", ".mpp", ".mp+"},
         &createReader<TMPCReader>},

        {"TMP4Reader",
         "*.mp4;*.m4a",
         "MPEG4 AAC (*.mp4,*.m4a)|*.mp4;*m4a",
         {".mp4", ".m4a"},
         &createReader<TMP4Reader>},

        {"TMP3Reader", "*.mp3", "MP3 Files (*.mp3)|*.mp3", {".mp3"}, &createReader<TMP3Reader>},

        {"TCDA2Reader",
         "*.cda",
         "Audio CD Tracks (*.cda)|*.cda",
         {".cda"},
         &createReader<TCDA2Reader>},

        {"TFLACReader",
         "*.flac",
         "FLAC Files (*.flac)|*.flac",
         {".flac"},
         &createReader<TFLACReader>},

        {"TWVReader", "*.wv", "WavPack Files (*.wv)|*.wv", {".wv"}, &createReader<TWVReader>},

        {"TSPXReader", "*.spx", "Speex Files (*.spx)|*.spx", {".spx"}, &createReader<TSPXReader>},

        {"TADXReader",
         "*.adx",
         "Dreamcast ADX Files (*.adx)|*.adx",
         {".adx"},
         &createReader<TADXReader>},

        {"TTTAReader",
         "*.tta",
         "TrueAudio Files (*.tta)|*.tta",
         {".tta"},
         &createReader<TTTAReader>},

        {"TOFRReader",
         "*.ofr",
         "OptimFrog Files (*.ofr)|*.ofr",
         {".ofr"},
         &createReader<TOFRReader>},

        {"TOpusReader",
         "*.opus",
         "Opus Files (*.opus)|*.opus",
         {".opus"},
         &createReader<TOpusReader>},

        {"TAACReader",
         "*.aac",
         "Advanced Audio Coding (*.aac)|*.aac",
         {".aac"},
         &createReader<TAACReader>},
    };
}

void TDecManager::setCDDrive(const std::string& drive) { setStreamCDDrive(drive); }

bool TDecManager::isSupported(std::string_view fileName) const {
    bool supported = false;
    for (const auto& cls : classes_) supported = cls.canRead(fileName) || supported;
    return supported;
}

std::unique_ptr<TDecoder> TDecManager::openDecoder(const std::string& fileName,
                                                   std::string* reason) const {
    const auto cls = std::find_if(classes_.begin(), classes_.end(),
                                  [&](const ReaderClass& c) { return c.canRead(fileName); });
    // Only regular files are read: a FIFO would block the reader forever.
    std::string why = nonregularreason(fileName);
    std::unique_ptr<TDecoder> reader;
    if (cls != classes_.end() && why.empty()) {
        try {
            reader = cls->createForFile(fileName);
        } catch (const ReaderError& e) {
            // The reader's own message says why (a protected file, a broken header).
            why = e.what();
        } catch (...) {
            // Anything else (memory, a library's failure) yields no reader and no text.
        }
    }
    if (reason) *reason = std::move(why);
    return reader;
}

std::string TDecManager::buildFilter() const {
    std::string filter = "All Supported Formats|";
    for (const auto& cls : classes_) filter += cls.getExtensions() + ";";
    filter += "*.pls;*.m3u;|";
    for (const auto& cls : classes_) filter += cls.getFilterEntry() + "|";
    filter += "PLS Audio Playlist (*.pls)|*.pls|M3U Audio Playlist (*.m3u)|*.m3u";
    return filter;
}

void registerBundledDecoders() { registerBundledAACDecoder(); }

std::string readerRefusal(const std::string& fileName) {
    if (std::string why = nonregularreason(fileName); !why.empty()) return why;
    return fileExtension(fileName) == ".wma" ? wmaProtection(fileName) : std::string();
}

}  // namespace sonomorph
