#include "formats/cda/cda_info.h"

#include "tags/bytes.h"
#include "tags/tag_file.h"

namespace sonomorph {

void TCDAtrack::Clear() {
    Valid = false;
    Track = 0;
    Start = 0;
    Length = 0;
    Position = 0;
}

bool TCDAtrack::ReadFromFile(const std::string& fileName) {
    Clear();
    TagFileReader file(fileName);
    std::string record;
    if (!file.isOpen() || !file.readExact(0, 44, record)) return false;
    if (record.compare(0, 4, "RIFF") != 0 || record.compare(8, 8, "CDDAfmt ") != 0) return false;
    const uint8_t* r = ubytes(record);
    Track = le16(r + 22);
    Start = le32(r + 28);
    Length = le32(r + 32);
    Position = static_cast<double>(Start) / kSectorsPerSecond;
    Valid = true;
    return true;
}

}  // namespace sonomorph
