#include "formats/wma/wma_reader.h"

#include <algorithm>
#include <cstring>

#include "platform/rounding.h"
#include "tags/tag_text.h"

namespace sonomorph {

namespace {

constexpr size_t kBufferSize = 524288;

std::u16string wideName(const std::string& utf8) {
    const std::string bytes = utf8ToUtf16(utf8, false);
    std::u16string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    return out;
}

}  // namespace

TWMhelper::~TWMhelper() {
    if (Reader) Reader->Close();
}

HRESULT TWMhelper::OpenFile(const std::string& fileName) {
    SampleTime = 0;
    Sample.reset();
    if (fileName.empty()) return E_INVALIDARG;
    if (!Reader) {
        if (const HRESULT r = WMCreateSyncReader(Reader); FAILED(r)) return r;
    }
    if (const HRESULT r = Reader->Open(wideName(fileName)); FAILED(r)) return r;
    std::shared_ptr<IWMProfile> profile;
    HRESULT r = Reader->QueryProfile(profile);
    if (FAILED(r)) return r;
    if (r = FindStreams(*profile); FAILED(r)) return r;
    if (AudioStream != 0) {
        const uint16_t streams[] = {AudioStream};
        const int selections[] = {WMT_ON};
        if (r = Reader->SetStreamsSelected(1, streams, selections); FAILED(r)) return r;
        if (r = Reader->SetReadStreamSamples(AudioStream, Compressed); FAILED(r)) return r;
    }
    Reader->GetOutputCount(&OutputCount);
    if (!FAILED(Reader->GetOutputProps(0, OutputProps))) {
        uint32_t size = 0;
        OutputProps->GetMediaType(nullptr, &size);
        WM_MEDIA_TYPE type;
        if (size == sizeof type && !FAILED(OutputProps->GetMediaType(&type, &size))) {
            OutputRate = static_cast<int32_t>(type.format.nSamplesPerSec);
            OutputChannels = type.format.nChannels;
            OutputBits = type.format.wBitsPerSample;
        }
    }
    return r;
}

HRESULT TWMhelper::FindStreams(IWMProfile& profile) {
    uint32_t count = 0;
    HRESULT r = profile.GetStreamCount(&count);
    for (uint32_t i = 0; i < count && !FAILED(r); ++i) {
        std::shared_ptr<IWMStreamConfig> config;
        uint16_t number = 0;
        WMStreamType type = WMStreamType::Other;
        if (FAILED(r = profile.GetStream(i, config)) ||
            FAILED(r = config->GetStreamNumber(&number)) ||
            FAILED(r = config->GetStreamType(&type)))
            break;
        if (type == WMStreamType::Audio) AudioStream = number;  // the last one wins
        if (type == WMStreamType::Video) VideoStream = number;
    }
    return r;
}

HRESULT TWMhelper::ReadSample(uint8_t* destination, size_t capacity, int32_t& size, int64_t& time) {
    Sample.reset();
    uint64_t duration = 0;
    uint32_t flags = 0, output = 0;
    uint16_t stream = 0;
    const HRESULT r =
        Reader->GetNextSample(0, Sample, &SampleTime, &duration, &flags, &output, &stream);
    if (r == S_OK) {
        uint8_t* bytes = nullptr;
        uint32_t length = 0;
        Sample->GetBufferAndLength(&bytes, &length);
        // Bounded by the block buffer; the layer's samples are far smaller.
        const size_t copied = std::min<size_t>(length, capacity);
        std::memcpy(destination, bytes, copied);
        size = static_cast<int32_t>(copied);
    }
    time = static_cast<int64_t>(SampleTime / 100000);
    return r;
}

std::unique_ptr<TDecoder> TWMAReader::CreateForFile(const std::string& fileName) {
    return std::make_unique<TWMAReader>(fileName);
}

TWMAReader::TWMAReader(const std::string& fileName) {
    if (!WMLoadRuntime()) return;
    FileName = fileName;
    TTagsData tags;
    LoadWMATags(FileName, tags);
    DurationSeconds = tags.Duration;
    Tags.Title = tags.Title;
    Tags.Artist = tags.Author;
    Tags.Album = tags.AlbumTitle;
    Tags.Track = tags.TrackNumber;
    Tags.Year = tags.Year;
    Tags.Genre = tags.Genre;
    Duration = tags.Duration;
    FormatName = "WMA : " + std::to_string(tags.Bitrate / 1000) + "Kb/s";
    if (tags.IsProtected) throw ReaderError("WMA file protected and can not be converted!");

    const HRESULT r = Helper.OpenFile(FileName);
    Valid = r == S_OK && (Helper.OutputChannels == 1 || Helper.OutputChannels == 2) &&
            Helper.OutputRate >= 8000 && Helper.OutputRate <= 96000 && Helper.OutputBits >= 1 &&
            Helper.OutputBits <= 32;
    Buffer.resize(kBufferSize);
    Progress = 0;
}

int32_t TWMAReader::GetSampleType() {
    switch (Helper.OutputBits) {
        case 8:
            return kSampleU8;
        case 16:
            return kSampleS16;
        case 24:
            return kSampleS24;
        case 32:
            return kSampleS32;
        default:
            return kSampleNone;
    }
}

int32_t TWMAReader::ReadBlock(const uint8_t*& block, int32_t& size) {
    const HRESULT r =
        Valid ? Helper.ReadSample(Buffer.data(), Buffer.size(), Produced, SampleTime) : E_FAIL;
    // Without a duration there is no percentage until the end.
    if (DurationSeconds > 0)
        Progress = std::min(roundhalfeven(static_cast<double>(SampleTime) / DurationSeconds), 100);
    block = Buffer.data();
    size = r == S_OK ? Produced : 0;
    // The end of the samples, or a sample that cannot be read, ends the stream.
    return r == S_OK ? 0 : 1;
}

}  // namespace sonomorph
