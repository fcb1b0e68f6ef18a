// The stamp's text line and its glyph map.
#include "board/clock.h"
#include "framework/settings/Environment.h"
#include "framework/settings/SysParam.h"
#include "media/watermark/watermark_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>

namespace {
// Puts the global parameters, status, jack flag and clock into one known state before a test, as
// the formatter takes none of them as arguments. A test then changes only the fields it is about,
// and TearDown puts the saved copies back so that the next test does not see them.
class WatermarkTextTest : public testing::Test {
protected:
    void SetUp() override {
        // SetClock builds its time with timegm, so the local zone must be UTC for the expected
        // 08:05:09 to hold on any host.
        setenv("TZ", "UTC", 1);
        tzset();
        initWatermarkCharCode();
        m_Param = *getSysParam();
        m_Status = *getSysStatus();
        SysParam* p = getSysParam();
        SysStatus* s = getSysStatus();
        p->camFBright = 0;
        // Shown one higher in the line: 1 here gives R:2, as the front value 0 gives F:1.
        p->camRBright = 1;
        p->micStatus = 1;
        s->systemVoltage = 12.6;
        s->gpsStatus = 0;
        s->gpsSpeed = 0;
        s->dbgOsdTmp = 0;
        s->dbgThermTop = 0;
        s->systemThermal = 0;
        Environment::g_flagJackout = false;
        SetClock(2024, 5, 1, 8, 5, 9);
    }
    void TearDown() override {
        *getSysParam() = m_Param;
        *getSysStatus() = m_Status;
        Environment::g_flagJackout = false;
        board_clock_reset(1.0);
    }
    static void SetClock(int year, int mon, int day, int h, int m, int s) {
        struct tm t = {};
        t.tm_year = year - 1900;
        t.tm_mon = mon - 1;
        t.tm_mday = day;
        t.tm_hour = h;
        t.tm_min = m;
        t.tm_sec = s;
        struct timespec ts = {timegm(&t), 0};
        board_settime(&ts);
    }
    static std::string Line() {
        char text[128];
        formatWatermarkString(text, sizeof text);
        return text;
    }

    SysParam m_Param;
    SysStatus m_Status;
};
}  // namespace

TEST_F(WatermarkTextTest, TheLineOfTheExample) {
    uint32_t codes[128] = {};
    const uint32_t n = genWatermarkString(codes);
    EXPECT_EQ(Line(), "V3.5.3 F:1 R:2 12.6V MIC-ON 2024-05-01 08:05:09 ---km/h");
    ASSERT_EQ(n, 55u);
    const uint32_t first[] = {61, 3, 67, 5, 67, 3, 12, 45, 11};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(codes[i], first[i]) << i;
    // The array starts zeroed, so the slot after the text must still be 0. As 0 is also the code
    // of the character '0', only the returned count tells where the line ends.
    EXPECT_EQ(codes[55], 0u) << "no end code is written";
    for (uint32_t i = 0; i < n; ++i) EXPECT_LT(codes[i], 68u) << i;
}

TEST_F(WatermarkTextTest, EveryVariantOfTheLine) {
    struct Case {
        int debug, front;
        bool jack;
        const char* want;
    };
    // Front values 1, 2 and 3 show as F, P and N; the others tried here show as the value plus
    // one, so 4 gives 5 and 7 gives 8. The jack flag replaces the voltage with JOUT, and debug
    // replaces microphone and speed with the two temperatures.
    const Case cases[] = {
        {0, 1, false, "V3.5.3 F:F R:2 12.6V MIC-ON 2024-05-01 08:05:09 ---km/h"},
        {0, 1, true, "V3.5.3 F:F R:2 JOUT MIC-ON 2024-05-01 08:05:09 ---km/h"},
        {0, 2, false, "V3.5.3 F:P R:2 12.6V MIC-ON 2024-05-01 08:05:09 ---km/h"},
        {0, 2, true, "V3.5.3 F:P R:2 JOUT MIC-ON 2024-05-01 08:05:09 ---km/h"},
        {0, 3, false, "V3.5.3 F:N R:2 12.6V MIC-ON 2024-05-01 08:05:09 ---km/h"},
        {0, 3, true, "V3.5.3 F:N R:2 JOUT MIC-ON 2024-05-01 08:05:09 ---km/h"},
        {0, 4, false, "V3.5.3 F:5 R:2 12.6V MIC-ON 2024-05-01 08:05:09 ---km/h"},
        {0, 0, true, "V3.5.3 F:1 R:2 JOUT MIC-ON 2024-05-01 08:05:09 ---km/h"},
        {1, 1, false, "V3.5.3 F:F R:2 12.6V T:-5 T:61 2024-05-01 08:05:09"},
        {1, 1, true, "V3.5.3 F:F R:2 JOUT T:-5 T:61 2024-05-01 08:05:09"},
        {1, 2, false, "V3.5.3 F:P R:2 12.6V T:-5 T:61 2024-05-01 08:05:09"},
        {1, 2, true, "V3.5.3 F:P R:2 JOUT T:-5 T:61 2024-05-01 08:05:09"},
        {1, 3, false, "V3.5.3 F:N R:2 12.6V T:-5 T:61 2024-05-01 08:05:09"},
        {1, 3, true, "V3.5.3 F:N R:2 JOUT T:-5 T:61 2024-05-01 08:05:09"},
        {1, 0, false, "V3.5.3 F:1 R:2 12.6V T:-5 T:61 2024-05-01 08:05:09"},
        {1, 7, true, "V3.5.3 F:8 R:2 JOUT T:-5 T:61 2024-05-01 08:05:09"},
    };
    getSysStatus()->dbgThermTop = -5;
    getSysStatus()->systemThermal = 61;
    for (const Case& c : cases) {
        getSysStatus()->dbgOsdTmp = c.debug;
        getSysParam()->camFBright = c.front;
        Environment::g_flagJackout = c.jack;
        // The clock runs on once set, so each case starts it again at the second its text expects.
        SetClock(2024, 5, 1, 8, 5, 9);
        EXPECT_EQ(Line(), c.want);
        uint32_t codes[128] = {};
        EXPECT_EQ(genWatermarkString(codes), uint32_t(std::string(c.want).size()));
        for (uint32_t code : codes) EXPECT_NE(code, uint32_t(-1));
    }
}

TEST_F(WatermarkTextTest, SpeedMicrophoneAndOutOfRangeValues) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        int gps;
        double speed;
        int mic;
        const char* tail;
    };
    // Speed is cut to whole km/h, not rounded, so 7.9 gives 007. With gpsStatus 0 the speed is
    // ignored, even 88. Of the microphone values tried, only 1 gives MIC-ON; 0 and 2 give MIC-OFF.
    const Case cases[] = {
        {1, 7.9, 1, "MIC-ON 2024-05-01 08:05:09 007km/h"},
        {0, 88.0, 1, "MIC-ON 2024-05-01 08:05:09 ---km/h"},
        {1, 123.4, 2, "MIC-OFF 2024-05-01 08:05:09 123km/h"},
        {1, 0.0, 0, "MIC-OFF 2024-05-01 08:05:09 000km/h"},
        // Values off the serial line that would overflow the speed text are held at its bounds.
        {1, 12345678.0, 1, "MIC-ON 2024-05-01 08:05:09 999km/h"},
        {1, -3.0, 1, "MIC-ON 2024-05-01 08:05:09 000km/h"},
        {1, nan, 1, "MIC-ON 2024-05-01 08:05:09 000km/h"},
        {1, std::numeric_limits<double>::infinity(), 1, "MIC-ON 2024-05-01 08:05:09 999km/h"},
    };
    for (const Case& c : cases) {
        getSysStatus()->gpsStatus = c.gps;
        getSysStatus()->gpsSpeed = c.speed;
        getSysParam()->micStatus = c.mic;
        SetClock(2024, 5, 1, 8, 5, 9);
        const std::string line = Line();
        // substr throws when "MIC-" is not found, so this needs dbgOsdTmp at the 0 that SetUp gave
        // it.
        EXPECT_EQ(line.substr(line.find("MIC-")), c.tail) << c.speed;
    }
}

TEST_F(WatermarkTextTest, AHugeVoltageIsCutAtTheLineLength) {
    // In fixed notation this value has 301 digits before the point, more than a 128-byte buffer
    // holds; 127 characters leave room for the terminator.
    getSysStatus()->systemVoltage = 1e300;
    uint32_t codes[128] = {};
    const uint32_t n = genWatermarkString(codes);
    EXPECT_LE(n, 127u);
    EXPECT_EQ(Line().size(), n);
}

TEST_F(WatermarkTextTest, TheGlyphMap) {
    struct Case {
        char c;
        uint32_t code;
    };
    // s and S stand out of alphabetical order: counting from a at 14 would give s 32, but it has
    // 37, the place x would take (14 + 23). S has 63 in the same way, counted from A at 40. Where
    // char is signed, 0xE9 is negative and cannot serve as a table index as it stands.
    const Case cases[] = {
        {'0', 0}, {'9', 9}, {'-', 10}, {':', 11}, {' ', 12}, {'/', 13}, {'a', 14}, {'r', 31},
        {'s', 37}, {'t', 33}, {'w', 36}, {'y', 38}, {'z', 39}, {'A', 40}, {'R', 57}, {'S', 63},
        {'T', 59}, {'W', 62}, {'Y', 64}, {'Z', 65}, {'*', 66}, {'.', 67},
        {'x', uint32_t(-1)}, {'X', uint32_t(-1)}, {'!', uint32_t(-1)}, {char(0xE9), uint32_t(-1)},
    };
    for (const Case& c : cases) EXPECT_EQ(getWatermarkChar(c.c), c.code) << c.c;
    initWatermarkCharCode();   // again: the same map
    EXPECT_EQ(getWatermarkChar('s'), 37u);
}

// A plain TEST, because the fixture's SetUp would fill the map first.
TEST(WatermarkCharMapDeathTest, BeforeTheMapIsFilledNoCharacterHasAGlyph) {
    // A fresh process: the map of this one has long been filled.
    testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(std::exit(getWatermarkChar('0') == uint32_t(-1) ? 0 : 1), testing::ExitedWithCode(0), "");
}
