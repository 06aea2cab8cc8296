// libFuzzer entry point for the analysers of the WavPack, TTA, OptimFROG and CD track
// readers: the input bytes are the whole file.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tags/CDAtrack.h"
#include "tags/OptimFROG.h"
#include "tags/TTA.h"
#include "tags/WAVPackFile.h"

using namespace sonomorph;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The analysers open files by name; an anonymous in-memory file serves.
    const int fd = ::memfd_create("streamanalysers_fuzz", 0);
    if (fd < 0) return 0;
    for (size_t done = 0; done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        if (n <= 0) {
            ::close(fd);
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    const std::string path = "/proc/self/fd/" + std::to_string(fd);

    TagFrame tags;
    TWAVPackfile wv;
    wv.ReadFromFile(path);
    TTTA tta;
    tta.ReadFromFile(path);
    tta.GetTags(tags);
    TOptimFrog ofr;
    ofr.ReadFromFile(path);
    ofr.GetTags(tags);
    volatile double numbers = wv.Duration + wv.BitRate + tta.Duration + tta.BitRate +
                              ofr.Duration() + static_cast<double>(ofr.BitRate());
    (void)numbers;
    TCDAtrack cda;
    cda.ReadFromFile(path);

    ::close(fd);
    return 0;
}
