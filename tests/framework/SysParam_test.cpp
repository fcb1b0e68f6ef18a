// The settings records: their defaults, what each reset keeps, and the NAND record's bytes.

#include "framework/settings/SysParam.h"

#include "settings_fixture.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {
// The range excludes its end, so 39 to 49 gives the ten bytes 39 to 48.
std::string nandBytes(size_t from, size_t to) {
    const uint8_t* b = reinterpret_cast<const uint8_t*>(getNandConfig());
    return std::string(reinterpret_cast<const char*>(b + from), to - from);
}

std::string hex(const std::string& bytes) {
    std::string out;
    // Room for two digits, the blank and the terminator.
    char buf[4];
    for (unsigned char c : bytes) {
        snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    // Removes the blank after the last byte; pop_back on an empty string would be undefined.
    if (!out.empty()) out.pop_back();
    return out;
}
}  // namespace

// Declared first: a fresh process holds the budgets at -1 until a card has been measured.
TEST(SettingsRecords, BudgetsAreUnknownAtStart) {
    const SDFileNum* b = getRatioCalculationConfig();
    EXPECT_EQ(-1, b->drive);
    EXPECT_EQ(-1, b->motion);
    EXPECT_EQ(-1, b->timelapse);
    EXPECT_EQ(-1, b->event);
    EXPECT_EQ(-1, b->camcoder);
    EXPECT_EQ(-1, b->keep);
}

using SettingsRecordsTest = SettingsTest;

TEST_F(SettingsRecordsTest, NandResetGivesTheDefaultBitFieldsAndKeepsThePreservedBits) {
    struct Case {
        const char* what;
        uint8_t kept[10];   // bytes 39..48 before the reset: only the preserved bits matter
        const char* want;
    };
    // Each preserved bit is seen added to the default byte: WifiOn is bit 7 of byte 40, so 04
    // becomes 84, and qel is bit 4 of byte 48, so 01 becomes 11. The second row sets exactly the
    // bits that are not preserved and must give the same result as all zeros.
    const Case cases[] = {
        {"nothing kept", {0}, "1F 04 1A DA 5C FA A0 2B 15 01"},
        {"every other bit set", {0xFF, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0x7F, 0x0F},
         "1F 04 1A DA 5C FA A0 2B 15 01"},
        {"WifiOn", {0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0}, "1F 84 1A DA 5C FA A0 2B 15 01"},
        {"reserved bits 7", {0, 0, 0, 0, 0, 0, 0, 0x80, 0x80, 0}, "1F 04 1A DA 5C FA A0 AB 95 01"},
        {"qel", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x10}, "1F 04 1A DA 5C FA A0 2B 15 11"},
        {"reserved high bits", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0}, "1F 04 1A DA 5C FA A0 2B 15 E1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The bytes are written directly because the rows are about bit positions in the stored
        // record, which field names would hide.
        memcpy(reinterpret_cast<uint8_t*>(getNandConfig()) + 39, c.kept, sizeof c.kept);
        EXPECT_EQ(1, resetNandConfig());
        EXPECT_EQ(c.want, hex(nandBytes(39, 49)));
    }
}

TEST_F(SettingsRecordsTest, NandResetFillsTheWholeRecordAndWritesIt) {
    SysNandParam* n = getNandConfig();
    // The pattern makes any field that the reset leaves out stand out in the checks below.
    memset(n, 0xA5, sizeof *n);
    resetNandConfig();
    const int32_t ts[7] = {5542, 33, 605578, -27, 8442, 3083756, 65536};
    EXPECT_EQ(0, n->Dummy);
    EXPECT_EQ(0x3DA9E4DFu, n->MagicNum);
    EXPECT_EQ(0, memcmp(ts, n->ts, sizeof ts));
    EXPECT_EQ(0, n->bootTimes);
    EXPECT_EQ(0, n->language);
    EXPECT_EQ(2, n->sdcardRatio);
    EXPECT_EQ(128, n->TopHLineYPoint);
    EXPECT_EQ(188, n->BottomHLineYPoint);
    EXPECT_EQ(4010, n->nandEndUpdateKey);
    // Byte 49 follows the bit fields. The mask is needed where char is signed, since A5 would
    // otherwise compare as a negative number.
    EXPECT_EQ(0xA5, nandBytes(49, 50)[0] & 0xFF) << "padding is left alone";
    // This reset stores the record itself, so the stored item must match all 60 bytes, padding
    // included.
    EXPECT_EQ(nandBytes(0, 60), nandItem());
}

TEST_F(SettingsRecordsTest, NandResetWithoutTouchKeepsCalibrationAndLanguageAndClearsQel) {
    SysNandParam* n = getNandConfig();
    // The values differ from the defaults, so a kept field can be told from a reset one: 777
    // against 5542, language 3 against 0, sensDrive 5 against 3.
    n->ts[0] = 777;
    n->language = 3;
    n->qel = 1;
    n->WifiOn = 1;
    n->sensDrive = 5;
    resetNandConfig_WithoutForTouch();
    EXPECT_EQ(777, n->ts[0]);
    EXPECT_EQ(3, n->language);
    // resetNandConfig keeps this bit; the reset without touch has to clear it.
    EXPECT_EQ(0, n->qel);
    EXPECT_EQ(1, n->WifiOn);
    EXPECT_EQ(3, n->sensDrive);
    EXPECT_FALSE(root.exists("/dev/vendor_storage.d/item6.bin")) << "its caller writes";
}

TEST_F(SettingsRecordsTest, SysParamResetKeepsWifiOnAndTheEmbeddedRecord) {
    SysParam* p = getSysParam();
    memset(p, 0x5A, sizeof *p);
    // Set after the fill, so the value to be kept is a known one and not the pattern.
    p->WifiOn = 1;
    resetSysParam();
    // Compares twelve bytes, so the four zeros after the text must have replaced the pattern too.
    EXPECT_EQ(0, memcmp(p->model, "ZOPHTELQ\0\0\0\0", 12));
    EXPECT_EQ(3, p->verMajor);
    EXPECT_EQ(5, p->verMinor);
    EXPECT_EQ(3, p->verPatch);
    EXPECT_EQ(1, p->WifiOn);
    EXPECT_EQ(3, p->sensDrive);
    EXPECT_EQ(21, p->utcOffset);
    EXPECT_EQ(480, p->roiWidth);
    EXPECT_EQ(188, p->BottomHLineYPoint);
    EXPECT_EQ(1, p->video_3dnr);
    EXPECT_EQ(2, p->sdcardRatio);
    const uint8_t* block = reinterpret_cast<const uint8_t*>(&p->parameter);
    // ASSERT stops at the first changed byte instead of reporting every one after it.
    for (size_t i = 0; i < sizeof(sys_param); ++i) ASSERT_EQ(0x5A, block[i]) << "byte " << i;
}

TEST_F(SettingsRecordsTest, ParameterBlockRoundTripsWithTheTableSlotsCleared) {
    sys_param in, out;
    uint8_t* b = reinterpret_cast<uint8_t*>(&in);
    // Neighbouring bytes differ (1, 8, 15 and so on), so a copy shifted by a few bytes would not
    // compare equal.
    for (size_t i = 0; i < sizeof in; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
    paramToSysConfig(&in);
    sysConfigToParam(&out);
    // The input's slots are cleared only after both copies, so the comparison shows that the
    // copying itself cleared them in the output.
    parameter_clear_table_slots(&in);
    EXPECT_EQ(0, memcmp(&in, &out, sizeof in));
    EXPECT_EQ(0u, getSysParam()->parameter.back_resos_ptr);
    EXPECT_EQ(0u, getSysParam()->parameter.front_resos_ptr);
    EXPECT_EQ(0u, getSysParam()->parameter.photo_resos_ptr);
}

TEST(SettingsRecords, UtcOffsetsCoverMinusToPlusTwelveHours) {
    EXPECT_EQ(-43200, s_utcOffset[0]);
    EXPECT_EQ(0, s_utcOffset[12]);
    // Index 21 is 21 - 12 = 9 hours, the default setting.
    EXPECT_EQ(9 * 3600, s_utcOffset[21]);
    EXPECT_EQ(43200, s_utcOffset[24]);
    // The last entry repeats the one before it, which is why the loop over hourly steps stops at
    // 24.
    EXPECT_EQ(43200, s_utcOffset[25]);
    for (int i = 1; i < 25; ++i) EXPECT_EQ(3600, s_utcOffset[i] - s_utcOffset[i - 1]);
    // An index outside the table, on either side, gives the nine hours of the default entry
    // instead of reading past the array.
    for (int outside : {-1, 26, 31, 1000}) EXPECT_EQ(9 * 3600, getUtcOffsetSeconds(outside)) << outside;
}

TEST_F(SettingsRecordsTest, StatusResetZeroesTheLiveFieldsAndSetsTheSupplyOn) {
    SysStatus* s = getSysStatus();
    s->gpsStatus = 1;
    s->gpsSpeed = 88.5;
    s->gpsDate.tm_year = 124;
    s->dbgSens = 1;
    // This field, dbgSNR and powerOff are set to nonzero values because the reset must leave them
    // alone; a power-off already under way, for one, stays recorded.
    s->gpsAlarm = 4;
    s->dbgSNR = 31.5;
    s->powerOff = 2;
    EXPECT_EQ(1, resetSysStatus());
    EXPECT_EQ(0, s->gpsStatus);
    EXPECT_EQ(0.0, s->gpsSpeed);
    EXPECT_EQ(0, s->gpsDate.tm_year);
    EXPECT_EQ(0, s->dbgSens);
    EXPECT_EQ(1, s->voltageSystem);
    EXPECT_EQ(1, s->systemACC);
    EXPECT_EQ(1, s->backlightOn);
    EXPECT_EQ(4, s->gpsAlarm) << "not one of the reset fields";
    EXPECT_EQ(31.5, s->dbgSNR);
    EXPECT_EQ(2, s->powerOff);
}
