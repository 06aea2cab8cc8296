#pragma once
// MD5 (RFC 1321), for the checksums file formats carry; not for anything secret.

#include <array>
#include <cstddef>
#include <cstdint>

namespace sonomorph {

class Md5 {
  public:
    Md5() { reset(); }

    void reset();
    void update(const uint8_t* data, size_t size);
    /// The digest of everything since the last reset; the object must be reset before
    /// it is used again.
    std::array<uint8_t, 16> finish();

  private:
    void block(const uint8_t* data);

    std::array<uint32_t, 4> state_{};
    std::array<uint8_t, 64> pending_{};
    uint64_t bytes_ = 0;
};

}  // namespace sonomorph
