/*
 * Opens one file through the first source that accepts it: a CD track record, then WavPack for
 * files beginning "wvpk", else the FFmpeg module. Reads are then served from pending_, which pull
 * refills one piece at a time; pendingStart_ marks the bytes already handed out, and ended_
 * latches once the source has no more. decodeAhead, run after opening and after every read, leaves
 * either an undelivered byte or ended_ set, and active() relies on that. The CD drive name is
 * process-wide, guarded by a mutex and copied once per open.
 */
#include "formats/stream_channel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "formats/ffmpeg_module.h"
#include "formats/pcm_source.h"

namespace sonomorph {
namespace {

struct CDDrive {
    std::mutex lock;
    std::string drive;  // guarded by lock
};

CDDrive& cdDrive() {
    // A function-local static is initialized once, on first use, even when several threads call
    // this.
    static CDDrive instance;
    return instance;
}

bool beginsWith(const std::string& fileName, std::string_view magic) {
    std::string head(magic.size(), '\0');
    FILE* file = std::fopen(fileName.c_str(), "rb");
    if (!file) return false;
    const size_t got = std::fread(head.data(), 1, head.size(), file);
    std::fclose(file);
    // False as well when the file cannot be opened or is shorter than the magic.
    return got == magic.size() && head == magic;
}

}  // namespace

// WavPack and CD are answered without the FFmpeg module; every other family needs the loaded
// module to report it, and a missing module gives false.
bool streamCodecAvailable(StreamCodec codec) {
    switch (codec) {
        case StreamCodec::WavPack:
        case StreamCodec::CD:
            return true;
        case StreamCodec::None:
        case StreamCodec::OptimFROG:
            return false;
        default: {
            const FFmpegModule* ffmpeg = ffmpegModule();
            return ffmpeg && ffmpeg->streamFamily(codec);
        }
    }
}

void setStreamCDDrive(const std::string& drive) {
    CDDrive& cd = cdDrive();
    const std::lock_guard lock(cd.lock);
    cd.drive = drive;
}

StreamChannel::StreamChannel(const std::string& fileName, StreamSamples samples) {
    // source_ may already be set when a later check fails (a negative sample count), so it is
    // reset; isOpen() is then false and every getter gives 0.
    failure_ = open(fileName, samples == StreamSamples::Float);
    if (failure_ != ChannelFailure::None) {
        source_.reset();
        return;
    }
    decodeAhead();
}

StreamChannel::~StreamChannel() = default;

// CD track records and WavPack go to their own libraries; everything else to FFmpeg.
ChannelFailure StreamChannel::open(const std::string& fileName, bool useFloat) {
    std::string drive;
    {
        CDDrive& cd = cdDrive();
        const std::lock_guard lock(cd.lock);
        // Copied under the lock so that the lock is not held while the track source opens the
        // drive.
        drive = cd.drive;
    }
    // FileForm means the source does not recognise the file and passes it on; any other failure
    // ends the search.
    ChannelFailure rc = openCDTrackSource(fileName, drive, useFloat, source_);
    // libwavpack searches a whole megabyte for a block: asked only about files that
    // begin with one.
    if (rc == ChannelFailure::FileForm && beginsWith(fileName, "wvpk"))
        rc = openWavPackSource(fileName, useFloat, source_);
    else if (rc == ChannelFailure::FileForm) {
        const FFmpegModule* ffmpeg = ffmpegModule();
        rc = ffmpeg ? ffmpeg->streamSource(fileName, useFloat, source_) : ChannelFailure::Component;
    }
    if (rc != ChannelFailure::None) return rc;
    const int64_t samples = source_->samples();
    if (samples < 0) return ChannelFailure::FileForm;
    // Frames times bytes per frame; for example 44100 frames of 16-bit stereo (4 bytes) give
    // 176400 bytes.
    length_ = static_cast<uint64_t>(samples) * static_cast<uint64_t>(source_->blockAlign());
    return ChannelFailure::None;
}

int StreamChannel::channels() const { return source_ ? source_->channels() : 0; }
int StreamChannel::rate() const { return source_ ? source_->rate() : 0; }
int StreamChannel::blockAlign() const { return source_ ? source_->blockAlign() : 0; }
StreamCodec StreamChannel::codec() const { return source_ ? source_->codec() : StreamCodec::None; }
uint32_t StreamChannel::sourceBits() const { return source_ ? source_->origres() : 0; }
uint32_t StreamChannel::channelMask() const { return source_ ? source_->channelMask() : 0; }
uint64_t StreamChannel::errors() const { return source_ ? source_->errors() : 0; }

double StreamChannel::seconds(uint64_t bytes) const {
    if (!source_) return 0;
    // For example 176400 bytes at 44100 Hz with 4-byte frames give 1.0 s.
    return static_cast<double>(bytes) / (static_cast<double>(rate()) * blockAlign());
}

bool StreamChannel::active() const {
    return source_ && (pending_.size() > pendingStart_ || !ended_);
}

size_t StreamChannel::read(uint8_t* buffer, size_t length) {
    if (!source_) return 0;
    // Rounded down to whole frames; for example 10 bytes with 4-byte frames become 8, and a buffer
    // smaller than one frame gets 0.
    length -= length % static_cast<size_t>(blockAlign());
    while (pending_.size() - pendingStart_ < length && !ended_) pull();
    const size_t n = std::min(length, pending_.size() - pendingStart_);
    if (n > 0) std::memcpy(buffer, pending_.data() + pendingStart_, n);
    pendingStart_ += n;
    decodeAhead();
    return n;
}

void StreamChannel::pull() {
    if (pendingStart_ > 0) {
        // Delivered bytes are dropped before the source is asked for its next piece, so pending_
        // never keeps PCM that was already handed out.
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<ptrdiff_t>(pendingStart_));
        pendingStart_ = 0;
    }
    // ended_ is never cleared, so once the source is exhausted no further pulls happen.
    if (!source_->next(pending_)) ended_ = true;
}

// Keeps at least one piece decoded ahead, so the channel knows it has ended as soon as
// its last byte has been handed out.
void StreamChannel::decodeAhead() {
    while (pending_.size() == pendingStart_ && !ended_) pull();
}

}  // namespace sonomorph
