// The free name a recording moves to when its name is already on the card.

#include "media/muxer/recording_name.h"

#include <gtest/gtest.h>

namespace {
TEST(RecordingName, NextSecondKeepsTheRestOfTheName) {
    struct Case {
        const char* path;
        int rc;
        const char* want;
    };
    // The stamp moves by one second and carries like a clock: 140759 becomes 140800, the last
    // second of 2023 becomes midnight of 20240101, and 20240228 rolls to the 29th in a leap year.
    // A missing stamp, a seven-digit date, a wrong separator or a cut-off time gives -1.
    const Case cases[] = {
        {"/mnt/sdcard/Drive/20240305-140709_DRV_D2R.mp4", 0, "/mnt/sdcard/Drive/20240305-140710_DRV_D2R.mp4"},
        {"/mnt/sdcard/Drive/20240305-140759_DRV_D2R.mp4", 0, "/mnt/sdcard/Drive/20240305-140800_DRV_D2R.mp4"},
        {"/mnt/sdcard/Event/20231231-235959_EVT_P1F.mp4", 0, "/mnt/sdcard/Event/20240101-000000_EVT_P1F.mp4"},
        {"/mnt/sdcard/Drive/20240228-235959_DRV_D2R.mp4", 0, "/mnt/sdcard/Drive/20240229-000000_DRV_D2R.mp4"},
        {"20240305-140709.mp4", 0, "20240305-140710.mp4"},
        {"/mnt/sdcard/Drive/clip.mp4", -1, ""},
        {"/mnt/sdcard/Drive/2024030-140709_DRV_D2R.mp4", -1, ""},
        {"/mnt/sdcard/Drive/20240305_140709_DRV_D2R.mp4", -1, ""},
        {"/mnt/sdcard/20240305-1407", -1, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(recording_name_next_second(c.path, &out), c.rc) << c.path;
        // The output is compared on success only; after a failure its content does not matter
        // here.
        if (c.rc == 0) {
            EXPECT_EQ(out, c.want) << c.path;
        }
    }
}
}  // namespace
