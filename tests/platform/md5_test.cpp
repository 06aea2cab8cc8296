// Our MD5 against md5sum, over lengths around the 64-byte block and its 56-byte padding
// limit, fed whole and in uneven pieces.
#include "platform/md5.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/testsupport.h"

namespace sonomorph {
namespace {

std::string hex(const std::array<uint8_t, 16>& digest) {
    std::string out;
    for (const uint8_t b : digest) {
        char two[3];
        std::snprintf(two, sizeof two, "%02x", b);
        out += two;
    }
    return out;
}

TEST(Md5, AgreesWithMd5sumWholeAndInPieces) {
    test::TempDir dir;
    std::mt19937 random(7);
    for (const size_t length : {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 1000, 100003}) {
        SCOPED_TRACE(length);
        std::vector<uint8_t> data(length);
        for (auto& b : data) b = static_cast<uint8_t>(random());
        const std::string path = dir.file("data" + std::to_string(length));
        test::writeFile(path, data);
        const auto r = test::run({"md5sum", path});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string expected = r.out.substr(0, 32);

        Md5 whole;
        whole.update(data.data(), data.size());
        EXPECT_EQ(hex(whole.finish()), expected);

        Md5 pieces;
        for (size_t at = 0, step = 1; at < data.size(); at += step, step = step * 3 % 97 + 1)
            pieces.update(data.data() + at, std::min(step, data.size() - at));
        EXPECT_EQ(hex(pieces.finish()), expected);

        // A reset object starts over.
        pieces.reset();
        pieces.update(data.data(), data.size());
        EXPECT_EQ(hex(pieces.finish()), expected);
    }
}

}  // namespace
}  // namespace sonomorph
