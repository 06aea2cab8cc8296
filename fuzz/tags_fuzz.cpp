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
    mpeg.readFromFile(path);
    volatile double duration = mpeg.duration();
    volatile int32_t bitrate = mpeg.bitRate() + mpeg.sampleRate() + mpeg.channels();
    (void)duration;
    (void)bitrate;
    TAPETag ape;
    ape.readFromFile(path);
    TagFrame tags;
    getCascadeTags(&mpeg.id3v1, &mpeg.id3v2, &ape, tags);
    mpeg.getID3Tags(tags);
    TFLACfile flac;
    flac.readFromFile(path);
    getFLACTags(flac, tags);
    volatile double ratio = flac.ratio() + flac.duration();
    (void)ratio;
    TOggVorbis ogg;
    ogg.readFromFile(path);
    volatile double oggDuration = ogg.duration() + ogg.bitRate();
    (void)oggDuration;
    getOggTags(ogg, tags);
    TOggOpus opus;
    opus.readFromFile(path);
    TMPEGplus mpc;
    mpc.readFromFile(path);
    volatile double mpcFacts = mpc.duration() + mpc.bitRate() + mpc.profileName().size();
    (void)mpcFacts;
    TTwinVQ vqf;
    vqf.readFromFile(path);
    volatile double vqfDuration = vqf.duration();
    (void)vqfDuration;

    // Every picture reader, each on its own (readPictures picks one by the file's kind),
    // with a small limit so that the skipping path is taken too.
    TPictureList pictures;
    readPictures(path, pictures);
    TPictureList small{64, {}, 0};
    TID3v2 id3v2;
    id3v2.readFromFile(path, &small);
    ape.readFromFile(path, &small);
    getFLACPictures(flac, small);
    readOggPictures(path, small);
    readMP4Pictures(path, small);
    readASFPictures(path, small);
    volatile size_t count = pictures.pictures.size() + small.pictures.size() + small.skipped;
    (void)count;

    return 0;
}
