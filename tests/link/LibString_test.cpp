// The text helpers of the link's library.

#include "link/okarn/lib/LibString.h"

#include <cstring>
#include <gtest/gtest.h>
#include <string>

TEST(LibString, CopyChunkStopsAtTheFirstBreak) {
    struct Case {
        const char* src;
        // The size includes the terminator, so 3 leaves room for "ab" and 1 leaves room for the
        // empty text only. Space, backspace, form feed and carriage return each end a chunk.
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
        // The first byte past the stated size must still be Z. The array is larger than any size
        // in the table, so this read stays inside it.
        EXPECT_EQ(dst[c.size], 'Z') << "wrote past " << c.size;
    }
}

TEST(LibString, Trims) {
    // Trimming works in place, so it needs a writable array and not a string literal.
    char a[] = "  x \r\n";
    StringTrim(a);
    EXPECT_STREQ(a, "x");
    char blanks[] = " \t\r\n ";
    // The result is the length that remains. A text made only of blanks shrinks to nothing and
    // gives 0.
    EXPECT_EQ(StringTrimLeft(blanks), 0);
    EXPECT_STREQ(blanks, "");
    char right[] = "ab \t";
    EXPECT_EQ(StringTrimRight(right), 2);
    char left[] = "\t ab";
    // The text is moved to the front of the array, so the caller's pointer stays valid.
    EXPECT_EQ(StringTrimLeft(left), 2);
    EXPECT_STREQ(left, "ab");
}

TEST(LibString, HexFieldOfATextStaysInsideIt) {
    // The arguments are the text, a start and a length. From position 2 the two digits 1F give 1 *
    // 16 + 15 = 31.
    EXPECT_EQ(AXTOI_POS("xx1Fyy", 2, 2), 31);
    EXPECT_EQ(AXTOI_POS("ff", 0, 2), 255);
    // Ten characters are asked for from position 1, but only F is left, which gives 15.
    EXPECT_EQ(AXTOI_POS("1F", 1, 10), 15);   // the field ends with the text
    EXPECT_EQ(AXTOI_POS("1F", 5, 2), 0);     // starts beyond it
    EXPECT_EQ(AXTOI_POS("1F", 0, 20), 0);    // longer than a field may be
    EXPECT_EQ(AXTOI_POS("1F", 0, 0), 0);
}

TEST(LibString, NumberFieldsReadAtMostNineteenCharacters) {
    // Three characters from position 2 are "123". The next call takes five, "123cd", and gets the
    // same number because it stops at c.
    EXPECT_EQ(ATOI_POS("ab123cd", 2, 3), 123);
    EXPECT_EQ(StringConvert("ab123cd", 2, 5), 123);   // reading stops at the first non-digit
    EXPECT_EQ(ATOI_POS("-42", 0, 3), -42);
    // A length of 19 is accepted although the text has one character; 20 is refused with 0.
    EXPECT_EQ(ATOI_POS("7", 0, 19), 7);
    EXPECT_EQ(ATOI_POS("7", 0, 20), 0);
    EXPECT_EQ(ATOI_POS("7", 3, 1), 0);
    // Null gives 0 like the other refusals, so a caller cannot tell a refused field from a real
    // zero.
    EXPECT_EQ(ATOI_POS(nullptr, 0, 1), 0);
}

TEST(LibString, SplitFindsFieldsAndRefusesWhatDoesNotFit) {
    struct Case {
        const char* src;
        int src_length;
        int dst_size;
        int index;
        // The result is the field's length, 0 for an empty or absent field, and -1 for one that
        // does not fit. "abc" needs 4 bytes with its terminator, so a size of 3 fails and 4 works.
        int want_rc;
        const char* want;
    } cases[] = {
        {"a,,b", 4, 8, 0, 1, "a"},   {"a,,b", 4, 8, 1, 0, ""},        {"a,,b", 4, 8, 2, 1, "b"},
        {"a,,b", 4, 8, 3, 0, ""},    {"a,,b", 3, 8, 2, 0, ""},        // the third field lies beyond the length
        {"abc,d", 5, 3, 0, -1, ""},  {"abc,d", 5, 4, 0, 3, "abc"},    {"ab", 100, 8, 0, 2, "ab"},
        {",", 1, 8, 1, 0, ""},       {"x", 1, 8, -1, 0, ""},
    };
    for (const Case& c : cases) {
        char dst[16];
        memset(dst, 'Z', sizeof dst);
        EXPECT_EQ(StringSplit(c.src, c.src_length, dst, c.dst_size, ',', c.index), c.want_rc)
            << c.src << " field " << c.index;
        // The destination must hold an empty text after a refusal too, so callers can use it
        // without checking the result.
        EXPECT_STREQ(dst, c.want) << c.src << " field " << c.index;
        EXPECT_EQ(dst[c.dst_size], 'Z') << "wrote past " << c.dst_size;
    }
}

TEST(LibString, CopyKeepsTheDestinationTerminated) {
    struct Case {
        const char* src;
        int src_len;
        int dst_size;
        // The count copied is the smallest of the source length, src_len and dst_size - 1. "hello"
        // into 5 bytes gives 4, and a negative src_len gives 0 with an empty text.
        int want_rc;
        const char* want;
    } cases[] = {
        {"hello", 5, 8, 5, "hello"}, {"hello", 5, 5, 4, "hell"}, {"hello", 3, 8, 3, "hel"},
        {"hi", 10, 8, 2, "hi"},      {"hello", 5, 1, 0, ""},     {"hello", -1, 8, 0, ""},
    };
    for (const Case& c : cases) {
        char dst[16];
        memset(dst, 'Z', sizeof dst);
        EXPECT_EQ(StringCopy(dst, c.dst_size, c.src, c.src_len), c.want_rc) << c.src << " into " << c.dst_size;
        EXPECT_STREQ(dst, c.want);
        EXPECT_EQ(dst[c.dst_size], 'Z');
    }
    char dst[4];
    // Without a source length, the size of 4 alone sets the limit: three characters and the
    // terminator.
    EXPECT_EQ(StringCopy(dst, sizeof dst, "abcdef"), 3);
    EXPECT_STREQ(dst, "abc");
}

TEST(LibString, RandomCodeStaysBelowItsSize) {
    // Sizes 0 and 1 have no room for a character beside a terminator, so nothing is written.
    for (int size : {0, 1}) {
        char buf[4] = {'Z', 'Z', 'Z', 'Z'};
        EXPECT_EQ(StringRandomCode(buf, size), 0);
        EXPECT_EQ(buf[0], 'Z');
    }
    // Length and characters are random, so one round would prove little.
    for (int round = 0; round < 50; ++round) {
        char buf[12];
        memset(buf, 'Z', sizeof buf);
        const int n = StringRandomCode(buf, 8);
        ASSERT_GE(n, 1);
        ASSERT_LE(n, 7);
        for (int i = 0; i < n; ++i) EXPECT_TRUE(isalnum(static_cast<unsigned char>(buf[i]))) << buf[i];
        // The caller has to terminate the text at the returned length. That length is at most 7
        // here, so the byte exists.
        EXPECT_EQ(buf[n], 'Z') << "no terminator is written";
    }
    char two[3] = {'Z', 'Z', 'Z'};
    EXPECT_EQ(StringRandomCode(two, 2), 1);
    EXPECT_EQ(two[1], 'Z');
}

TEST(LibString, DupAndAllocMakeTextsTheLibraryReleases) {
    // The returned texts belong to the caller and go back through StringFree, which also accepts
    // null.
    char* a = StringDup("abc");
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a, "abc");
    char* b = StringAlloc("%s-%d", "x", 42);
    ASSERT_NE(b, nullptr);
    EXPECT_STREQ(b, "x-42");
    EXPECT_EQ(StringDup(nullptr), nullptr);
    StringFree(a);
    StringFree(b);
    StringFree(nullptr);
}
