#pragma once
// Speaker layouts of multichannel PCM. Inside the program PCM is interleaved in the WAVE
// order: the channels play the speakers of a WAVE channel mask (SPEAKER_* bits), lowest
// bit first. Formats with an order of their own (Vorbis, Opus) are mapped through these
// helpers on the way in and out.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sonomorph {

/// WAVE speaker bits (WAVEFORMATEXTENSIBLE's dwChannelMask); FFmpeg's native channel
/// bits are the same for these.
enum Speaker : uint32_t {
    kSpeakerFrontLeft = 0x1,
    kSpeakerFrontRight = 0x2,
    kSpeakerFrontCenter = 0x4,
    kSpeakerLowFrequency = 0x8,
    kSpeakerBackLeft = 0x10,
    kSpeakerBackRight = 0x20,
    kSpeakerFrontLeftOfCenter = 0x40,
    kSpeakerFrontRightOfCenter = 0x80,
    kSpeakerBackCenter = 0x100,
    kSpeakerSideLeft = 0x200,
    kSpeakerSideRight = 0x400,
    kSpeakerTopCenter = 0x800,
    kSpeakerTopFrontLeft = 0x1000,
    kSpeakerTopFrontCenter = 0x2000,
    kSpeakerTopFrontRight = 0x4000,
    kSpeakerTopBackLeft = 0x8000,
    kSpeakerTopBackCenter = 0x10000,
    kSpeakerTopBackRight = 0x20000,
};

/// Most channels a source may have to be converted (kept or mixed to stereo).
inline constexpr int32_t kMaxSurroundChannels = 8;

/// The usual layout of `channels` channels, as FLAC and FFmpeg take it when a file names
/// none: mono is the centre, 5.0 and 5.1 have side surrounds; 0 outside 1 to 8.
uint32_t defaultChannelMask(int32_t channels);

/// `mask` when it names exactly `channels` speakers, else the usual layout of the count.
uint32_t effectiveChannelMask(uint32_t mask, int32_t channels);

/// `mask` when it names exactly `channels` speakers, else 0: what a reader reports.
uint32_t namedChannelMask(uint64_t mask, int32_t channels);

/// The speakers of `mask` in the WAVE order (lowest bit first).
std::vector<uint32_t> speakersOf(uint32_t mask);

/// The Vorbis I channel order of `channels` channels (Opus's mapping family 1 shares
/// it): 3 L C R, 4 FL FR RL RR, 5 FL C FR RL RR, 6 FL C FR RL RR LFE, 7 FL C FR SL SR RC
/// LFE, 8 FL C FR SL SR RL RR LFE. Empty outside 3 to 8.
std::vector<uint32_t> vorbisSpeakers(int32_t channels);

/// The sum of `speakers`.
uint32_t maskOf(const std::vector<uint32_t>& speakers);

/// For each speaker of `to`, the index in `from` of the channel that plays it: the same
/// speaker, else its back/side twin (rear and side surrounds stand in for each other, as
/// in 5.1 and 5.1(side)). Empty when the counts differ or a speaker of `to` has no channel.
std::vector<int32_t> mapSpeakers(const std::vector<uint32_t>& from,
                                 const std::vector<uint32_t>& to);

/// True when `order` moves nothing (also when it is empty).
bool isIdentityOrder(const std::vector<int32_t>& order);

/// Copies `frames` interleaved frames of `sampleBytes`-byte samples from `in` to `out`,
/// output channel c taking input channel order[c]. `in` and `out` must not overlap.
void reorderChannels(const uint8_t* in, uint8_t* out, size_t frames, size_t sampleBytes,
                     const std::vector<int32_t>& order);

}  // namespace sonomorph
