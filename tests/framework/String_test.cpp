/*
 * Runs the String class through its public calls and compares the text or number that comes back
 * with the framework's expected result. Editing, formatting and operators sit in a table of small
 * lambdas, while searching, ordering, tokenizing, buffer access and streams are checked directly.
 * Null arguments and empty patterns count as normal input with a fixed result. The last test
 * covers the input that ends the process instead.
 */
#include "framework/base/String.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

TEST(String, OperationsGiveTheFrameworkResults) {
    // Results pass through c_str(), so bytes after a terminator don't show unless a row adds
    // GetLength(). The append row does: the text "abcdef" followed by its length 6 gives
    // "abcdef6".
    struct Case { const char* what; std::function<std::string()> run; std::string want; };
    // Replace goes on behind the text it put in, so "ab-ab" with "ab" to "abab" ends as
    // "abab-abab" and can't loop. In the terminator row the five counted bytes keep length 5 while
    // the copy has length 2, which gives "52". Formatting from the string's own text needs the
    // format read in full before the buffer is overwritten.
    const Case cases[] = {
        {"trim blanks and tabs", [] { String s(" \t a b \t"); return std::string(s.Trim(" \t").c_str()); }, "a b"},
        {"trim all blanks", [] { String s("    "); return std::string(s.Trim(" ").c_str()); }, ""},
        {"trim null chars", [] { String s(" x "); return std::string(s.Trim(nullptr).c_str()); }, " x "},
        {"trim left only", [] { String s("xxaxx"); return std::string(s.TrimLeft("x").c_str()); }, "axx"},
        {"trim right only", [] { String s("xxaxx"); return std::string(s.TrimRight("x").c_str()); }, "xxa"},
        {"replace without rescan", [] { String s("ab-ab"); return std::string(s.Replace("ab", "abab").c_str()); }, "abab-abab"},
        {"replace to shorter", [] { String s("aaaa"); return std::string(s.Replace("aa", "b").c_str()); }, "bb"},
        {"replace empty pattern", [] { String s("abc"); return std::string(s.Replace("", "x").c_str()); }, "abc"},
        {"replace null", [] { String s("abc"); return std::string(s.Replace("b", nullptr).c_str()); }, "abc"},
        {"replace char", [] { String s("a/b/c"); return std::string(s.Replace('/', '_').c_str()); }, "a_b_c"},
        {"format over long text", [] { String s(2000, 'z'); return std::string(s.Format("%d", 7).c_str()); }, "7"},
        {"format past its buffer", [] { String s; std::string big(3000, 'y'); return std::string(s.Format("%s!", big.c_str()).c_str()); }, std::string(3000, 'y') + "!"},
        {"format from own text", [] { String s("%d-%d"); return std::string(s.Format(s.c_str(), 1, 2).c_str()); }, "1-2"},
        {"lower", [] { String s("AbC-Z\xC4"); return std::string(s.ToLower().c_str()); }, "abc-z\xC4"},
        {"upper", [] { String s("aBc-z"); return std::string(s.ToUpper().c_str()); }, "ABC-Z"},
        {"mid count", [] { return std::string(String("abcdef").Mid(2, 3).c_str()); }, "cde"},
        {"mid rest", [] { return std::string(String("abcdef").Mid(4).c_str()); }, "ef"},
        {"mid end", [] { return std::string(String("abc").Mid(3).c_str()); }, ""},
        {"append", [] { String s("ab"); s += "cd"; s += String("ef"); return std::string(s.c_str()) + std::to_string(s.GetLength()); }, "abcdef6"},
        {"append null and zero byte", [] { String s("ab"); s += static_cast<const char*>(nullptr); s += '\0'; s += 'c'; return std::string(s.c_str()); }, "abc"},
        {"plus forms", [] { return std::string((String("a") + "b" + 'c' + String("d")).c_str()) + std::string(("x" + String("y")).c_str()) + std::string(('z' + String("w")).c_str()); }, "abcdxyzw"},
        {"plus null", [] { return std::string((String("a") + static_cast<const char*>(nullptr) + '\0').c_str()); }, "a"},
        {"assign char", [] { String s("long"); s = 'k'; return std::string(s.c_str()); }, "k"},
        {"assign zero char", [] { String s("long"); s = '\0'; return std::string(s.c_str()) + std::to_string(s.GetLength()); }, "0"},
        {"assign null", [] { String s("long"); s = static_cast<const char*>(nullptr); return std::to_string(s.IsEmpty()); }, "1"},
        {"copy stops at terminator", [] { String s(std::string("ab\0cd", 5), 0, 5); String t(s); return std::to_string(s.GetLength()) + std::to_string(t.GetLength()); }, "52"},
        {"self assign", [] { String s("same"); String& r = s; s = r; return std::string(s.c_str()); }, "same"},
        {"set at", [] { String s("abc"); s.SetAt(1, 'X'); s[2] = 'Y'; return std::string(s.c_str()) + s.GetAt(0); }, "aXYa"},
        {"empty", [] { String s("abc"); s.Empty(); return std::to_string(s.IsEmpty()); }, "1"},
        {"null c string", [] { return std::to_string(String(static_cast<const char*>(nullptr)).IsEmpty()); }, "1"},
        {"counted", [] { return std::string(String("abcdef", 3).c_str()); }, "abc"},
        {"repeated", [] { return std::string(String(3u, 'r').c_str()); }, "rrr"},
    };
    // All rows share this check, so the row's name in the message is what tells which one failed.
    for (const Case& c : cases) EXPECT_EQ(c.run(), c.want) << c.what;
}

TEST(String, FindAndCompare) {
    String s("one two one");
    EXPECT_EQ(s.Find("one", 0), 0);
    // Starting at 1 skips the match at 0. The result 8 still counts from the start of the text,
    // not from the start index.
    EXPECT_EQ(s.Find("one", 1), 8);
    EXPECT_EQ(s.Find("three", 0), -1);
    EXPECT_EQ(s.Find('t', 5), -1);
    EXPECT_EQ(s.Find('w', 0), 5);
    // The text has 11 characters, so 11 is its end: valid as a start index, with nothing left to
    // find.
    EXPECT_EQ(s.Find("one", 11), -1);
    EXPECT_EQ(String("abc").Compare("abc"), 0);
    // Only the sign of an ordering result is relied on, not its size.
    EXPECT_LT(String("abc").Compare(String("abd")), 0);
    EXPECT_EQ(String("AbC").CompareNoCase("aBc"), 0);
    EXPECT_GT(String("b").CompareNoCase(String("A")), 0);
}

TEST(String, RelationsFollowStrcmpWithNullBelowEverything) {
    const char* null = nullptr;
    String abd("abd"), empty("");
    // The C string must stay the left operand: "abc" is below "abd", and swapped operands would
    // reverse this result and the next.
    EXPECT_FALSE("abc" > abd);
    EXPECT_TRUE("abc" < abd);
    EXPECT_TRUE(abd != null);
    EXPECT_FALSE(abd == null);
    EXPECT_TRUE(abd > null);
    // Null and empty differ in a comparison, although a String built from null is itself empty.
    EXPECT_TRUE(empty > null);
    EXPECT_TRUE(null < abd);
    EXPECT_FALSE(null == abd);
    EXPECT_TRUE(abd == "abd");
    EXPECT_TRUE(abd >= "abd");
    EXPECT_TRUE(abd <= String("abd"));
    EXPECT_TRUE(String("b") > String("abd"));
}

TEST(String, TokenizeSkipsEmptyTokens) {
    // The delimiters are a set of single characters, so blank and tab each split "x y\tz". Null
    // delimiters return the whole text as one token.
    struct Case { const char* text; const char* delims; std::vector<std::string> want; };
    const Case cases[] = {
        {",,a,,b,", ",", {"a", "b"}},
        {"x y\tz", " \t", {"x", "y", "z"}},
        {",,,", ",", {}},
        {"whole, text", nullptr, {"whole, text"}},
        {"", ",", {}},
    };
    for (const Case& c : cases) {
        std::vector<String> got = String(c.text).Tokenize(c.delims);
        std::vector<std::string> plain(got.begin(), got.end());
        EXPECT_EQ(plain, c.want) << c.text;
    }
}

TEST(String, GetBufferGrowsOnlyWhenAskedForMore) {
    String s("abc");
    // A negative size asks for the buffer as it is, so the length stays 3.
    EXPECT_STREQ(s.GetBuffer(-1), "abc");
    EXPECT_EQ(s.GetLength(), 3);
    char* p = s.GetBuffer(8);
    // From here the length is the requested 8, although the text up to the terminator is still
    // three characters.
    EXPECT_EQ(s.GetLength(), 8);
    // The added bytes are zero, which is why writing only index 3 below gives a terminated "abcd".
    EXPECT_EQ(p[5], '\0');
    p[3] = 'd';
    EXPECT_STREQ(s.c_str(), "abcd");
    String other(s);
    EXPECT_NE(other.GetBuffer(-1), s.GetBuffer(-1)) << "the buffer is never shared";
}

TEST(String, StreamsReadWordsAndWriteText) {
    std::istringstream in("first second");
    String a, b;
    in >> a >> b;
    EXPECT_EQ(a, "first");
    EXPECT_EQ(b, "second");
    std::ostringstream out;
    out << a << '|' << b;
    EXPECT_EQ(out.str(), "first|second");
}

TEST(StringDeathTest, IndexOutsideTheTextStopsTheProgram) {
    // Valid indexes are 0 to 2; 3 is already the terminator's place.
    EXPECT_DEATH(String("abc").GetAt(3), "vexmora/base/String:[0-9]+: assertion failed");
    // Two characters from index 2 would end at 4, past the length 3. Mid(3) without a count is
    // allowed and gives an empty text.
    EXPECT_DEATH(String("abc").Mid(2, 2), "vexmora/base/String");
    EXPECT_DEATH(String("abc").Find(static_cast<const char*>(nullptr), 0), "vexmora/base/String");
}
