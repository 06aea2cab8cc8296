#include "formats/wma/wma_writer.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "tags/tag_text.h"

namespace sonomorph {

namespace {

std::mutex tableLock;
std::vector<WMAFormatEntry> table;  // guarded by tableLock

std::string narrow(const std::u16string& wide) {
    std::string bytes;
    for (char16_t c : wide) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return utf16ToUtf8(bytes, false);
}

std::u16string wide(const std::string& utf8) {
    const std::string bytes = utf8ToUtf16(utf8, false);
    std::u16string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    return out;
}

void check(HRESULT r, const char* message) {
    if (r != S_OK) throw WriterError(message);
}

std::shared_ptr<IWMCodecInfo3> codecInfo() {
    std::shared_ptr<IWMProfileManager> manager;
    std::shared_ptr<IWMCodecInfo3> info;
    check(WMCreateProfileManager(manager), "Can not create ProfileManager");
    check(manager->QueryCodecInfo3(info), "Can not get CodecInfo2 Interface");
    return info;
}

}  // namespace

bool acceptwmaformat(const std::string& description, int32_t rate, int32_t bits, int32_t channels) {
    return rate <= 96000 && bits <= 24 && channels <= 2 &&
           description.find("A/V") == std::string::npos;
}

int32_t configwma2(IWMCodecInfo3& info, uint32_t codec, int32_t vbr,
                   std::vector<std::string>& descriptions, std::vector<WMAFormatEntry>& entries) {
    uint32_t formats = 0;
    check(info.GetCodecFormatCount(WMStreamType::Audio, codec, &formats),
          "Can not Get Codec Format Description");
    for (uint32_t j = 0; j < formats; ++j) {
        std::shared_ptr<IWMStreamConfig> config;
        std::u16string description;
        check(info.GetCodecFormatDesc(WMStreamType::Audio, codec, j, config, &description),
              "Can not Get Codec Format Description");
        uint32_t bitrate = 0, size = 0;
        std::shared_ptr<IWMMediaProps> props;
        check(config->GetBitrate(&bitrate), "Can not Get Bitrate");
        check(config->QueryMediaProps(props), "Can not get MediaProps Interface");
        check(props->GetMediaType(nullptr, &size), "Can not get MediaType size");
        WM_MEDIA_TYPE type;
        if (size != sizeof type) throw WriterError("Can not get MediaType size");
        check(props->GetMediaType(&type, &size), "Can not get MediaType data");
        const std::string text = narrow(description);
        const WaveFormatEx& wave = type.format;
        if (!acceptwmaformat(text, static_cast<int32_t>(wave.nSamplesPerSec), wave.wBitsPerSample,
                             wave.nChannels))
            continue;
        descriptions.push_back(text);
        entries.push_back({static_cast<int32_t>(bitrate), static_cast<int32_t>(wave.nSamplesPerSec),
                           wave.nChannels, static_cast<int32_t>(j), static_cast<int32_t>(codec),
                           vbr, wave.wBitsPerSample != 0 ? wave.wBitsPerSample : 16});
    }
    return static_cast<int32_t>(entries.size());
}

std::vector<std::string> configwma3(int32_t codec) {
    std::vector<std::string> descriptions;
    std::vector<WMAFormatEntry> entries;
    if (WMLoadRuntime() && codec >= 0) {
        auto info = codecInfo();
        const auto index = static_cast<uint32_t>(codec);
        uint32_t off = 0, on = 1;
        const bool vbrSetting = info->SetCodecEnumerationSetting(WMStreamType::Audio, index,
                                                                 g_wszVBREnabled, &off, 4) == S_OK;
        configwma2(*info, index, 0, descriptions, entries);
        if (vbrSetting && info->SetCodecEnumerationSetting(WMStreamType::Audio, index,
                                                           g_wszVBREnabled, &on, 4) == S_OK)
            configwma2(*info, index, 1, descriptions, entries);
    }
    const std::lock_guard<std::mutex> lock(tableLock);
    table = std::move(entries);
    return descriptions;
}

std::vector<std::string> configwma(TConfig& config) {
    std::vector<std::string> codecs;
    if (!WMLoadRuntime()) return codecs;
    auto info = codecInfo();
    uint32_t count = 0;
    check(info->GetCodecInfoCount(WMStreamType::Audio, &count), "WMA Codecs Enumeration Error");
    for (uint32_t i = 0; i < count; ++i) {
        std::u16string name;
        check(info->GetCodecName(WMStreamType::Audio, i, &name), "WMA Codecs Enumeration Error");
        codecs.push_back(narrow(name));
    }
    if (codecs.empty()) return codecs;
    config.wmacodec = std::clamp<int32_t>(config.wmacodec, 0, static_cast<int32_t>(count) - 1);
    const auto formats = configwma3(config.wmacodec);
    config.wmaformat =
        std::clamp<int32_t>(config.wmaformat, 0, std::max<int32_t>(int32_t(formats.size()) - 1, 0));
    return codecs;
}

std::vector<WMAFormatEntry> wmaformattable() {
    const std::lock_guard<std::mutex> lock(tableLock);
    return table;
}

// ---------------------------------------------------------------------------------------

std::unique_ptr<Twriter> WMAwriter::Create(const std::string& path, const TConfig& config,
                                           const WaveFormatEx& format) {
    const auto entries = wmaformattable();
    if (config.wmaformat < 0 || config.wmaformat >= static_cast<int32_t>(entries.size())) {
        // Without the layer (or its enumeration) there is no format to write.
        if (!WMLoadRuntime()) throw WriterError("Can not create ProfileManager");
        throw WriterError("Can not Get Codec Format Description");
    }
    return std::make_unique<WMAwriter>(path, entries[static_cast<size_t>(config.wmaformat)],
                                       format);
}

WMAwriter::WMAwriter(const std::string& path, const WMAFormatEntry& entry,
                     const WaveFormatEx& format)
    : FileName(writerFileName(path, "wma")), Format(format) {
    check(WMCreateProfileManager(ProfileManager), "Can not create ProfileManager");
    check(ProfileManager->CreateEmptyProfile(WMT_VER_9_0, Profile), "Can not create Empty Profile");
    check(ProfileManager->QueryCodecInfo3(CodecInfo), "Can not get CodecInfo2 Interface");
    const auto codec = static_cast<uint32_t>(entry.codecindex);
    if (entry.vbr == 1) {
        const uint32_t on = 1;
        check(CodecInfo->SetCodecEnumerationSetting(WMStreamType::Audio, codec, g_wszVBREnabled,
                                                    &on, 4),
              "Can not get CodecInfo2 Interface");
    }
    std::shared_ptr<IWMStreamConfig> formatConfig;
    check(CodecInfo->GetCodecFormat(WMStreamType::Audio, codec,
                                    static_cast<uint32_t>(entry.formatindex), formatConfig),
          "Can not Get Codec Format Description");
    std::shared_ptr<IWMMediaProps> formatProps;
    uint32_t bitrate = 0, size = 0;
    check(formatConfig->QueryMediaProps(formatProps), "Can not get MediaProps Interface");
    check(formatConfig->GetBitrate(&bitrate), "Can not Get Bitrate");
    check(formatProps->GetMediaType(nullptr, &size), "Can not get MediaType size");
    if (size != sizeof MediaType) throw WriterError("Can not get MediaType size");
    check(formatProps->GetMediaType(&MediaType, &size), "Can not get MediaType data");
    // The job negotiated its PCM from the table; a table rebuilt since then (another
    // codec picked meanwhile) would not match what arrives.
    if (MediaType.format.nSamplesPerSec != format.nSamplesPerSec ||
        MediaType.format.nChannels != format.nChannels || format.wBitsPerSample != 16)
        throw WriterError("Can not set MediaType");

    check(Profile->CreateNewStream(WMStreamType::Audio, StreamConfig),
          "Can not create new Stream for Profile");
    check(StreamConfig->QueryMediaProps(MediaProps),
          "Can not get MediaProps Interface for new Profile");
    check(MediaProps->SetMediaType(&MediaType), "Can not set MediaType");
    check(StreamConfig->SetBitrate(bitrate), "Can not set Bitrate");
    check(StreamConfig->QueryPropertyVault(PropertyVault), "Can not get PropertyVault interface");
    if (entry.vbr == 1) {
        const uint32_t on = 1;
        check(PropertyVault->SetProperty(g_wszVBREnabled, &on, 4), "Can not set VBR property");
    }
    check(Profile->AddStream(StreamConfig), "Can not add Stream");

    PresentationTime = 0;
    check(WMCreateWriter(Writer), "Can not create Writer Interface");
    check(Writer->SetProfile(Profile), "Can not set Profile for writer");
    check(Writer->SetOutputFilename(wide(FileName)), "Can not set output file name");
    check(Writer->BeginWriting(), "Can not begin writing");
}

int32_t WMAwriter::Write(const uint8_t* data, int32_t size) {
    const auto bytes = static_cast<uint32_t>(std::max(size, 0));
    check(Writer->AllocateSample(bytes, Sample), "Can not allocate sample buffer");
    uint8_t* buffer = nullptr;
    check(Sample->GetBuffer(&buffer), "Can not get sample buffer pointer");
    if (bytes > 0) std::memcpy(buffer, data, bytes);
    check(Sample->SetLength(bytes), "Can not set sample buffer size");
    check(Writer->WriteSample(0, static_cast<uint64_t>(PresentationTime), 0, Sample),
          "Can not write sample");
    PresentationTime += static_cast<double>(bytes) /
                        (static_cast<double>(Format.nSamplesPerSec) * Format.nBlockAlign) *
                        10000000.0;
    Sample.reset();
    return 0;
}

void WMAwriter::Complete() {
    if (!Writer) return;
    const HRESULT r = Writer->EndWriting();
    Writer.reset();
    if (FAILED(r)) throw WriterError("Can not end writing");
}

}  // namespace sonomorph
