// libFuzzer entry point for the libsndfile reader, its VOC block view included: the
// input bytes are the whole file, read to its end.
// seeds: aiff au caf voc wav

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/snd/snd_reader.h"

using namespace sonomorph;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int fd = ::memfd_create("snd_fuzz", 0);
    if (fd < 0) return 0;
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    TSNDReader reader("/proc/self/fd/" + std::to_string(fd));
    if (reader.isValid()) {
        const uint8_t* block = nullptr;
        int32_t bytes = 0;
        for (int i = 0; i < 4096 && reader.readBlock(block, bytes) == 0; ++i) {
        }
    }
    ::close(fd);
    return 0;
}
