// The operating state: operation and mode in one word, the stable operation, and updates
// of the two halves from different threads.

#include "framework/settings/Environment.h"

#include "framework/settings/SysParam.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

// The state is held in static members, so a value left by one test would show in the next. The
// status word and the remembered operation are both zeroed, because clearing the word alone would
// leave the old stable operation behind.
class EnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        Environment::m_SysStatus = 0;
        Environment::m_SysOper = 0;
    }
};

TEST_F(EnvironmentTest, RequestsAndThePlayerKeepTheStableOperation) {
    struct Step {
        bool mode;   // SetMode instead of SetOper
        int value;
    };
    // The low byte of the status is the operation and the bits above it the mode: 0x1202 is mode
    // 0x1200 with operation 2. Operations 0x12 and 0x13 are requests, so they count as changing
    // while the stable operation stays what it was: after 1 and then 0x12, drive still answers 1.
    // Setting 4 or 0 does not replace the stable operation either, which is why menu holds after
    // 3, 4 and drive after 1, 0.
    struct Case {
        const char* what;
        std::vector<Step> steps;
        int status, oper, mode;
        bool operChanging, modeChanging;
        int drive, park, menu, toEvt;
    };
    const Case cases[] = {
        {"park requested while driving", {{false, 1}, {false, 0x12}}, 0x12, 0x12, 0, true, false, 1, 0, 0, 0},
        {"player entered from the menu", {{false, 3}, {false, 4}}, 4, 4, 0, false, false, 0, 0, 1, 0},
        {"event requested while parked", {{false, 2}, {true, 0x1200}}, 0x1202, 2, 0x1200, false, true, 0, 1, 0, 1},
        {"mode cleared keeps the operation", {{false, 2}, {true, 0x300}, {true, 0}}, 2, 2, 0, false, false, 0, 1, 0, 0},
        {"operation change keeps the mode", {{true, 0x100}, {false, 1}, {false, 0x13}}, 0x113, 0x13, 0x100, true, false,
         1, 0, 0, 0},
        {"none after drive", {{false, 1}, {false, 0}}, 0, 0, 0, false, false, 1, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // gtest runs SetUp once for the whole test, so it is called again here to start each case
        // from zero.
        SetUp();
        for (const Step& s : c.steps) s.mode ? Environment::SetMode(s.value) : Environment::SetOper(s.value);
        EXPECT_EQ(c.status, Environment::GetStatus());
        EXPECT_EQ(c.oper, Environment::GetOper());
        EXPECT_EQ(c.mode, Environment::GetMode());
        EXPECT_EQ(c.operChanging, Environment::isOperChanging());
        EXPECT_EQ(c.modeChanging, Environment::isModeChanging());
        EXPECT_EQ(c.drive, isOperDrive());
        EXPECT_EQ(c.park, isOperParking());
        EXPECT_EQ(c.menu, isOperMenu());
        EXPECT_EQ(c.toEvt, isModeTOEVT());
    }
}

TEST_F(EnvironmentTest, TimeLapseFollowsTheNandSetting) {
    // The setting is changed through the shared pointer and the answer follows at the next call,
    // with no reload between.
    getNandConfig()->parkTimelapse = 1;
    EXPECT_EQ(1, isOperTimelapse());
    getNandConfig()->parkTimelapse = 0;
    EXPECT_EQ(0, isOperTimelapse());
}

// One thread owns the operation, the other the mode; neither may ever see its own half
// undone by the other's update.
TEST_F(EnvironmentTest, OperationAndModeUpdatesFromTwoThreadsAreNeverLost) {
    constexpr int kRounds = 200000;
    std::atomic<int> lostOper{0}, lostMode{0};
    std::thread oper([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Runs through 1, 2, 3, so two rounds in a row never store the same value and a lost
            // store shows in the read back.
            int v = 1 + i % 3;
            Environment::SetOper(v);
            // No other thread writes the operation here, so a different value means the mode
            // thread wrote back an old copy of the whole word.
            if (Environment::GetOper() != v) ++lostOper;
        }
    });
    std::thread mode([&] {
        for (int i = 0; i < kRounds; ++i) {
            // Modes 0x100 to 0x500 keep clear of the low byte that the other thread owns.
            int v = 0x100 * (1 + i % 5);
            Environment::SetMode(v);
            if (Environment::GetMode() != v) ++lostMode;
        }
    });
    oper.join();
    mode.join();
    EXPECT_EQ(0, lostOper.load());
    EXPECT_EQ(0, lostMode.load());
    // The last round has i = 199999, which leaves 4 by 5 and 1 by 3, so the word must end as 0x500
    // | 2 = 0x502.
    EXPECT_EQ(0x100 * (1 + (kRounds - 1) % 5) | (1 + (kRounds - 1) % 3), Environment::GetStatus());
}

TEST(EnvironmentFlags, StartValuesAndSharedPaths) {
    // These start values can be seen only as long as nothing run earlier in the same process has
    // changed the flags.
    EXPECT_EQ(2, Environment::m_restartEncorderMode.load());
    EXPECT_TRUE(Environment::m_FlagStart.load());
    EXPECT_FALSE(Environment::m_FlagFormat.load());
    EXPECT_TRUE(Environment::g_NowFileFullPath.IsEmpty());
    Environment::g_NowFileFullPath = "/mnt/sdcard/Drive/20240305-140709_DRV_D2R.mp4";
    String copy = Environment::g_NowFileFullPath.Get();
    EXPECT_EQ(0, copy.Compare("/mnt/sdcard/Drive/20240305-140709_DRV_D2R.mp4"));
    // The path is shared by the whole process, so it is emptied again before the test ends.
    Environment::g_NowFileFullPath.Empty();
    EXPECT_TRUE(Environment::g_NowFileFullPath.IsEmpty());
    Environment* e = Environment::get();
    EXPECT_EQ(e, Environment::get());
    EXPECT_TRUE(Environment::m_flag.load());
}
