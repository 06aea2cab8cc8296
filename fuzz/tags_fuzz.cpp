// libFuzzer entry point for the tag readers (pictures included) and the MPEG audio, FLAC,
// Ogg, Musepack and TwinVQ analysers: the input bytes are the whole file.

#include <cstddef>
#include <cstdint>
#include <string>

#include "formats/aac/mp4_info.h"
#include "formats/flac/flac_info.h"
#include "formats/mp3/mp3_info.h"
#include "formats/mpc/mpc_info.h"
#include "formats/ogg/ogg_info.h"
#include "formats/opus/opus_info.h"
#include "formats/pictures.h"
#include "formats/vqf/vqf_info.h"
#include "formats/wma/asf_header.h"
#include "fuzz/memfile.h"
#include "tags/ape_tag.h"
#include "tags/id3v1.h"
#include "tags/id3v2.h"
#include "tags/tag_cascade.h"

using namespace sonomorph;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fuzz::MemoryFile input(data, size);
    if (!input.ok()) return 0;
    const std::string path = input.path();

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
    mpeg.GetID3Tags(tags);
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

    return 0;
}
