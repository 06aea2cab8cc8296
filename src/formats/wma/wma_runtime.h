#pragma once
// The Windows Media layer: the objects of the Windows Media Format runtime that the WMA
// reader, writer, codec enumeration and tag operations use, in the runtime's shape
// (creation functions, counted object references, result codes that are negative on
// failure), realised over FFmpeg's ASF demuxer and WMA decoders, its wmav1/wmav2
// encoders and ASF muxer, and our own ASF header code for the attributes.
//
// Objects are used by one thread at a time; separate objects are independent.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/wma/asf_header.h"
#include "platform/wave_format.h"

namespace sonomorph {

using HRESULT = int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000E);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFF);
inline constexpr HRESULT NS_E_NO_MORE_SAMPLES = static_cast<HRESULT>(0xC00D0BCF);
inline constexpr HRESULT NS_E_FILE_OPEN_FAILED = static_cast<HRESULT>(0xC00D001D);
inline constexpr HRESULT NS_E_INVALID_DATA = static_cast<HRESULT>(0xC00D002F);
inline constexpr HRESULT NS_E_UNSUPPORTED_PROPERTY = static_cast<HRESULT>(0xC00D0BB9);
inline constexpr HRESULT NS_E_INVALID_REQUEST = static_cast<HRESULT>(0xC00D002B);
inline constexpr HRESULT NS_E_DRM_UNSUPPORTED_PROPERTY = static_cast<HRESULT>(0xC00D2715);
inline constexpr HRESULT NS_E_INVALID_INPUT_FORMAT = static_cast<HRESULT>(0xC00D0BBC);
inline constexpr HRESULT NS_E_ATTRIBUTE_READ_ONLY = static_cast<HRESULT>(0xC00D0BD6);
inline constexpr HRESULT ASF_E_BUFFERTOOSMALL = static_cast<HRESULT>(0xC00D07D1);

inline bool FAILED(HRESULT r) { return r < 0; }

/// Format version of a new profile (Windows Media 9).
inline constexpr uint32_t WMT_VER_9_0 = 0x90000;
/// Stream selection "on".
inline constexpr int WMT_ON = 2;
/// Enumeration setting and stream property that make a codec list/use VBR formats.
inline constexpr const char* g_wszVBREnabled = "_VBRENABLED";

enum class WMStreamType { Audio, Video, Other };

/// A media type: the stream's kind, the codec tag and its wave format.
struct WM_MEDIA_TYPE {
    WMStreamType majortype = WMStreamType::Other;
    WaveFormatEx format;  // wFormatTag: 0x160 wmav1, 0x161 wmav2, 0x162 Pro, ...; 1 = PCM
};

// ---------------------------------------------------------------------------------------

/// Loads the layer. True when FFmpeg has everything it needs (ASF demuxer and muxer,
/// the WMA encoders); the answer is computed once.
bool WMLoadRuntime();

/// A sample buffer.
class INSSBuffer {
  public:
    explicit INSSBuffer(uint32_t maxLength) : bytes_(maxLength) {}
    HRESULT GetBuffer(uint8_t** buffer);
    HRESULT GetBufferAndLength(uint8_t** buffer, uint32_t* length);
    HRESULT SetLength(uint32_t length);
    HRESULT GetMaxLength(uint32_t* length);

  private:
    friend class IWMSyncReader;
    friend class IWMWriter;
    std::vector<uint8_t> bytes_;
    uint32_t length_ = 0;
};

/// Media properties and property vault of one stream (one object answers both).
class IWMStreamConfig : public std::enable_shared_from_this<IWMStreamConfig> {
  public:
    HRESULT GetStreamType(WMStreamType* type);
    HRESULT GetStreamNumber(uint16_t* number);
    HRESULT SetStreamNumber(uint16_t number);
    HRESULT GetBitrate(uint32_t* bitrate);
    HRESULT SetBitrate(uint32_t bitrate);
    /// First call with a null type for the size, then with a buffer of that size.
    HRESULT GetMediaType(WM_MEDIA_TYPE* type, uint32_t* size);
    HRESULT SetMediaType(const WM_MEDIA_TYPE* type);
    /// Property vault: only "_VBRENABLED" (Boolean, 4 bytes) exists.
    HRESULT SetProperty(const std::string& name, const void* value, uint32_t size);
    HRESULT QueryMediaProps(std::shared_ptr<IWMStreamConfig>& props);
    HRESULT QueryPropertyVault(std::shared_ptr<IWMStreamConfig>& vault);

  private:
    friend class IWMProfile;
    friend class IWMCodecInfo3;
    friend class IWMWriter;
    friend class IWMSyncReader;
    WM_MEDIA_TYPE type_;
    uint16_t number_ = 0;
    uint32_t bitrate_ = 0;
    bool vbr_ = false;
};
using IWMMediaProps = IWMStreamConfig;
using IWMOutputMediaProps = IWMStreamConfig;
using IWMPropertyVault = IWMStreamConfig;

class IWMProfile {
  public:
    HRESULT CreateNewStream(WMStreamType type, std::shared_ptr<IWMStreamConfig>& config);
    HRESULT AddStream(const std::shared_ptr<IWMStreamConfig>& config);
    HRESULT GetStreamCount(uint32_t* count);
    HRESULT GetStream(uint32_t index, std::shared_ptr<IWMStreamConfig>& config);

  private:
    friend class IWMWriter;
    friend class IWMSyncReader;
    std::vector<std::shared_ptr<IWMStreamConfig>> streams_;
};

/// Codec and format enumeration of the audio codecs the layer can encode.
class IWMCodecInfo3 {
  public:
    HRESULT GetCodecInfoCount(WMStreamType type, uint32_t* count);
    HRESULT GetCodecFormatCount(WMStreamType type, uint32_t codec, uint32_t* count);
    HRESULT GetCodecName(WMStreamType type, uint32_t codec, std::u16string* name);
    HRESULT GetCodecFormat(WMStreamType type, uint32_t codec, uint32_t format,
                           std::shared_ptr<IWMStreamConfig>& config);
    HRESULT GetCodecFormatDesc(WMStreamType type, uint32_t codec, uint32_t format,
                               std::shared_ptr<IWMStreamConfig>& config,
                               std::u16string* description);
    /// Only "_VBRENABLED" (Boolean, 4 bytes); codecs without VBR formats refuse true.
    HRESULT SetCodecEnumerationSetting(WMStreamType type, uint32_t codec, const std::string& name,
                                       const void* value, uint32_t size);

  private:
    std::vector<bool> vbr_ = std::vector<bool>(8, false);
};

class IWMProfileManager {
  public:
    HRESULT CreateEmptyProfile(uint32_t version, std::shared_ptr<IWMProfile>& profile);
    HRESULT QueryCodecInfo3(std::shared_ptr<IWMCodecInfo3>& info);
};

/// Writes one ASF file with one audio stream from PCM samples stamped with their
/// presentation times (100 ns units).
class IWMWriter {
  public:
    IWMWriter();
    ~IWMWriter();
    IWMWriter(const IWMWriter&) = delete;
    IWMWriter& operator=(const IWMWriter&) = delete;

    HRESULT SetProfile(const std::shared_ptr<IWMProfile>& profile);
    HRESULT SetOutputFilename(const std::u16string& name);
    HRESULT BeginWriting();
    HRESULT AllocateSample(uint32_t size, std::shared_ptr<INSSBuffer>& sample);
    HRESULT WriteSample(uint32_t input, uint64_t time, uint32_t flags,
                        const std::shared_ptr<INSSBuffer>& sample);
    HRESULT EndWriting();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// Reads one ASF file and delivers the decoded PCM of its audio stream sample by sample.
class IWMSyncReader {
  public:
    IWMSyncReader();
    ~IWMSyncReader();
    IWMSyncReader(const IWMSyncReader&) = delete;
    IWMSyncReader& operator=(const IWMSyncReader&) = delete;

    HRESULT Open(const std::u16string& name);
    HRESULT QueryProfile(std::shared_ptr<IWMProfile>& profile);
    HRESULT SetStreamsSelected(uint16_t count, const uint16_t* streams, const int* selections);
    HRESULT SetReadStreamSamples(uint16_t stream, bool compressed);
    HRESULT GetOutputCount(uint32_t* count);
    HRESULT GetOutputProps(uint32_t output, std::shared_ptr<IWMOutputMediaProps>& props);
    /// NS_E_NO_MORE_SAMPLES at the end.
    HRESULT GetNextSample(uint16_t stream, std::shared_ptr<INSSBuffer>& sample, uint64_t* time,
                          uint64_t* duration, uint32_t* flags, uint32_t* output,
                          uint16_t* streamNumber);
    HRESULT Close();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

/// Attribute access of the metadata editor. Indices count the attributes of stream 0:
/// first the read-only facts ("Duration", "Bitrate", "FileSize", "IsVBR",
/// "Is_Protected", "Seekable", "Broadcast", "HasAudio", "HasVideo"), then the stored
/// attributes in file order.
class IWMHeaderInfo3 {
  public:
    HRESULT GetAttributeCount(uint16_t stream, uint16_t* count);
    /// Value bytes: text as UTF-16LE with a terminating zero, numbers little-endian,
    /// Booleans 4 bytes. A null value asks for the length only.
    HRESULT GetAttributeByIndex(uint16_t index, uint16_t* stream, std::string* name, uint16_t* type,
                                std::string* value, uint32_t* length);
    /// Stream 0xFFFF: any stream. Exact names.
    HRESULT GetAttributeIndices(uint16_t stream, const std::string& name, const uint16_t* language,
                                std::vector<uint16_t>* indices);
    HRESULT ModifyAttribute(uint16_t stream, uint16_t index, uint16_t type, uint16_t language,
                            const void* value, uint32_t length);
    HRESULT AddAttribute(uint16_t stream, const std::string& name, uint16_t* index, uint16_t type,
                         uint16_t language, const void* value, uint32_t length);
    HRESULT DeleteAttribute(uint16_t stream, uint16_t index);

  private:
    friend class IWMMetadataEditor;
    struct Fact {
        std::string name;
        uint16_t type;
        std::string value;
    };
    std::vector<Fact> facts_;
    AsfHeader* header_ = nullptr;
    bool open_ = false;
    bool changed_ = false;
};

/// Opens a file's ASF header, edits its attributes and writes them back on Flush: a new
/// header and the file's unchanged remainder go into a temporary file that is renamed
/// over the original, so a failure leaves the original as it was.
class IWMMetadataEditor {
  public:
    IWMMetadataEditor();
    HRESULT Open(const std::u16string& name);
    HRESULT Flush();
    HRESULT Close();
    HRESULT QueryHeaderInfo3(std::shared_ptr<IWMHeaderInfo3>& info);

  private:
    std::string path_;
    AsfHeader header_;
    int64_t fileSize_ = 0;
    std::shared_ptr<IWMHeaderInfo3> info_;
};

HRESULT WMCreateProfileManager(std::shared_ptr<IWMProfileManager>& out);
HRESULT WMCreateWriter(std::shared_ptr<IWMWriter>& out);
HRESULT WMCreateSyncReader(std::shared_ptr<IWMSyncReader>& out);
HRESULT WMCreateEditor(std::shared_ptr<IWMMetadataEditor>& out);

}  // namespace sonomorph
