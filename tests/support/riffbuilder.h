#pragma once
// Hand-made RIFF/WAVE files for tests that need exact (often damaged) headers.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sonomorph::test {

using Bytes = std::vector<uint8_t>;

inline void put16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

inline void put32(Bytes& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v));
    put16(out, static_cast<uint16_t>(v >> 16));
}

inline void put64(Bytes& out, uint64_t v) {
    put32(out, static_cast<uint32_t>(v));
    put32(out, static_cast<uint32_t>(v >> 32));
}

inline void putId(Bytes& out, std::string_view id) { out.insert(out.end(), id.begin(), id.end()); }

inline uint16_t get16(const Bytes& b, size_t at) {
    return static_cast<uint16_t>(b.at(at) | (b.at(at + 1) << 8));
}

inline uint32_t get32(const Bytes& b, size_t at) {
    return get16(b, at) | static_cast<uint32_t>(get16(b, at + 2)) << 16;
}

inline uint64_t get64(const Bytes& b, size_t at) {
    return get32(b, at) | static_cast<uint64_t>(get32(b, at + 4)) << 32;
}

/// The body of a "fmt " chunk. Block alignment and byte rate follow from the other
/// fields unless given.
struct FmtFields {
    static FmtFields of(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
        FmtFields f;
        f.tag = tag;
        f.channels = channels;
        f.rate = rate;
        f.bits = bits;
        return f;
    }
    FmtFields& withAlign(uint16_t align) {
        blockAlign = align;
        return *this;
    }
    FmtFields& withExtra(Bytes bytes) {
        extra = std::move(bytes);
        return *this;
    }

    uint16_t tag = 1;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    std::optional<uint16_t> blockAlign;
    std::optional<uint32_t> byteRate;
    std::optional<Bytes> extra;  // written with its 16-bit size in front

    uint16_t align() const {
        return blockAlign.value_or(static_cast<uint16_t>(channels * (bits / 8)));
    }

    Bytes body() const {
        Bytes out;
        put16(out, tag);
        put16(out, channels);
        put32(out, rate);
        put32(out, byteRate.value_or(rate * align()));
        put16(out, align());
        put16(out, bits);
        if (extra) {
            put16(out, static_cast<uint16_t>(extra->size()));
            out.insert(out.end(), extra->begin(), extra->end());
        }
        return out;
    }
};

/// WAVE_FORMAT_EXTENSIBLE fields after the size: valid bits, channel mask, sub-format
/// GUID built from a plain tag.
inline Bytes extensibleExtra(uint16_t validBits, uint32_t mask, uint16_t subTag) {
    Bytes out;
    put16(out, validBits);
    put32(out, mask);
    put32(out, subTag);
    const uint8_t tail[] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    out.insert(out.end(), std::begin(tail), std::end(tail));
    return out;
}

/// A RIFF file assembled chunk by chunk; sizes may be overridden to make damage.
class Riff {
  public:
    explicit Riff(std::string_view id = "RIFF", std::string_view form = "WAVE")
        : id_(id), form_(form) {}

    /// Adds a chunk with its body; `declared` replaces the size written in its header.
    /// Odd bodies get their pad byte unless `pad` is false.
    Riff& chunk(std::string_view id, const Bytes& body, std::optional<uint32_t> declared = {},
                bool pad = true) {
        putId(body_, id);
        put32(body_, declared.value_or(static_cast<uint32_t>(body.size())));
        body_.insert(body_.end(), body.begin(), body.end());
        if (pad && body.size() % 2 == 1) body_.push_back(0);
        return *this;
    }

    Riff& fmt(const FmtFields& fields) { return chunk("fmt ", fields.body()); }
    Riff& data(const Bytes& samples, std::optional<uint32_t> declared = {}) {
        return chunk("data", samples, declared);
    }
    /// Raw bytes with no chunk header (for truncations and garbage).
    Riff& raw(const Bytes& bytes) {
        body_.insert(body_.end(), bytes.begin(), bytes.end());
        return *this;
    }
    Riff& riffSize(uint32_t size) {
        riffSize_ = size;
        return *this;
    }

    Bytes bytes() const {
        Bytes out;
        putId(out, id_);
        put32(out, riffSize_.value_or(static_cast<uint32_t>(body_.size() + 4)));
        putId(out, form_);
        out.insert(out.end(), body_.begin(), body_.end());
        return out;
    }

  private:
    std::string id_;
    std::string form_;
    std::optional<uint32_t> riffSize_;
    Bytes body_;
};

/// Deterministic sample bytes (a simple LCG), so every test sees the same data.
inline Bytes patternBytes(size_t size, uint32_t seed = 1) {
    Bytes out(size);
    uint32_t x = seed;
    for (auto& b : out) {
        x = x * 1664525u + 1013904223u;
        b = static_cast<uint8_t>(x >> 24);
    }
    return out;
}

}  // namespace sonomorph::test
