/*
 * Runs the storage share computation on simulated card sizes and checks its printout, the shares
 * and the file budgets. The run helper writes the size to the card's state file, stores the ratio
 * setting and returns the captured output, while shares and budgets stay in globals for the test
 * to read. Those shares overwrite the default table, so TearDown writes the starting values back.
 */
#include "framework/card/storage_percent.h"

#include "framework/card/storage_table.h"
#include "settings_fixture.h"

#include <cstdio>
#include <string>

namespace {
class StoragePercent : public SettingsTest {
protected:
    // Runs the computation on a card of the given size and share setting; its printout.
    std::string run(long long mib, int ratio) {
        root.write("/run/card", "size_mib=" + std::to_string(mib) + "\n");
        getNandConfig()->sdcardRatio = static_cast<uint8_t>(ratio);
        testing::internal::CaptureStdout();
        convert_storage_percent();
        // Pushes buffered text out while stdout is still redirected.
        fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }
    // One string makes two snapshots comparable in a single check; changes below three decimals do
    // not show.
    static std::string shares() {
        char text[128];
        const FS_STORAGE_PATH* t = vexmora_fs_storage_tbl;
        snprintf(text, sizeof text, "%.3f %.3f %.3f %.3f %.3f %.3f", t[0].storage_percent, t[1].storage_percent,
                 t[2].storage_percent, t[3].storage_percent, t[4].storage_percent, t[5].storage_percent);
        return text;
    }
    void TearDown() override {
        // The loop runs to vexmora_storage_path_num, so a table with more than six folders needs
        // more values here.
        const float defaults[] = {20, 20, 10, 20, 10, 10};
        for (int i = 0; i < vexmora_storage_path_num; ++i) vexmora_fs_storage_tbl[i].storage_percent = defaults[i];
        SettingsTest::TearDown();
    }
};
}  // namespace

TEST_F(StoragePercent, SharesFollowTheCardSizeAndTheSetting) {
    struct Case {
        long long mib;
        int ratio;
        const char* ratio_line;   // the printed summary
        int drive_budget;
        int keep_budget;
    };
    // The number after the slash is the sum of the six shares. Some shares stand for a fixed size:
    // 3.364 percent of 30436 MiB and 3.125 percent of 32768 MiB are both about 1024 MiB.
    const Case cases[] = {
        {30436, 2, "RATIO[2/95.000]: 34.860 34.860 1.121 17.430 3.364 3.364", 66, 6},
        {60000, 5, "RATIO[5/96.293]: 36.635 0.000 36.635 18.317 1.707 3.000", 137, 11},
        {32768, 0, "RATIO[0/95.000]: 43.854 35.083 1.042 8.771 3.125 3.125", 89, 6},
        {250000, 6, "RATIO[6/98.590]: 18.836 0.000 56.508 18.836 0.410 4.000", 294, 62},
        // A setting beyond the table reads as the default row, never past the table.
        {30436, 9, "RATIO[2/95.000]: 34.860 34.860 1.121 17.430 3.364 3.364", 66, 6},
    };
    for (const Case& c : cases) {
        std::string out = run(c.mib, c.ratio);
        // The added newline ties the match to the end of the line, so extra digits or shares fail.
        EXPECT_NE(out.find(std::string(c.ratio_line) + "\n"), std::string::npos) << out;
        EXPECT_NE(out.find("total_size = " + std::to_string(c.mib) + "\n"), std::string::npos);
        EXPECT_EQ(getRatioCalculationConfig()->drive, c.drive_budget) << c.mib;
        EXPECT_EQ(getRatioCalculationConfig()->keep, c.keep_budget) << c.mib;
        EXPECT_NE(out.find("drive need file count : " + std::to_string(c.drive_budget) + "\n"), std::string::npos);
    }
}

TEST_F(StoragePercent, SizeMarksArePrintedFromTheirBounds) {
    struct Case {
        long long mib;
        const char* present;
        const char* absent;
    };
    // A null entry skips that check. 16384 MiB does not yet print the 32GB mark, and 32768 MiB
    // prints it without the next one.
    const Case cases[] = {
        {16384, nullptr, "32GB!!!"},
        {32768, "32GB!!!", "64GB!!!"},
        {60000, "64GB!!!", "128GB!!!"},
        {600000, "1024GB!!!", nullptr},
    };
    for (const Case& c : cases) {
        std::string out = run(c.mib, 2);
        if (c.present) {
            EXPECT_NE(out.find(c.present), std::string::npos) << c.mib;
        }
        if (c.absent) {
            EXPECT_EQ(out.find(c.absent), std::string::npos) << c.mib;
        }
    }
    EXPECT_NE(run(32768, 2).find("RATIO[2/95.000]"), std::string::npos) << "keep share u up to 32 GiB";
}

TEST_F(StoragePercent, AFailedSizeQueryChangesNothing) {
    run(30436, 2);
    std::string before = shares();
    // A copy, because the pointer leads to the record that the next computation may change.
    SDFileNum budget = *getRatioCalculationConfig();
    root.write("/run/card", "mounted=0\n");
    testing::internal::CaptureStdout();
    convert_storage_percent();
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "storage ratio change error\n");
    EXPECT_EQ(shares(), before);
    EXPECT_EQ(getRatioCalculationConfig()->drive, budget.drive);
}

TEST_F(StoragePercent, ATinyCardGetsNoBudgets) {
    // 1024 MiB is about 683 percent of a 150 MiB card, so the fixed parts alone exceed it and the
    // first share turns negative.
    std::string out = run(150, 2);
    EXPECT_LT(vexmora_fs_storage_tbl[0].storage_percent, -500) << "its negative shares are still stored";
    const SDFileNum* b = getRatioCalculationConfig();
    EXPECT_EQ(b->drive, -1);
    EXPECT_EQ(b->motion, -1);
    EXPECT_EQ(b->keep, -1);
}
