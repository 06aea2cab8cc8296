#include "formats/wma/wma_tags.h"

#include <sys/stat.h>

#include <cstdio>
#include <utility>
#include <vector>

#include "formats/wma/wma_runtime.h"
#include "tags/bytes.h"
#include "tags/tag_text.h"

namespace sonomorph {

namespace {

bool fileExists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::u16string wideName(const std::string& utf8) {
    const std::string bytes = utf8ToUtf16(utf8, false);
    std::u16string out;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        out.push_back(static_cast<char16_t>(uint8_t(bytes[i]) | uint8_t(bytes[i + 1]) << 8));
    return out;
}

std::string hex(HRESULT r) {
    char text[16];
    std::snprintf(text, sizeof text, "%x", static_cast<uint32_t>(r));
    return text;
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

[[noreturn]] void missingFile(const std::string& fileName) {
    throw WMATagsError("The file\r\n" + fileName + "\r\ndoes'nt exists!");
}

struct Editor {
    std::shared_ptr<IWMMetadataEditor> editor;
    std::shared_ptr<IWMHeaderInfo3> info;
    ~Editor() {
        if (editor) editor->Close();
    }
};

void createEditor(Editor& e) {
    if (const HRESULT r = WMCreateEditor(e.editor); FAILED(r))
        throw WMATagsError("Could not create Metadata Editor ($" + hex(r) + ").");
    if (const HRESULT r = e.editor->QueryHeaderInfo3(e.info); FAILED(r))
        throw WMATagsError("Could not QI for IWMHeaderInfo3 ($" + hex(r) + ").");
}

void readAttribute(IWMHeaderInfo3& info, uint16_t index, TTagsData& tags) {
    uint32_t length = 0;
    uint16_t stream = 0, type = 0;
    std::string name, value;
    if (FAILED(info.GetAttributeByIndex(index, &stream, nullptr, nullptr, nullptr, &length)) ||
        FAILED(info.GetAttributeByIndex(index, &stream, &name, &type, &value, &length)))
        return;
    const std::string key = upper(name);
    if (type == kAsfTypeString) {
        const std::string text = utf16ToUtf8(value, false);
        const std::pair<const char*, std::string TTagsData::*> shortFields[] = {
            {"WM/ENCODEDBY", &TTagsData::EncodedBy},
            {"WMFSDKVERSION", &TTagsData::SDKVersion},
            {"WM/GENRE", &TTagsData::Genre},
            {"AUTHOR", &TTagsData::Author},
            {"TITLE", &TTagsData::Title},
            {"WM/ALBUMTITLE", &TTagsData::AlbumTitle},
            {"WM/COMPOSER", &TTagsData::Composer},
            {"WM/URL", &TTagsData::URL},
            {"WM/YEAR", &TTagsData::Year},
            {"WM/TRACKNUMBER", &TTagsData::TrackNumber},
            {"COPYRIGHT", &TTagsData::Copyright},
        };
        for (const auto& [fieldName, field] : shortFields)
            if (key == fieldName) tags.*field = cutTagText(text);
        if (key == "DESCRIPTION") tags.Description = text;
        if (key == "WM/LYRICS") tags.Lyrics = text;
    } else if (type == kAsfTypeBool && !value.empty()) {
        const bool on = value[0] != 0;
        if (key == "ISVBR") tags.IsVBR = on;
        if (key == "IS_PROTECTED") tags.IsProtected = on;
    } else if (type == kAsfTypeDword && value.size() >= 4) {
        if (key == "BITRATE") tags.Bitrate = static_cast<int32_t>(le32(ubytes(value)));
        // Media players often store the track as a number.
        if (key == "WM/TRACKNUMBER") tags.TrackNumber = std::to_string(le32(ubytes(value)));
    } else if (type == kAsfTypeQword && value.size() >= 8) {
        const uint64_t v = le64(ubytes(value));
        if (key == "FILESIZE") tags.FileSize = static_cast<int64_t>(v);
        if (key == "DURATION") tags.Duration = static_cast<int32_t>(v / 10000000);
    }
}

}  // namespace

void ClearTagsData(TTagsData& tags) { tags = TTagsData{}; }

std::string cutTagText(const std::string& text) {
    size_t characters = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Count lead bytes only: the cut never splits a character.
        if ((static_cast<uint8_t>(text[i]) & 0xC0) == 0x80) continue;
        if (characters++ == kTagsShortLength) return text.substr(0, i);
    }
    return text;
}

bool LoadWMATags(const std::string& fileName, TTagsData& tags) {
    if (!fileExists(fileName)) return true;
    if (!WMLoadRuntime()) return false;
    ClearTagsData(tags);
    Editor e;
    createEditor(e);
    e.editor->Open(wideName(fileName));  // a file it cannot read simply has no attributes
    uint16_t count = 0;
    if (FAILED(e.info->GetAttributeCount(0, &count))) count = 0;
    for (uint16_t i = 0; i < count; ++i) readAttribute(*e.info, i, tags);
    return true;
}

bool SaveWMATags(const std::string& fileName, const TTagsData& tags) {
    if (!fileExists(fileName)) missingFile(fileName);
    if (!WMLoadRuntime()) return false;
    Editor e;
    createEditor(e);
    if (FAILED(e.editor->Open(wideName(fileName)))) return false;
    const std::pair<const char*, const std::string*> fields[] = {
        {"WM/EncodedBy", &tags.EncodedBy},
        {"WM/Genre", &tags.Genre},
        {"Author", &tags.Author},
        {"WM/Composer", &tags.Composer},
        {"Title", &tags.Title},
        {"WM/AlbumTitle", &tags.AlbumTitle},
        {"WM/Year", &tags.Year},
        {"WM/TrackNumber", &tags.TrackNumber},
        {"WM/URL", &tags.URL},
        {"Copyright", &tags.Copyright},
        {"Description", &tags.Description},
        {"WM/Lyrics", &tags.Lyrics},
    };
    for (const auto& [name, field] : fields) {
        std::vector<uint16_t> indices;
        e.info->GetAttributeIndices(0xFFFF, name, nullptr, &indices);
        const std::string value = utf8ToUtf16(*field, false);
        const auto length = static_cast<uint32_t>(value.size());
        if (!indices.empty()) {
            if (!field->empty())
                e.info->ModifyAttribute(0, indices.front(), kAsfTypeString, 0, value.data(),
                                        length);
            else
                e.info->DeleteAttribute(0, indices.front());
        } else if (!field->empty()) {
            uint16_t index = 0;
            e.info->AddAttribute(0, name, &index, kAsfTypeString, 0, value.data(), length);
        }
    }
    if (!tags.Pictures.empty()) {
        std::vector<uint16_t> indices;
        e.info->GetAttributeIndices(0xFFFF, "WM/Picture", nullptr, &indices);
        // Deleting from the back keeps the smaller indices valid.
        for (auto it = indices.rbegin(); it != indices.rend(); ++it)
            e.info->DeleteAttribute(0, *it);
        for (const auto& picture : tags.Pictures) {
            const std::string value = buildASFPicture(picture);
            uint16_t index = 0;
            e.info->AddAttribute(0, "WM/Picture", &index, kAsfTypeBinary, 0, value.data(),
                                 static_cast<uint32_t>(value.size()));
        }
    }
    return !FAILED(e.editor->Flush());
}

bool SaveWMAOutputTags(const std::string& fileName, const TagFrame& tags, uint32_t) {
    // The output's own attributes are read first so that the others survive.
    TTagsData data;
    LoadWMATags(fileName, data);
    data.Genre = cutTagText(tags.Genre);
    data.Author = cutTagText(tags.Artist);
    data.Title = cutTagText(tags.Title);
    data.AlbumTitle = cutTagText(tags.Album);
    data.Year = cutTagText(tags.Year);
    data.TrackNumber = cutTagText(tags.Track);
    data.Pictures = tags.Pictures;
    return SaveWMATags(fileName, data);
}

}  // namespace sonomorph
