// libFuzzer entry point for the tag readers (pictures included) and the MPEG audio, FLAC,
// Ogg, Musepack and TwinVQ analysers: the input bytes are the whole file.

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tags/APETag.h"
#include "tags/CommonATL.h"
#include "tags/CoverArt.h"
#include "tags/FLACfile.h"
#include "tags/ID3v1.h"
#include "tags/ID3v2.h"
#include "tags/MPEGaudio.h"
#include "tags/Musepack.h"
#include "tags/OggVorbis.h"
#include "tags/TwinVQ.h"
#include "tags/asfheader.h"
#include "tags/audiomp4.h"
#include "tags/oggopus.h"

using namespace sonomorph;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The readers open files by name; an anonymous in-memory file serves.
    const int fd = ::memfd_create("tags_fuzz", 0);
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

    TMPEGaudio mpeg;
    mpeg.ReadFromFile(path);
    volatile double duration = mpeg.Duration();
    volatile int32_t bitrate = mpeg.BitRate() + mpeg.SampleRate() + mpeg.Channels();
    (void)duration;
    (void)bitrate;
    TAPETag ape;
    ape.ReadFromFile(path);
    TagFrame tags;
    GetCascadeTags(&mpeg.ID3v1, &mpeg.ID3v2, &ape, tags);
    GetMP3Tags(mpeg, tags);
    TFLACfile flac;
    flac.ReadFromFile(path);
    GetFLACTags(flac, tags);
    volatile double ratio = flac.Ratio() + flac.Duration();
    (void)ratio;
    TOggVorbis ogg;
    ogg.ReadFromFile(path);
    volatile double oggDuration = ogg.Duration() + ogg.BitRate();
    (void)oggDuration;
    GetOggTags(ogg, tags);
    TOggOpus opus;
    opus.ReadFromFile(path);
    TMPEGplus mpc;
    mpc.ReadFromFile(path);
    volatile double mpcFacts = mpc.Duration() + mpc.BitRate() + mpc.ProfileName().size();
    (void)mpcFacts;
    TTwinVQ vqf;
    vqf.ReadFromFile(path);
    volatile double vqfDuration = vqf.Duration();
    (void)vqfDuration;

    // Every picture reader, each on its own (ReadPictures picks one by the file's kind),
    // with a small limit so that the skipping path is taken too.
    TPictureList pictures;
    ReadPictures(path, pictures);
    TPictureList small{64, {}, 0};
    TID3v2 id3v2;
    id3v2.ReadFromFile(path, &small);
    ape.ReadFromFile(path, &small);
    GetFLACPictures(flac, small);
    ReadOggPictures(path, small);
    ReadMP4Pictures(path, small);
    ReadASFPictures(path, small);
    volatile size_t count = pictures.Pictures.size() + small.Pictures.size() + small.Skipped;
    (void)count;

    ::close(fd);
    return 0;
}
