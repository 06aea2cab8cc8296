/*
 * Collects a file's embedded pictures into a TPictureList. An ID3v2 tag is read first into its own
 * list, and the 16 bytes after it identify the container. The matching container's picture reader
 * then fills the caller's list. Only when no container matches are the ID3v2 pictures taken over,
 * and without those an APE tag is read.
 */
#include "formats/pictures.h"

#include <string_view>

#include "formats/aac/mp4_info.h"
#include "formats/ffmpeg_module.h"
#include "formats/flac/flac_info.h"
#include "formats/ogg/ogg_info.h"
#include "formats/wma/asf_header.h"
#include "tags/ape_tag.h"
#include "tags/id3v2.h"
#include "tags/iff_tags.h"
#include "tags/tag_file.h"

namespace sonomorph {

namespace {

void takeOver(TPictureList& from, TPictureList& into) {
    for (auto& picture : from.pictures) into.pictures.push_back(std::move(picture));
    into.skipped += from.skipped;
}

}  // namespace

void readPictures(const std::string& fileName, TPictureList& pictures) {
    std::string head;
    int64_t id3v2Size = 0;
    // A separate list with the caller's limit, so the ID3v2 pictures are dropped whenever a
    // container reader claims the file.
    TPictureList id3v2Pictures{pictures.limit, {}, 0};
    {
        TID3v2 id3v2;
        if (id3v2.readFromFile(fileName, &id3v2Pictures) && id3v2.exists) id3v2Size = id3v2.size;
        TagFileReader file(fileName);
        if (!file.isOpen()) return;
        // Read at the tag's end, so that a signature behind a leading ID3v2 tag is still seen.
        head = file.read(id3v2Size, 16);
    }
    if (head.starts_with("fLaC")) {
        TFLACfile flac;
        if (flac.readFromFile(fileName)) getFLACPictures(flac, pictures);
        return;
    }
    if (head.starts_with("OggS")) {
        readOggPictures(fileName, pictures);
        return;
    }
    // The containers from here on match only when no ID3v2 tag leads the file. MP4 is recognised
    // by "ftyp" at bytes 4 to 7.
    if (id3v2Size == 0 && head.size() >= 8 && head.substr(4, 4) == "ftyp") {
        readMP4Pictures(fileName, pictures);
        return;
    }
    // DSD files (their ID3v2 tag sits at the end) and Matroska: FFmpeg's attached pictures.
    if (id3v2Size == 0 && (head.starts_with("DSD ") || head.starts_with("FRM8") ||
                           head.starts_with("\x1A\x45\xDF\xA3"))) {
        if (const FFmpegModule* ffmpeg = ffmpegModule())
            ffmpeg->attachedPictures(fileName, pictures);
        return;
    }
    if (id3v2Size == 0 && isAsfHeaderStart(head)) {
        readASFPictures(fileName, pictures);
        return;
    }
    if (id3v2Size == 0 &&
        (head.starts_with("RIFF") || head.starts_with("RF64") || head.starts_with("FORM"))) {
        TagFrame tags;
        readIffTags(fileName, tags, &pictures);
        return;
    }
    // Skipped pictures count too: a tag whose pictures were all skipped still ends the search
    // before the APE tag.
    if (!id3v2Pictures.pictures.empty() || id3v2Pictures.skipped > 0) {
        takeOver(id3v2Pictures, pictures);
        return;
    }
    TAPETag ape;
    ape.readFromFile(fileName, &pictures);
}

}  // namespace sonomorph
