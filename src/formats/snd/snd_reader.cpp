/*
 * Reads the formats libsndfile opens as PCM. The constructor opens the file through a VocView when
 * that accepts it, else by name with sf_open. It then sets the delivered sample type from the
 * subtype, sizes the block buffer, and reads the file's channel map to get a WAVE mask and a
 * reorder. readBlock calls readFrames, which fills buffer_ (8- and 24-bit data through wide_).
 * readBlock then advances position_ and progress and, when order_ is set, copies the block into
 * ordered_ in WAVE order. Tags come from the IFF tag reader.
 */
#include "formats/snd/snd_reader.h"

#include <algorithm>
#include <cstring>

#include "formats/channel_layout.h"
#include "platform/rounding.h"
#include "tags/iff_tags.h"

namespace sonomorph {

namespace {

// The WAVE speaker of a libsndfile channel map entry; 0 for none.
uint32_t speakerOf(int position) {
    // Mono and the centre positions all become front centre; any position not listed gives 0.
    switch (position) {
        case SF_CHANNEL_MAP_MONO:
        case SF_CHANNEL_MAP_CENTER:
        case SF_CHANNEL_MAP_FRONT_CENTER:
            return kSpeakerFrontCenter;
        case SF_CHANNEL_MAP_LEFT:
        case SF_CHANNEL_MAP_FRONT_LEFT:
            return kSpeakerFrontLeft;
        case SF_CHANNEL_MAP_RIGHT:
        case SF_CHANNEL_MAP_FRONT_RIGHT:
            return kSpeakerFrontRight;
        case SF_CHANNEL_MAP_REAR_CENTER:
            return kSpeakerBackCenter;
        case SF_CHANNEL_MAP_REAR_LEFT:
            return kSpeakerBackLeft;
        case SF_CHANNEL_MAP_REAR_RIGHT:
            return kSpeakerBackRight;
        case SF_CHANNEL_MAP_LFE:
            return kSpeakerLowFrequency;
        case SF_CHANNEL_MAP_FRONT_LEFT_OF_CENTER:
            return kSpeakerFrontLeftOfCenter;
        case SF_CHANNEL_MAP_FRONT_RIGHT_OF_CENTER:
            return kSpeakerFrontRightOfCenter;
        case SF_CHANNEL_MAP_SIDE_LEFT:
            return kSpeakerSideLeft;
        case SF_CHANNEL_MAP_SIDE_RIGHT:
            return kSpeakerSideRight;
        case SF_CHANNEL_MAP_TOP_CENTER:
            return kSpeakerTopCenter;
        case SF_CHANNEL_MAP_TOP_FRONT_LEFT:
            return kSpeakerTopFrontLeft;
        case SF_CHANNEL_MAP_TOP_FRONT_RIGHT:
            return kSpeakerTopFrontRight;
        case SF_CHANNEL_MAP_TOP_FRONT_CENTER:
            return kSpeakerTopFrontCenter;
        case SF_CHANNEL_MAP_TOP_REAR_LEFT:
            return kSpeakerTopBackLeft;
        case SF_CHANNEL_MAP_TOP_REAR_RIGHT:
            return kSpeakerTopBackRight;
        case SF_CHANNEL_MAP_TOP_REAR_CENTER:
            return kSpeakerTopBackCenter;
        default:
            return 0;
    }
}

const char* majorName(int major) {
    // Keyed by the major format field (format & SF_FORMAT_TYPEMASK); an unlisted one gives an
    // empty string, so the name then starts with the separating space.
    switch (major) {
        case 0x010000:
            return "WAV:";
        case 0x020000:
            return "AIFF:";
        case 0x030000:
            return "AU:";
        case 0x040000:
            return "RAW PCM:";
        case 0x050000:
            return "PARIS:";
        case 0x060000:
            return "IFF/SVX8:";
        case 0x070000:
            return "NIST:";
        case 0x080000:
            return "VOC files.";
        case 0x0A0000:
            return "IRCAM/CARL:";
        case 0x0B0000:
            return "SF64:";
        case 0x0C0000:
        case 0x0D0000:
            return "Matlab:";
        case 0x0E0000:
            return "PVF:";
        case 0x0F0000:
            return "FT2:";
        case 0x100000:
            return "HMM";
        case 0x110000:
            return "Midi:";
        case 0x120000:
            return "AVR:";
        case 0x130000:
            return "WAVex:";
        case 0x160000:
            return "SD2:";
        default:
            return "";
    }
}

const char* subtypeName(int subtype) {
    // Keyed by the subtype field (format & SF_FORMAT_SUBMASK); 1 and 5 both give "8 bit", and an
    // unlisted subtype gives an empty string.
    switch (subtype) {
        case 1:
        case 5:
            return "8 bit";
        case 2:
            return "16 bit";
        case 3:
            return "24 bit";
        case 4:
            return "32 bit";
        case 6:
            return "32 bit float";
        case 7:
            return "64 bit float";
        case 16:
            return "U-Law encoded";
        case 17:
            return "A-Law encoded";
        case 18:
            return "IMA ADPCM";
        case 19:
            return "MS ADPCM";
        case 32:
            return "GSM 6.10";
        case 33:
            return "Dialogix ADPCM";
        case 48:
            return "32kbs G721 ADPCM";
        case 49:
            return "24kbs G723 ADPCM";
        case 50:
            return "40kbs G723 ADPCM";
        case 64:
            return "12 bit Delta Width Variable Word";
        case 65:
            return "16 bit Delta Width Variable Word";
        case 66:
            return "24 bit Delta Width Variable Word";
        case 67:
            return "N bit Delta Width Variable Word";
        case 80:
            return "8 bit differential PCM (XI only)";
        case 81:
            return "16 bit differential PCM (XI only)";
        default:
            return "";
    }
}

// The sample type that keeps a subtype's resolution.
int32_t deliveredType(int subtype) {
    // Signed, unsigned and differential 8-bit data are all delivered as unsigned 8-bit. Double
    // narrows to float, and every subtype not listed (ADPCM, GSM, u-law, 16-bit) is decoded to
    // 16-bit integers.
    switch (subtype) {
        case SF_FORMAT_PCM_S8:
        case SF_FORMAT_PCM_U8:
        case SF_FORMAT_DPCM_8:
            return kSampleU8;
        case SF_FORMAT_PCM_24:
        case SF_FORMAT_DWVW_24:
            return kSampleS24;
        case SF_FORMAT_PCM_32:
            return kSampleS32;
        case SF_FORMAT_FLOAT:
        case SF_FORMAT_DOUBLE:
            return kSampleFloat;
        default:
            return kSampleS16;
    }
}

int32_t bitsOf(int32_t sampleType) {
    // The width of each type deliveredType can return; that function never returns kSampleNone.
    switch (sampleType) {
        case kSampleU8:
            return 8;
        case kSampleS24:
            return 24;
        case kSampleS32:
        case kSampleFloat:
            return 32;
        default:
            return 16;
    }
}

}  // namespace

std::string sndFormatName(int format) {
    // A format whose major part is 0x020000 and whose subtype is 2 gives "AIFF: 16 bit".
    return std::string(majorName(format & SF_FORMAT_TYPEMASK)) + " " +
           subtypeName(format & SF_FORMAT_SUBMASK);
}

TSNDReader::TSNDReader(const std::string& fileName) : TBasicDecoder(fileName) {
    // libsndfile reads info_.format when opening for reading, so it must start at zero.
    std::memset(&info_, 0, sizeof info_);
    view_ = std::make_unique<VocView>();
    // view_ must outlive handle_, since the virtual I/O reads through it; it is dropped when the
    // plain open is used.
    if (view_->open(fileName_)) {
        handle_.reset(sf_open_virtual(&VocView::io(), SFM_READ, &info_, view_.get()));
    } else {
        view_.reset();
        handle_.reset(sf_open(fileName_.c_str(), SFM_READ, &info_));
    }
    // A failed open, or a header with no channels or rate, leaves valid_ false, so readBlock ends
    // at once.
    if (!handle_ || info_.channels <= 0 || info_.samplerate <= 0) return;
    valid_ = true;
    channels_ = info_.channels;
    sampleRate_ = info_.samplerate;
    sampleType_ = deliveredType(info_.format & SF_FORMAT_SUBMASK);
    bitsPerSample_ = bitsOf(sampleType_);
    formatName_ = sndFormatName(info_.format);
    duration_ = wholeseconds(static_cast<double>(info_.frames) / info_.samplerate);
    // A block holds at most kMaxSamplesPerRead samples, whatever the channel count, but always at
    // least one frame and never more than kFramesPerRead frames.
    framesPerRead_ = std::clamp(kMaxSamplesPerRead / channels_, 1, kFramesPerRead);
    const size_t samples = static_cast<size_t>(framesPerRead_) * static_cast<size_t>(channels_);
    // Bytes per block are samples times bytes per sample: 1024 frames of 24-bit stereo take 2048
    // samples, or 6144 bytes.
    buffer_.resize(samples * static_cast<size_t>(bitsPerSample_ / 8));
    // Only 8- and 24-bit data pass through the 32-bit staging buffer.
    if (sampleType_ == kSampleU8 || sampleType_ == kSampleS24) wide_.resize(samples);
    // Mono and layouts above kMaxSurroundChannels keep mask 0, the usual layout for the channel
    // count.
    if (channels_ > 1 && channels_ <= kMaxSurroundChannels) readChannelMap();
}

void TSNDReader::readChannelMap() {
    std::vector<int> map(static_cast<size_t>(channels_));
    // When the file stores no usable map, mask_ stays 0 and no reorder is done.
    if (sf_command(handle_.get(), SFC_GET_CHANNEL_MAP_INFO, map.data(),
                   static_cast<int>(map.size() * sizeof(int))) != SF_TRUE)
        return;
    std::vector<uint32_t> speakers;
    for (int position : map) speakers.push_back(speakerOf(position));
    const uint32_t mask = namedChannelMask(maskOf(speakers), channels_);
    if (mask == 0) return;  // a speaker unknown or named twice
    mask_ = mask;
    // order_ maps each file channel to its place in WAVE order for the mask.
    order_ = mapSpeakers(speakers, speakersOf(mask));
    // An identity order is dropped so readBlock skips the copy; otherwise ordered_ is sized like
    // buffer_ to receive it.
    if (isIdentityOrder(order_))
        order_.clear();
    else
        ordered_.resize(buffer_.size());
}

sf_count_t TSNDReader::readFrames() {
    SNDFILE* sf = handle_.get();
    // 16-bit, 32-bit and float samples are read directly into buffer_ in their final layout.
    switch (sampleType_) {
        case kSampleS16:
            return sf_readf_short(sf, reinterpret_cast<short*>(buffer_.data()), framesPerRead_);
        case kSampleS32:
            return sf_readf_int(sf, reinterpret_cast<int*>(buffer_.data()), framesPerRead_);
        case kSampleFloat:
            // Float data comes as stored (no normalisation applies to float files read as
            // float); double data narrows to float.
            return sf_readf_float(sf, reinterpret_cast<float*>(buffer_.data()), framesPerRead_);
        default:
            break;
    }
    // 8- and 24-bit data reach us left-justified in 32 bits; the top bytes are exact.
    const sf_count_t n = sf_readf_int(sf, wide_.data(), framesPerRead_);
    // A failed or empty read (n <= 0) converts nothing.
    const size_t values = n > 0 ? static_cast<size_t>(n) * static_cast<size_t>(channels_) : 0;
    uint8_t* out = buffer_.data();
    if (sampleType_ == kSampleU8) {
        // Take the top byte and flip the sign bit: a signed value of 0 becomes 0x80, the unsigned
        // midpoint, and -128 becomes 0.
        for (size_t i = 0; i < values; ++i)
            out[i] = static_cast<uint8_t>((static_cast<uint32_t>(wide_[i]) >> 24) ^ 0x80);
    } else {
        for (size_t i = 0; i < values; ++i) {
            const auto v = static_cast<uint32_t>(wide_[i]);
            // Bits 8 to 31 become three little-endian bytes: a wide value of 0x12345600 becomes
            // 0x56, 0x34, 0x12.
            out[3 * i] = static_cast<uint8_t>(v >> 8);
            out[3 * i + 1] = static_cast<uint8_t>(v >> 16);
            out[3 * i + 2] = static_cast<uint8_t>(v >> 24);
        }
    }
    // The frame count is returned as read, including 0 or a negative value, which readBlock treats
    // as the end.
    return n;
}

int32_t TSNDReader::readBlock(const uint8_t*& block, int32_t& size) {
    block = nullptr;
    size = 0;
    if (!valid_) return 1;
    const sf_count_t n = readFrames();
    if (n > 0) position_ += n;
    // Progress moves only when the header states a frame count.
    if (info_.frames > 0)
        progress_ = static_cast<int32_t>(std::min<int64_t>(position_ * 100 / info_.frames, 100));
    // A failed or empty read ends the stream, as does a running count beyond the header's frames,
    // in which case that read is not handed out.
    if (n <= 0 || position_ > info_.frames) return 1;
    block = buffer_.data();
    // In bytes: 100 frames of 16-bit stereo make 400.
    size = static_cast<int32_t>(n) * channels_ * (bitsPerSample_ / 8);
    if (!order_.empty()) {
        // The reordered copy goes to ordered_, so buffer_ still holds the file's order until the
        // next read.
        reorderChannels(buffer_.data(), ordered_.data(), static_cast<size_t>(n),
                        static_cast<size_t>(bitsPerSample_ / 8), order_);
        block = ordered_.data();
    }
    return 0;
}

// Tags are read from the file by name, separately from the libsndfile handle.
void TSNDReader::getTags(TagFrame& tags) { readIffTags(fileName_, tags); }

}  // namespace sonomorph
