/*
 * Checks that the creator accepts a file by its leading bytes, the four magic ones and then
 * version 3 and 0, and turns down shorter or empty files without throwing.
 */
#include "rpm/RpmSignerCreator.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FileHelper.h"
#include "TestFiles.h"

TEST(RpmSignerCreator, RecognisesVersionThreeZeroLeadsOnly) {
    struct Case { std::vector<std::uint8_t> start; bool isPackage; };
    const Case cases[] = {
        {{0xED, 0xAB, 0xEE, 0xDB, 0x03, 0x00}, true},
        {{0xED, 0xAB, 0xEE, 0xDB, 0x04, 0x00}, false},
        {{0xED, 0xAB, 0xEE, 0xDB, 0x03, 0x01}, false},
        {{0xED, 0xAB, 0xEE, 0xDC, 0x03, 0x00}, false},
        {{0xED, 0xAB}, false},
        {{}, false},
    };
    RpmSignerCreator creator;
    int n = 0;
    for (const Case& c : cases) {
        const std::string path = WriteTemporary("lead-" + std::to_string(n++), c.start);
        FileHelper file(path);
        EXPECT_EQ(creator.IsMe(&file), c.isPackage) << path;
    }
    // A folder has no bytes to read, yet it must get a plain false, not an exception.
    FileHelper folder(TestFolder());
    EXPECT_FALSE(creator.IsMe(&folder));
    EXPECT_NE(creator.GetSigner(0), nullptr);
}
