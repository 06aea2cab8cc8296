/*
 * Reads a .cda record: the first 44 bytes must carry the RIFF and CDDAfmt tags, and then track,
 * start and length are read little-endian.
 */
#include "formats/cda/cda_info.h"

#include "tags/bytes.h"
#include "tags/tag_file.h"

namespace sonomorph {

void TCDAtrack::clear() {
    valid = false;
    track = 0;
    start = 0;
    length = 0;
    position = 0;
}

bool TCDAtrack::readFromFile(const std::string& fileName) {
    clear();
    TagFileReader file(fileName);
    std::string record;
    if (!file.isOpen() || !file.readExact(0, 44, record)) return false;
    if (record.compare(0, 4, "RIFF") != 0 || record.compare(8, 8, "CDDAfmt ") != 0) return false;
    const uint8_t* r = ubytes(record);
    track = le16(r + 22);
    start = le32(r + 28);
    length = le32(r + 32);
    // For example, a start of 7500 sectors gives 100 seconds.
    position = static_cast<double>(start) / kSectorsPerSecond;
    valid = true;
    return true;
}

}  // namespace sonomorph
