/*
 * Converts between WAVE channel masks and ordered speaker lists, and reorders interleaved PCM
 * between layouts. mapSpeakers matches each target speaker to a source channel, letting back and
 * side surrounds stand in for each other. reorderChannels applies the resulting order frame by
 * frame, and isIdentityOrder lets a caller skip the copy. A count that does not match its mask
 * falls back to defaultChannelMask.
 */
#include "formats/channel_layout.h"

#include <bit>
#include <cstring>

namespace sonomorph {

namespace {

// The surround that stands in for `speaker` when a layout lacks it.
uint32_t twinOf(uint32_t speaker) {
    // Back and side pairs map to each other; any other speaker gets 0, which indexOf never
    // matches.
    switch (speaker) {
        case kSpeakerBackLeft:
            return kSpeakerSideLeft;
        case kSpeakerBackRight:
            return kSpeakerSideRight;
        case kSpeakerSideLeft:
            return kSpeakerBackLeft;
        case kSpeakerSideRight:
            return kSpeakerBackRight;
        default:
            return 0;
    }
}

int32_t indexOf(const std::vector<uint32_t>& speakers, uint32_t speaker) {
    // Rejecting 0 keeps twinOf's no-twin answer from matching anything.
    if (speaker == 0) return -1;
    for (size_t i = 0; i < speakers.size(); ++i)
        if (speakers[i] == speaker) return static_cast<int32_t>(i);
    return -1;
}

}  // namespace

uint32_t defaultChannelMask(int32_t channels) {
    constexpr uint32_t kFront = kSpeakerFrontLeft | kSpeakerFrontRight;
    constexpr uint32_t kSides = kSpeakerSideLeft | kSpeakerSideRight;
    constexpr uint32_t kBacks = kSpeakerBackLeft | kSpeakerBackRight;
    switch (channels) {
        case 1:
            return kSpeakerFrontCenter;
        case 2:
            return kFront;
        case 3:
            return kFront | kSpeakerFrontCenter;
        case 4:
            return kFront | kBacks;
        case 5:
            return kFront | kSpeakerFrontCenter | kSides;
        case 6:
            // 5.1 with side surrounds gives the mask 0x60F.
            return kFront | kSpeakerFrontCenter | kSpeakerLowFrequency | kSides;
        case 7:
            return kFront | kSpeakerFrontCenter | kSpeakerLowFrequency | kSpeakerBackCenter |
                   kSides;
        case 8:
            return kFront | kSpeakerFrontCenter | kSpeakerLowFrequency | kBacks | kSides;
        default:
            return 0;
    }
}

uint32_t effectiveChannelMask(uint32_t mask, int32_t channels) {
    // For example, mask 0x3 with 6 channels does not match, so 0x60F is used.
    return std::popcount(mask) == channels ? mask : defaultChannelMask(channels);
}

uint32_t namedChannelMask(uint64_t mask, int32_t channels) {
    // A mask with bits above 32 gives 0 even when its count matches.
    return mask <= UINT32_MAX && std::popcount(mask) == channels ? static_cast<uint32_t>(mask) : 0;
}

std::vector<uint32_t> speakersOf(uint32_t mask) {
    std::vector<uint32_t> speakers;
    // bit becomes 0 after shifting past bit 31, which ends the loop after 32 steps.
    for (uint32_t bit = 1; bit != 0; bit <<= 1)
        if (mask & bit) speakers.push_back(bit);
    return speakers;
}

std::vector<uint32_t> vorbisSpeakers(int32_t channels) {
    constexpr uint32_t kL = kSpeakerFrontLeft, kR = kSpeakerFrontRight, kC = kSpeakerFrontCenter;
    constexpr uint32_t kLfe = kSpeakerLowFrequency;
    constexpr uint32_t kRl = kSpeakerBackLeft, kRr = kSpeakerBackRight, kRc = kSpeakerBackCenter;
    constexpr uint32_t kSl = kSpeakerSideLeft, kSr = kSpeakerSideRight;
    switch (channels) {
        case 3:
            return {kL, kC, kR};
        case 4:
            return {kL, kR, kRl, kRr};
        case 5:
            return {kL, kC, kR, kRl, kRr};
        case 6:
            return {kL, kC, kR, kRl, kRr, kLfe};
        case 7:
            return {kL, kC, kR, kSl, kSr, kRc, kLfe};
        case 8:
            return {kL, kC, kR, kSl, kSr, kRl, kRr, kLfe};
        default:
            return {};
    }
}

uint32_t maskOf(const std::vector<uint32_t>& speakers) {
    uint32_t mask = 0;
    for (uint32_t s : speakers) mask |= s;
    return mask;
}

std::vector<int32_t> mapSpeakers(const std::vector<uint32_t>& from,
                                 const std::vector<uint32_t>& to) {
    // Equal counts are required, so a mapping here never mixes or drops channels.
    if (from.size() != to.size()) return {};
    std::vector<int32_t> order;
    std::vector<bool> taken(from.size(), false);
    for (uint32_t speaker : to) {
        int32_t at = indexOf(from, speaker);
        // A twin counts only when the layout does not also hold it as itself.
        if (at < 0 && indexOf(to, twinOf(speaker)) < 0) at = indexOf(from, twinOf(speaker));
        // taken stops one input channel from feeding two outputs, which would leave another
        // channel unplayed.
        if (at < 0 || taken[static_cast<size_t>(at)]) return {};
        taken[static_cast<size_t>(at)] = true;
        order.push_back(at);
    }
    return order;
}

bool isIdentityOrder(const std::vector<int32_t>& order) {
    for (size_t i = 0; i < order.size(); ++i)
        if (order[i] != static_cast<int32_t>(i)) return false;
    return true;
}

void reorderChannels(const uint8_t* in, uint8_t* out, size_t frames, size_t sampleBytes,
                     const std::vector<int32_t>& order) {
    const size_t channels = order.size();
    const size_t frameBytes = channels * sampleBytes;
    // For example, order {0, 2, 1} with 2-byte samples copies input bytes 4-5 to output bytes 2-3
    // of each frame.
    for (size_t f = 0; f < frames; ++f, in += frameBytes, out += frameBytes)
        for (size_t c = 0; c < channels; ++c)
            std::memcpy(out + c * sampleBytes, in + static_cast<size_t>(order[c]) * sampleBytes,
                        sampleBytes);
}

}  // namespace sonomorph
