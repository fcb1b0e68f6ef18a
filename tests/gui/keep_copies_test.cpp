// The keep folder's rules and the desktop's pending keep copies, over files on the card
// stand-in: what a delayed copy deletes and writes, byte for byte, and what it refuses.

#include "gui/KeepCopies.h"
#include "gui_fixture.h"

#include <algorithm>

namespace {
using namespace gui_test;

const char* const kEvent = "20240105-101010_EVT_D2_0001.mp4";
const char* const kEventCopy = "20240105-101010_KEP_D2_0001.mp4";

// Makes a pattern in which neighbouring 256-byte blocks differ, because i >> 8 adds one per block.
// With seed 3, byte 0 is 21, byte 1 is 152 and byte 256 is 22, so a shifted or swapped block shows
// up. The pattern repeats after 65536 bytes.
std::string Bytes(int seed, size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed * 7 + (i >> 8)) & 0xFF);
    return s;
}

class KeepCopiesTest : public GuiTest {
protected:
    // The pending list is reached through static calls and outlives a single test, so each test
    // starts by emptying it.
    void SetUp() override {
        GuiTest::SetUp();
        board_mkdir("/mnt/sdcard/Keep", 0755);
        CKeepCopies::Clear();
    }
    // Running copies are waited for before the list is emptied and the base fixture is taken down,
    // since a copy still works on the card folder.
    void TearDown() override {
        EXPECT_TRUE(CKeepCopies::WaitIdle(10000));
        CKeepCopies::Clear();
        GuiTest::TearDown();
    }
    void Keep(const std::string& name, const std::string& content = "k") {
        m_Root->write(("/mnt/sdcard/Keep/" + name).c_str(), content);
    }
    // Sorted, so that comparisons don't depend on the order in which the folder is listed.
    std::vector<std::string> KeepNames() {
        std::vector<std::string> names = directoryList(kKeepFolder);
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(KeepCopiesTest, DelayedCopyTakesOneOutAndPutsOneInByteForByte) {
    struct Case {
        const char* what;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    // The expected lists may stand in any order, as they are sorted before the comparison. In the
    // second case 20221231-235959 goes although it is written second in the table: the name
    // decides, not the order of creation.
    const Case cases[] = {
        {"an empty folder deletes nothing and then holds the copy", {}, {kEventCopy}},
        {"three keep files stay three: the name-wise first goes",
         {"20230101-000000_KEP_D1.mp4", "20221231-235959_KEP_D1.mp4", "20230601-120000_KEP_D2.mp4"},
         {"20230101-000000_KEP_D1.mp4", "20230601-120000_KEP_D2.mp4", kEventCopy}},
    };
    const std::string content = Bytes(3, 300000);
    m_Root->write((std::string("/mnt/sdcard/Event/") + kEvent).c_str(), content);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one folder, so the copy made by the case before has to go first.
        for (const std::string& name : KeepNames()) board_unlink(("/mnt/sdcard/Keep/" + name).c_str());
        for (const std::string& name : c.before) Keep(name);
        CKeepCopies::Queue(std::string("/mnt/sdcard/Event/") + kEvent, kEvent);
        // The delayed step is called directly, so this test has no 61 s to wait; WaitIdle then
        // covers the copying itself.
        CKeepCopies::laterCall_DualSave_DeskTop(0);
        ASSERT_TRUE(CKeepCopies::WaitIdle(10000));
        std::vector<std::string> want = c.after;
        std::sort(want.begin(), want.end());
        EXPECT_EQ(KeepNames(), want);
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing 300000 bytes.
        EXPECT_TRUE(m_Root->read((std::string("/mnt/sdcard/Keep/") + kEventCopy).c_str()) == content) << "equal bytes";
        EXPECT_TRUE(CKeepCopies::Pending().empty());
    }
}

TEST_F(KeepCopiesTest, NothingIsDeletedWithoutACopyToTakeItsPlace) {
    // Listed in sorted order, so it can be compared with KeepNames() as it stands. The folder is
    // not refilled between cases, so each refusal must leave it whole for the next one.
    const std::vector<std::string> three = {"20230101-000000_KEP_D1.mp4", "20230102-000000_KEP_D1.mp4",
                                            "20230103-000000_KEP_D1.mp4"};
    for (const std::string& name : three) Keep(name);
    struct Case {
        const char* what;
        const char* path;   // queued, or null for nothing pending
        const char* name;
    };
    const Case cases[] = {
        {"nothing pending", nullptr, nullptr},
        {"a name too short for the folder tag", "/mnt/sdcard/Event/short_EVT.mp4", "short_EVT.mp4"},
        {"a file of the keep folder itself", "/mnt/sdcard/Keep/20230101-000000_KEP_D1.mp4",
         "20230101-000000_KEP_D1.mp4"},
    };
    // The source exists, so the refusal comes from its name and not from a missing file.
    m_Root->write("/mnt/sdcard/Event/short_EVT.mp4", "s");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.path) CKeepCopies::Queue(c.path, c.name);
        CKeepCopies::laterCall_DualSave_DeskTop(0);
        ASSERT_TRUE(CKeepCopies::WaitIdle(10000));
        EXPECT_EQ(KeepNames(), three);
        // In the last case the queued file is also the name-wise first, the one a normal copy
        // would delete. The content check shows it was neither removed nor rewritten.
        EXPECT_EQ(m_Root->read("/mnt/sdcard/Keep/20230101-000000_KEP_D1.mp4"), "k") << "untouched";
        EXPECT_TRUE(CKeepCopies::Pending().empty()) << "the entry is used up in any case";
    }
}

TEST_F(KeepCopiesTest, DualSaveQueuesTheFileNowWrittenOnlyForASecondHighCollision) {
    Environment::g_NowFileFullPath = (std::string("/mnt/sdcard/Event/") + kEvent).c_str();
    Environment::g_NowFileName = kEvent;
    struct Case {
        bool highColli;
        bool second;
        size_t pending;
        bool secondAfter;
    };
    // The rows show that a first collision still being handled holds back the queueing, that
    // nothing happens without the second flag, and that queueing clears that flag.
    const Case cases[] = {
        {true, true, 0, true},     // the LED update takes this collision; the flag stays for it
        {false, false, 0, false},
        {false, true, 1, false},   // queued once, the flag used up
    };
    for (const Case& c : cases) {
        CKeepCopies::Clear();
        Environment::m_FlagHighColli = c.highColli;
        Environment::g_FlagHighSecondColli = c.second;
        CKeepCopies::OnDualSave();
        EXPECT_EQ(CKeepCopies::Pending().size(), c.pending);
        EXPECT_EQ(Environment::g_FlagHighSecondColli.load(), c.secondAfter);
    }
    // Both flags are globals and would carry over into later tests. The entry queued by the last
    // row is dropped as well.
    Environment::m_FlagHighColli = false;
    Environment::g_FlagHighSecondColli = false;
    CKeepCopies::Clear();
}

TEST(KeepCopyName, TagBecomesKepAndShortNamesGetNone) {
    struct Case {
        const char* name;
        bool ok;
        const char* copy;
    };
    // The tag is characters 16 to 18, right after the date, the time and the underscore, so a name
    // needs at least 19 characters. The one ending in DRV has exactly 19 and passes; the one
    // ending in DR has 18 and gets no copy name.
    const Case cases[] = {
        {"20240105-101010_EVT_D2_0001.mp4", true, "20240105-101010_KEP_D2_0001.mp4"},
        {"20240105-101010_DRV", true, "20240105-101010_KEP"},
        {"20240105-101010_DR", false, ""},
        {"", false, ""},
    };
    for (const Case& c : cases) {
        std::string copy;
        EXPECT_EQ(keepCopyName(c.name, &copy), c.ok) << c.name;
        // The output string is looked at only on success; a refusal promises nothing about it.
        if (c.ok) EXPECT_EQ(copy, c.copy);
    }
    EXPECT_TRUE(isInKeepFolder("/mnt/sdcard/Keep/x.mp4"));
    // A doubled slash still counts as the keep folder, while Keeper must not, so comparing the
    // bare prefix without its separator would be wrong.
    EXPECT_TRUE(isInKeepFolder("/mnt/sdcard/Keep//x.mp4"));
    EXPECT_FALSE(isInKeepFolder("/mnt/sdcard/Keeper/x.mp4"));
    EXPECT_FALSE(isInKeepFolder("/mnt/sdcard/Event/x.mp4"));
}

}  // namespace
