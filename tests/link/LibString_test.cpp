// The four text helpers of the link's library and FolderCreate.

#include "link/okarn/lib/LibFile.h"
#include "link/okarn/lib/LibString.h"

#include "support/test_root.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

TEST(LibString, CopyChunkStopsAtTheFirstBreak) {
    struct Case {
        const char* src;
        int size;
        const char* want;
    } cases[] = {
        {"abc def", 10, "abc"}, {"abc def", 3, "ab"},  {"abc\bdef", 10, "abc"}, {"a\fb", 10, "a"},
        {"xyz\r\n", 10, "xyz"}, {"", 10, ""},          {"abc", 1, ""},          {"abcdef", 4, "abc"},
    };
    for (const Case& c : cases) {
        char dst[16];
        memset(dst, 'Z', sizeof dst);
        StringCopyChunk(c.src, dst, c.size);
        EXPECT_STREQ(dst, c.want) << c.src << " in " << c.size;
        EXPECT_EQ(dst[c.size], 'Z') << "wrote past " << c.size;
    }
}

TEST(LibString, Trims) {
    char a[] = "  x \r\n";
    StringTrim(a);
    EXPECT_STREQ(a, "x");
    char blanks[] = " \t\r\n ";
    EXPECT_EQ(StringTrimLeft(blanks), 0);
    EXPECT_STREQ(blanks, "");
    char right[] = "ab \t";
    EXPECT_EQ(StringTrimRight(right), 2);
    char left[] = "\t ab";
    EXPECT_EQ(StringTrimLeft(left), 2);
    EXPECT_STREQ(left, "ab");
}

TEST(LibString, HexFieldOfATextStaysInsideIt) {
    EXPECT_EQ(AXTOI_POS("xx1Fyy", 2, 2), 31);
    EXPECT_EQ(AXTOI_POS("ff", 0, 2), 255);
    EXPECT_EQ(AXTOI_POS("1F", 1, 10), 15);   // the field ends with the text
    EXPECT_EQ(AXTOI_POS("1F", 5, 2), 0);     // starts beyond it
    EXPECT_EQ(AXTOI_POS("1F", 0, 20), 0);    // longer than a field may be
    EXPECT_EQ(AXTOI_POS("1F", 0, 0), 0);
}

TEST(LibFile, FolderCreateUnderTheRoot) {
    TestRoot root;
    EXPECT_EQ(FolderCreate("/mnt/sdcard/NEW"), 1);
    EXPECT_TRUE(root.exists("/mnt/sdcard/NEW"));
    EXPECT_EQ(FolderCreate("/mnt/sdcard/NEW"), 0);
    EXPECT_EQ(FolderCreate("/mnt/sdcard/../../escape"), 0);
}
