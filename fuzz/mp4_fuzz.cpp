// libFuzzer entry point for the MP4 atom walk (analyser and item list) and the raw AAC
// analyser: the input bytes are the whole file.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tags/AACfile.h"
#include "tags/audiomp4.h"
#include "tags/mp4atoms.h"
#include "tags/tagfile.h"

using namespace sonomorph;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The readers open files by name; an anonymous in-memory file serves.
    const int fd = ::memfd_create("mp4_fuzz", 0);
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

    TAudioMP4 mp4;
    mp4.ReadFromFile(path);
    TagFrame tags;
    GetMP4Tags(mp4, tags);
    for (int i = 0; i < 10; ++i) mp4.Tag.GetItemText(i);
    {
        TagFileReader file(path);
        TAtomTree tree;
        tree.Walk(file);
        const int data = tree.Find({"moov", "udta", "meta", "ilst", "----", "data"});
        (void)tree.Payload(file, data);
    }
    TAACfile aac;
    aac.ReadFromFile(path);
    volatile double duration = aac.Duration + aac.BitRate;
    (void)duration;

    ::close(fd);
    return 0;
}
