#include "formats/pictures.h"

#include <string_view>

#include "formats/aac/mp4_info.h"
#include "formats/flac/flac_info.h"
#include "formats/ogg/ogg_info.h"
#include "formats/wma/asf_header.h"
#include "tags/ape_tag.h"
#include "tags/id3v2.h"
#include "tags/tag_file.h"

namespace sonomorph {

namespace {

bool isASF(std::string_view head) {
    static constexpr std::string_view kHeaderGuid =
        "\x30\x26\xB2\x75\x8E\x66\xCF\x11\xA6\xD9\x00\xAA\x00\x62\xCE\x6C";
    return head.substr(0, 16) == kHeaderGuid;
}

void takeOver(TPictureList& from, TPictureList& into) {
    for (auto& picture : from.Pictures) into.Pictures.push_back(std::move(picture));
    into.Skipped += from.Skipped;
}

}  // namespace

void ReadPictures(const std::string& fileName, TPictureList& pictures) {
    std::string head;
    int64_t id3v2Size = 0;
    TPictureList id3v2Pictures{pictures.Limit, {}, 0};
    {
        TID3v2 id3v2;
        if (id3v2.ReadFromFile(fileName, &id3v2Pictures) && id3v2.Exists) id3v2Size = id3v2.Size;
        TagFileReader file(fileName);
        if (!file.isOpen()) return;
        head = file.read(id3v2Size, 16);
    }
    if (head.starts_with("fLaC")) {
        TFLACfile flac;
        if (flac.ReadFromFile(fileName)) GetFLACPictures(flac, pictures);
        return;
    }
    if (head.starts_with("OggS")) {
        ReadOggPictures(fileName, pictures);
        return;
    }
    if (id3v2Size == 0 && head.size() >= 8 && head.substr(4, 4) == "ftyp") {
        ReadMP4Pictures(fileName, pictures);
        return;
    }
    if (id3v2Size == 0 && isASF(head)) {
        ReadASFPictures(fileName, pictures);
        return;
    }
    if (!id3v2Pictures.Pictures.empty() || id3v2Pictures.Skipped > 0) {
        takeOver(id3v2Pictures, pictures);
        return;
    }
    TAPETag ape;
    ape.ReadFromFile(fileName, &pictures);
}

}  // namespace sonomorph
