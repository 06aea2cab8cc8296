/*
 * Builds and consults the decoder manager's ordered list of reader classes. registerReaders fills
 * classes_. classFor takes the first class that claims a name's extension, then lets the content
 * of Ogg and MP4 files move it to another class by name. openWith constructs that class's reader,
 * turns a ReaderError into the reason text and hands a refused file to the last resort, the class
 * that sets createForRefused. describeSource tries a class's header-only describe before opening a
 * reader, and buildFilter joins every class's texts into a file dialog filter, while the WMA and
 * last-resort readers come from the FFmpeg module when it is loaded.
 */
#include "formats/reader_table.h"

#include <algorithm>
#include <utility>

#include "formats/aac/aac_decoder.h"
#include "formats/aac/aac_reader.h"
#include "formats/aac/mp4_reader.h"
#include "formats/adx/adx_reader.h"
#include "formats/ape/ape_reader.h"
#include "formats/cda/cda_reader.h"
#include "formats/cue/cue_album.h"
#include "formats/fallback/fallback_extensions.h"
#include "formats/ffmpeg_module.h"
#include "formats/flac/flac_reader.h"
#include "formats/mp3/mp3_reader.h"
#include "formats/mpc/mpc_reader.h"
#include "formats/ofr/ofr_reader.h"
#include "formats/ogg/ogg_info.h"
#include "formats/ogg/ogg_reader.h"
#include "formats/opus/opus_reader.h"
#include "formats/snd/snd_reader.h"
#include "formats/speex/speex_reader.h"
#include "formats/stream_channel.h"
#include "formats/tta/tta_reader.h"
#include "formats/vqf/vqf_reader.h"
#include "formats/wav/wav_reader.h"
#include "formats/wavpack/wavpack_reader.h"
#include "tags/tag_file.h"

namespace sonomorph {

namespace {

// The last resort's class-level texts, made once from its extensions.
struct FallbackTexts {
    std::string extensions;   // "*.ac3;*.eac3;..."
    std::string filterEntry;  // "Other Audio Files (*.ac3,...)|*.ac3;..."
};

const FallbackTexts& fallbackTexts() {
    // Built on the first call only; later calls return the same strings. With the extensions
    // ".ac3" and ".eac3", extensions becomes "*.ac3;*.eac3" and the names in the entry
    // "*.ac3,*.eac3".
    static const FallbackTexts texts = [] {
        FallbackTexts t;
        std::string names;
        for (const auto ext : kFallbackExtensions) {
            t.extensions += (t.extensions.empty() ? "*" : ";*") + std::string(ext);
            names += (names.empty() ? "*" : ",*") + std::string(ext);
        }
        t.filterEntry = "Other Audio Files (" + names + ")|" + t.extensions;
        return t;
    }();
    return texts;
}

// The class an Ogg file's first stream belongs to; empty when its content does not
// tell (the extension's class keeps it).
std::string_view oggClass(const std::string& fileName) {
    // Stays kOggNone when the file cannot be opened, so the caller keeps the class the extension
    // names.
    OggStreamKind kind = kOggNone;
    try {
        TagFileReader file(fileName);
        if (file.isOpen()) kind = readOggFileInfo(fileName, file).kind;
    } catch (const std::exception&) {
        // An unreadable stream leaves the choice to the extension as well.
        return {};
    }
    switch (kind) {
        case kOggVorbis:
            return "TOGGReader";
        case kOggOpus:
            return "TOpusReader";
        case kOggSpeex:
            return "TSPXReader";
        case kOggFLAC:
            // An Ogg FLAC stream goes to the last resort, which is registered under this name.
            return "TFallbackReader";
        default:
            return {};
    }
}

// Whether an MP4 file is fragmented: a "moof" box among the top-level boxes, whose
// samples the MP4 reader's sample tables do not describe.
bool fragmentedMP4(const std::string& fileName) {
    TagFileReader file(fileName);
    if (!file.isOpen()) return false;
    int64_t at = 0;
    // Top-level boxes start with a big-endian 32-bit size and a 4-character type; the walk stops
    // after 64 boxes or when fewer than 8 bytes remain.
    for (int boxes = 0; boxes < 64 && at + 8 <= file.size(); ++boxes) {
        const std::string head = file.read(at, 16);
        if (head.size() < 8) return false;
        const auto byte = [&](size_t i) { return static_cast<uint64_t>(uint8_t(head[i])); };
        uint64_t size = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (head.compare(4, 4, "moof") == 0) return true;
        // A size of 1 means the real size is the 64-bit value in bytes 8 to 15, which needs all 16
        // bytes of the read.
        if (size == 1 && head.size() == 16) {
            size = 0;
            for (size_t i = 8; i < 16; ++i) size = size << 8 | byte(i);
        }
        // A size of 0, a size below the 8-byte header or one reaching past the end of the file
        // ends the walk as not fragmented. For example, a 32-byte "ftyp" then a "moov" box lead on
        // to the next box, and a "moof" there returns true.
        if (size < 8 || size > static_cast<uint64_t>(file.size() - at)) return false;
        at += static_cast<int64_t>(size);
    }
    return false;
}

// The readers that live in the FFmpeg plug-in. Without it, WMA and the last resort's
// formats read as files whose codec is missing: a reader that says why and is not valid.
class TMissingModuleReader final : public TBasicDecoder {
  public:
    explicit TMissingModuleReader(const std::string& fileName) : TBasicDecoder(fileName) {}
    // Ends at once: there is never any PCM to hand out.
    int32_t readBlock(const uint8_t*& block, int32_t& size) override {
        block = nullptr;
        size = 0;
        return 1;
    }
    // Leaves the caller's tags as they are, unlike the base, which resets them.
    void getTags(TagFrame&) override {}
    // Because this text is not empty, openWith does not count the reader as refused, so the last
    // resort is not tried and the missing-module reason reaches the user.
    std::string getRefusal() override { return ffmpegModuleError(); }
};

std::unique_ptr<TDecoder> createWMAReader(const std::string& fileName) {
    const FFmpegModule* ffmpeg = ffmpegModule();
    if (!ffmpeg) return std::make_unique<TMissingModuleReader>(fileName);
    return ffmpeg->wmaReader(fileName);
}

std::unique_ptr<TDecoder> createFallbackReader(const std::string& fileName) {
    const FFmpegModule* ffmpeg = ffmpegModule();
    if (!ffmpeg) return std::make_unique<TMissingModuleReader>(fileName);
    return ffmpeg->fallbackReader(fileName);
}

// Null without the module, so openWith keeps whatever the file's own class produced.
std::unique_ptr<TDecoder> createFallbackForRefused(const std::string& fileName) {
    const FFmpegModule* ffmpeg = ffmpegModule();
    return ffmpeg ? ffmpeg->fallbackForRefused(fileName) : nullptr;
}

}  // namespace

// A name without an extension never matches, even if claimed held an empty entry.
bool ReaderClass::canRead(std::string_view fileName) const {
    const std::string ext = fileExtension(fileName);
    return !ext.empty() && std::find(claimed.begin(), claimed.end(), ext) != claimed.end();
}

// Registration order and class-level texts; the only list of every reader class.
void TDecManager::registerReaders() {
    // Each entry gives the class name, the dialog pattern, the filter entry, the claimed
    // extensions and the factory, then optionally createForRefused and describe (set only for MP3
    // and FLAC). Order matters: classFor takes the first class claiming an extension, and
    // buildFilter lists the classes in this order.
    classes_ = {
        {"TWMAReader",
         "*.wma",
         "Windows Media Audio Files (*.wma)|*.wma",
         {".wma"},
         &createWMAReader},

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

        {"TMP3Reader",
         "*.mp3",
         "MP3 Files (*.mp3)|*.mp3",
         {".mp3"},
         &createReader<TMP3Reader>,
         nullptr,
         &describeMp3},

        {"TCDA2Reader",
         "*.cda",
         "Audio CD Tracks (*.cda)|*.cda",
         {".cda"},
         &createReader<TCDA2Reader>},

        {"TFLACReader",
         "*.flac",
         "FLAC Files (*.flac)|*.flac",
         {".flac"},
         &createReader<TFLACReader>,
         nullptr,
         &describeFlac},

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

        // Last: whatever else FFmpeg decodes, and what the others refuse.
        {"TFallbackReader",
         fallbackTexts().extensions,
         fallbackTexts().filterEntry,
         {kFallbackExtensions.begin(), kFallbackExtensions.end()},
         &createFallbackReader,
         &createFallbackForRefused},
    };
}

void TDecManager::setCDDrive(const std::string& drive) { setStreamCDDrive(drive); }

bool TDecManager::isSupported(std::string_view fileName) const {
    bool supported = false;
    // Each class is asked, and one claim is enough; a ".cue" name counts as well, but only once
    // some class is registered.
    for (const auto& cls : classes_) supported = cls.canRead(fileName) || supported;
    // A sheet is read through the classes of the files it names.
    return supported || (!classes_.empty() && fileExtension(fileName) == kCueExtension);
}

const ReaderClass* TDecManager::lastResort() const {
    // The first class with createForRefused; null when none has one, as with a test list that
    // leaves it out.
    for (const auto& cls : classes_)
        if (cls.createForRefused) return &cls;
    return nullptr;
}

const ReaderClass* TDecManager::classFor(const std::string& fileName) const {
    const auto byName = std::find_if(classes_.begin(), classes_.end(),
                                     [&](const ReaderClass& c) { return c.canRead(fileName); });
    // Content is looked at only for names some class already claims, so an unclaimed name is never
    // opened here.
    if (byName == classes_.end()) return nullptr;
    const std::string ext = fileExtension(fileName);
    std::string_view name;
    // oggClass returns empty when the content does not tell, and the class the extension named is
    // then kept.
    if (ext == ".ogg" || ext == ".oga")
        name = oggClass(fileName);
    else if ((ext == ".mp4" || ext == ".m4a") && fragmentedMP4(fileName))
        name = "TFallbackReader";
    for (const auto& cls : classes_)
        if (!name.empty() && cls.className == name) return &cls;
    return &*byName;
}

std::unique_ptr<TDecoder> TDecManager::openDecoder(const std::string& fileName,
                                                   std::string* reason) const {
    // Only regular files are read: a FIFO would block the reader forever.
    std::string why = nonregularreason(fileName);
    // A name that is not a regular file gets no class, so openWith returns null and passes the
    // reason on.
    const ReaderClass* cls = why.empty() ? classFor(fileName) : nullptr;
    return openWith(cls, std::move(why), fileName, reason);
}

std::unique_ptr<TDecoder> TDecManager::openWith(const ReaderClass* cls, std::string why,
                                                const std::string& fileName,
                                                std::string* reason) const {
    std::unique_ptr<TDecoder> reader;
    // Stays false without a class, so a name no class claims never reaches the last resort.
    bool refused = false;
    if (cls) {
        try {
            // On any exception, reader stays null.
            reader = cls->createForFile(fileName);
        } catch (const ReaderError& e) {
            // The reader's own message says why (a protected file, a broken header).
            why = e.what();
        } catch (...) {
            // Anything else (memory, a library's failure) yields no reader and no text.
        }
        // A file counts as refused only when there is no reason text: a ReaderError's message
        // keeps the last resort out. So does a reader that is not valid but names a refusal. An
        // exception that is not a ReaderError, a null reader, or an invalid reader with an empty
        // refusal all lead to the last resort.
        refused = why.empty() && (!reader || (!reader->isValid() && reader->getRefusal().empty()));
    }
    // last != cls keeps the last resort from being retried on a file it refused itself.
    if (const ReaderClass* last = lastResort(); refused && last && last != cls) {
        try {
            // Only a non-null result replaces reader, so otherwise the own class's reader (null or
            // invalid) is returned.
            if (auto taken = last->createForRefused(fileName)) reader = std::move(taken);
        } catch (...) {
            // The refusal of the file's own reader stands.
        }
    }
    // why is always empty when the last resort was tried, so a non-empty reason means a
    // non-regular name or a ReaderError.
    if (reason) *reason = std::move(why);
    return reader;
}

std::optional<TSourceFacts> TDecManager::describeSource(const std::string& fileName,
                                                        std::string* reason) const {
    std::string why = nonregularreason(fileName);
    const ReaderClass* cls = why.empty() ? classFor(fileName) : nullptr;
    // Listing a library must not start a decoder per file where the header tells all.
    if (cls && cls->describe) {
        try {
            // A describe that returns none falls through to opening the reader.
            if (auto facts = cls->describe(fileName)) {
                if (reason) reason->clear();
                return facts;
            }
        } catch (...) {
            // The reader decides, as it would have without the shortcut.
        }
    }
    auto reader = openWith(cls, std::move(why), fileName, reason);
    // A reader that is not valid gives no facts, even when it names a refusal; the refusal is read
    // through openDecoder's reader instead.
    if (!reader || !reader->isValid()) return std::nullopt;
    return TSourceFacts{reader->getFormatName(), reader->getDuration(), reader->getChannels()};
}

std::string TDecManager::buildFilter() const {
    // Given only the WMA and APE classes, this builds "All Supported
    // Formats|*.wma;*.ape;*.pls;*.m3u;*.cue;|Windows Media Audio Files (*.wma)|*.wma|Monkey's
    // Audio Files (*.ape)|*.ape|PLS Audio Playlist...", in pairs of label and pattern.
    std::string filter = "All Supported Formats|";
    for (const auto& cls : classes_) filter += cls.getExtensions() + ";";
    filter += "*.pls;*.m3u;*.cue;|";
    for (const auto& cls : classes_) filter += cls.getFilterEntry() + "|";
    filter +=
        "PLS Audio Playlist (*.pls)|*.pls|M3U Audio Playlist (*.m3u)|*.m3u|"
        "CUE Sheets (*.cue)|*.cue";
    return filter;
}

void registerBundledDecoders() { registerBundledAACDecoder(); }

std::string readerRefusal(const std::string& fileName) {
    // A non-regular name is refused first, before its extension is looked at.
    if (std::string why = nonregularreason(fileName); !why.empty()) return why;
    // Only ".wma" names are checked for protection, and only through the FFmpeg module; without
    // the module the answer is empty.
    if (fileExtension(fileName) != ".wma") return {};
    const FFmpegModule* ffmpeg = ffmpegModule();
    return ffmpeg ? ffmpeg->wmaProtection(fileName) : std::string();
}

}  // namespace sonomorph
