// The NAND settings record: loading and saving vendor item 6, and its reconciliation with
// the settings file (NAND wins, consistency rules, a different storage share left to the
// user).

#include "framework/settings/NandConfig.h"

#include "framework/api/api_types.h"
#include "framework/base/MsgQueue.h"
#include "framework/settings/SettingsLoad.h"
#include "framework/settings/SysConfigFile.h"
#include "framework/settings/VendorStorage.h"
#include "settings_fixture.h"

#include <cstring>
#include <gtest/gtest.h>

namespace {
constexpr const char* kItem = "/dev/vendor_storage.d/item6.bin";
constexpr const char* kFile = "/mnt/sdcard/Configs/sysenv.cfg";

// The raw memory image of the record, which is also what the vendor item holds, so one string
// comparison covers every field.
std::string recordBytes(const SysNandParam* n) {
    return std::string(reinterpret_cast<const char*>(n), sizeof *n);
}
}  // namespace

class NandConfigTest : public SettingsTest {
protected:
    // Both stores as after a first start on an empty card and empty NAND.
    void startStores() {
        parameter_recover();
        resetSysParam();
        paramToSysConfig(get_parameter());
        loadSysConfig();
        loadNandConfig();
        // Status 5 or 6 is what lets check_sdcard_ratio work; with any other status from 0 to 7 it
        // answers 0 and the reconciling tests would find nothing changed.
        Environment::g_firstMountSdcard_status = 6;
    }

    // Hands back the log, not the return value, because the log names each setting that was found
    // different.
    std::string reconcile() {
        testing::internal::CaptureStdout();
        check_sdcard_ratio();
        return testing::internal::GetCapturedStdout();
    }

    static int count(const std::string& log, const std::string& what) {
        int n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
        return n;
    }
};

TEST_F(NandConfigTest, StoredItemsAreTakenOrResetByTheirContent) {
    SysNandParam valid;
    resetNandDefaults();
    getNandConfig()->sensDrive = 5;
    valid = *getNandConfig();
    // A copy whose magic differs in one bit (0x3DA8E4DF for 0x3DA9E4DF). Its fields are set apart
    // from the valid record's, so that the preserved ones can be told from the reset ones.
    SysNandParam badMagic = valid;
    badMagic.MagicNum ^= 0x00010000;
    badMagic.WifiOn = 1;
    badMagic.qel = 1;
    badMagic.sensDrive = 1;
    struct Case {
        const char* what;
        bool present;
        std::string stored;
        bool rewritten;
        int sensDrive;
    };
    // sensDrive shows where the record came from: 5 is the stored value, 3 the default. The bad
    // magic row has to stay last, because the checks after the loop look at the record it leaves
    // in memory.
    const Case cases[] = {
        {"valid", true, recordBytes(&valid), false, 5},
        {"absent", false, "", true, 3},
        {"short", true, recordBytes(&valid).substr(0, 20), true, 3},
        {"one magic bit off", true, recordBytes(&badMagic), true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops what the previous round left in memory, so the values checked below can only come
        // from this round's load.
        resetSettingsRecords();
        if (c.present) root.write(kItem, c.stored);
        else std::remove(root.path(kItem).c_str());
        std::string before = fileStamp(kItem);
        testing::internal::CaptureStdout();
        EXPECT_EQ(1, loadNandConfig());
        std::string log = testing::internal::GetCapturedStdout();
        // The load answers 1 whether it took the item or reset it, so the log line and the file
        // stamp are what tell the two apart.
        EXPECT_NE(std::string::npos, log.find(c.rewritten ? ": info: failure" : ": info: success"));
        EXPECT_EQ(c.rewritten, fileStamp(kItem) != before);
        EXPECT_EQ(c.sensDrive, getNandConfig()->sensDrive);
        EXPECT_EQ(0x3DA9E4DFu, getNandConfig()->MagicNum);
        // Holds for taken and for rewritten items: after a load, memory and NAND are byte for byte
        // the same.
        EXPECT_EQ(recordBytes(getNandConfig()), nandItem());
    }
    // The bad record's preserved bits survive its reset.
    EXPECT_EQ(1, getNandConfig()->WifiOn);
    EXPECT_EQ(1, getNandConfig()->qel);
}

TEST_F(NandConfigTest, UnreachableStorageGivesDefaultsWithoutTouchingTheStoredRecord) {
    resetNandDefaults();
    getNandConfig()->sensDrive = 5;
    std::string stored = recordBytes(getNandConfig());
    root.write(kItem, stored);
    // Only the device node goes; the item file lies in vendor_storage.d and stays readable for the
    // test, which can then prove that the failed load did not overwrite it with defaults.
    std::remove(root.path("/dev/vendor_storage").c_str());
    resetSettingsRecords();
    testing::internal::CaptureStdout();
    EXPECT_EQ(1, loadNandConfig());
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("vendor_storage open fail"));
    EXPECT_EQ(3, getNandConfig()->sensDrive);
    EXPECT_EQ(0x3DA9E4DFu, getNandConfig()->MagicNum);
    EXPECT_EQ(stored, nandItem());
}

TEST_F(NandConfigTest, SettingsOutOfTheirRangeAreReplacedInMemory) {
    resetNandDefaults();
    // The pointer is kept across resetSettingsRecords and the load below, which relies on the
    // record staying at one address and being refilled in place.
    SysNandParam* n = getNandConfig();
    // Four values lie outside their ranges and are replaced on load: 30 becomes 21, 7 becomes 3, 6
    // becomes 0 and 5 becomes 3. parkVoltage 4 is the counterexample, an accepted value that must
    // come through unchanged.
    n->utcOffset = 30;
    n->sensDrive = 7;
    n->parkTime = 6;
    n->sndSpeaker = 5;
    n->parkVoltage = 4;
    root.write(kItem, recordBytes(n));
    std::string before = fileStamp(kItem);
    resetSettingsRecords();
    loadNandConfig();
    EXPECT_EQ(21, n->utcOffset);
    EXPECT_EQ(3, n->sensDrive);
    EXPECT_EQ(0, n->parkTime);
    EXPECT_EQ(3, n->sndSpeaker);
    EXPECT_EQ(4, n->parkVoltage);
    EXPECT_EQ(before, fileStamp(kItem)) << "the stored record is left for the user's next save";
}

TEST_F(NandConfigTest, ReconciliationRunsOnlyForAMountedCard) {
    startStores();
    for (int status = 0; status <= 7; ++status) {
        Environment::g_firstMountSdcard_status = status;
        testing::internal::CaptureStdout();
        int ran = check_sdcard_ratio();
        std::string log = testing::internal::GetCapturedStdout();
        // Only 5 and 6 let the reconciliation run. The status is logged in every case, so the log
        // line alone does not show that it ran.
        EXPECT_EQ(status == 5 || status == 6 ? 1 : 0, ran) << status;
        EXPECT_NE(std::string::npos,
                  log.find("Environment::g_firstMountSdcard_status = " + std::to_string(status)));
    }
}

TEST_F(NandConfigTest, DifferingSettingsAreCopiedFromNandAndTheFileSavedOnce) {
    startStores();
    // Only the NAND record is changed, so the two sides now disagree on exactly these two
    // settings, while micStatus still agrees and must not be reported.
    getNandConfig()->sensDrive = 5;
    getNandConfig()->BottomHLineYPoint = -20;
    std::string nandBefore = fileStamp(kItem);
    std::string log = reconcile();
    EXPECT_EQ(1, count(log, "sensDrive defferent!!!"));
    EXPECT_EQ(1, count(log, "BottomHLineYPoint deffrent!!!"));
    EXPECT_EQ(0, count(log, "micStatus defferent!!!"));
    EXPECT_EQ(5, getSysParam()->sensDrive);
    EXPECT_EQ(-20, getSysParam()->BottomHLineYPoint);
    std::string file = sysenv();
    // The record starts four bytes into the file, so 64 is sensDrive at offset 60 of SysParam; the
    // next line writes the same sum out for offset 184.
    EXPECT_EQ(5, le32(file, 64));
    EXPECT_EQ(-20, le32(file, 4 + 184));
    EXPECT_EQ(nandBefore, fileStamp(kItem)) << "the NAND side already held the settings";

    // A second run finds nothing to do and writes neither store.
    std::string fileBefore = fileStamp(kFile);
    log = reconcile();
    EXPECT_EQ(0, count(log, "defferent!!!") + count(log, "deffrent!!!"));
    EXPECT_EQ(fileBefore, fileStamp(kFile));
    EXPECT_EQ(nandBefore, fileStamp(kItem));
}

TEST_F(NandConfigTest, DifferentStorageShareIsLeftToTheUser) {
    startStores();
    CMsgQueue gui(TASK_KEY_GUI);
    // Empties the queue of anything left under this key, since the checks below expect one message
    // and no more.
    gui.Drain();
    // The file side still has a share of 2, so the shares differ. That stops the whole copy, not
    // just the share: sensDrive also differs, yet it stays 3 in SysParam, is not logged, and
    // neither store is written.
    getNandConfig()->sdcardRatio = 4;
    getNandConfig()->sensDrive = 5;
    std::string fileBefore = fileStamp(kFile), nandBefore = fileStamp(kItem);
    std::string log = reconcile();
    EXPECT_EQ(0, count(log, "defferent!!!"));
    EXPECT_EQ(3, getSysParam()->sensDrive);
    EXPECT_EQ(2, getSysParam()->sdcardRatio);
    EXPECT_EQ(fileBefore, fileStamp(kFile));
    EXPECT_EQ(nandBefore, fileStamp(kItem));
    ASSERT_TRUE(gui.Peek(1));
    CMessage msg;
    ASSERT_TRUE(gui.Read(&msg));
    EXPECT_EQ(CMD_NOTIFY, msg.GetCommand());
    EXPECT_EQ(MSG_NOSAME_NAND_AND_SYS, msg.GetParameter(0));
    EXPECT_EQ(0, msg.GetParameter(1));
    EXPECT_EQ(0, msg.GetParameter(2));
    EXPECT_EQ(0, msg.GetParameter(3));
    // One notification per reconciliation; a second message would make the user answer the same
    // question twice.
    EXPECT_FALSE(gui.Peek(1));
}

TEST_F(NandConfigTest, ConsistencyRulesChangeBothRecordsAndSaveBothStores) {
    struct Case {
        const char* what;
        int parkRecordOn, parkRearOn, camFNBright, camFNVision, camFBright;
        int wantRearOn, wantFNBright, wantFNVision, wantFBright;
        bool saved;
    };
    // Each row gives five inputs, four expected results and whether a save is due. Parking off
    // turns rear 2 into 1, and parking on turns rear 1 into 0. camFNBright 3 falls back to 1.
    // camFNVision 1 and camFBright 3 belong together: whichever of them is set pulls the other
    // along, so (1, 1) and (0, 3) both end as (1, 3).
    const Case cases[] = {
        {"consistent", 1, 0, 1, 0, 2, 0, 1, 0, 2, false},
        {"parking off with rear 2", 0, 2, 1, 0, 2, 1, 1, 0, 2, true},
        {"parking on with rear 1", 1, 1, 1, 0, 2, 0, 1, 0, 2, true},
        {"night brightness 3", 1, 0, 3, 0, 2, 0, 1, 0, 2, true},
        {"night vision without its brightness", 1, 0, 1, 1, 1, 0, 1, 1, 3, true},
        {"night brightness without night vision", 1, 0, 1, 0, 3, 0, 1, 1, 3, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetSettingsRecords();
        startStores();
        // Both records agree, as after the copy from NAND.
        SysNandParam* n = getNandConfig();
        SysParam* p = getSysParam();
        n->parkRecordOn = p->parkRecordOn = c.parkRecordOn;
        n->parkRearOn = p->parkRearOn = c.parkRearOn;
        n->camFNBright = p->camFNBright = c.camFNBright;
        n->camFNVision = p->camFNVision = c.camFNVision;
        n->camFBright = p->camFBright = c.camFBright;
        std::string fileBefore = fileStamp(kFile), nandBefore = fileStamp(kItem);
        checkNandAndSys();
        EXPECT_EQ(c.wantRearOn, n->parkRearOn);
        EXPECT_EQ(c.wantFNBright, n->camFNBright);
        EXPECT_EQ(c.wantFNVision, n->camFNVision);
        EXPECT_EQ(c.wantFBright, n->camFBright);
        EXPECT_EQ(c.wantRearOn, p->parkRearOn);
        EXPECT_EQ(c.wantFNBright, p->camFNBright);
        EXPECT_EQ(c.wantFNVision, p->camFNVision);
        EXPECT_EQ(c.wantFBright, p->camFBright);
        // Skipped for the consistent row, because the values were set in memory only and the
        // stores still hold those of startStores.
        if (c.saved) {
            EXPECT_EQ(recordBytes(n), nandItem());
            EXPECT_EQ(c.wantRearOn, le32(sysenv(), 4 + 40));
            EXPECT_EQ(c.wantFBright, le32(sysenv(), 4 + 96));
        }
        // Compares in both directions: a changed record must reach both stores, and a consistent
        // one must cause no write at all.
        EXPECT_EQ(c.saved, fileStamp(kFile) != fileBefore);
        EXPECT_EQ(c.saved, fileStamp(kItem) != nandBefore);
    }
}

TEST_F(NandConfigTest, StorageShareIsBoundedAndDecidesParkingTimeLapse) {
    struct Case {
        int ratio, timelapse;
        int wantRatio, wantTimelapse;
        bool saved;
    };
    // Shares 9 and 7 fall back to 2. Time lapse then follows the bounded share, 1 for 4 and 5 and
    // 0 for 0, 2 and 3, so {9, 1} ends as {2, 0}. Rows that already satisfy both rules must not be
    // saved.
    const Case cases[] = {
        {9, 1, 2, 0, true}, {7, 0, 2, 0, true}, {5, 0, 5, 1, true},
        {4, 1, 4, 1, false}, {3, 1, 3, 0, true}, {0, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ratio);
        resetSettingsRecords();
        startStores();
        getNandConfig()->sdcardRatio = c.ratio;
        getSysParam()->sdcardRatio = c.ratio;
        getNandConfig()->parkTimelapse = c.timelapse;
        getSysParam()->parkTimelapse = c.timelapse;
        std::string fileBefore = fileStamp(kFile), nandBefore = fileStamp(kItem);
        EXPECT_EQ(1, check_NandAndSys_Ratio());
        EXPECT_EQ(c.wantRatio, getNandConfig()->sdcardRatio);
        EXPECT_EQ(c.wantRatio, getSysParam()->sdcardRatio);
        EXPECT_EQ(c.wantTimelapse, getNandConfig()->parkTimelapse);
        EXPECT_EQ(c.wantTimelapse, getSysParam()->parkTimelapse);
        EXPECT_EQ(c.saved, fileStamp(kFile) != fileBefore);
        EXPECT_EQ(c.saved, fileStamp(kItem) != nandBefore);
    }
}

TEST_F(NandConfigTest, DebugCopyTakesEverySettingAndTheKeyToneOfTheSpeakerLevel) {
    startStores();
    // The key tone is 20 per speaker level and stops at 80: level 3 gives 60, and levels 4 to 7
    // all give 80.
    const int want[8] = {0, 20, 40, 60, 80, 80, 80, 80};
    for (int level = 0; level < 8; ++level) {
        getNandConfig()->sndSpeaker = level;
        // Unlike the reconciliation, this copy also takes a differing storage share, so SysParam
        // has to follow to 5.
        getNandConfig()->sdcardRatio = 5;
        getNandConfig()->TopHLineYPoint = 99;
        EXPECT_EQ(1, debugNandSum());
        EXPECT_EQ(want[level], parameter_get_key_tone_volume()) << level;
        // Levels 5 to 7 are copied as they are; only the key tone is capped, whereas loading a
        // NAND record would replace a level of 5 by 3.
        EXPECT_EQ(level, getSysParam()->sndSpeaker);
        EXPECT_EQ(5, getSysParam()->sdcardRatio);
        EXPECT_EQ(99, getSysParam()->TopHLineYPoint);
    }
}

TEST_F(NandConfigTest, FactoryResetOfNandKeepsTouchLanguageAndWifi) {
    startStores();
    SysNandParam* n = getNandConfig();
    // Every field gets a value other than its default, so that a kept field and a reset one cannot
    // look alike.
    n->ts[3] = 1234;
    n->language = 2;
    n->WifiOn = 1;
    n->qel = 1;
    n->sensDrive = 5;
    n->sdcardRatio = 6;
    EXPECT_EQ(0, parameter_init_vexmora_recover_nandflash());
    EXPECT_EQ(1234, n->ts[3]);
    EXPECT_EQ(2, n->language);
    EXPECT_EQ(1, n->WifiOn);
    // This reset clears qel, whereas the reset of a record with a bad magic keeps it.
    EXPECT_EQ(0, n->qel);
    EXPECT_EQ(3, n->sensDrive);
    EXPECT_EQ(2, n->sdcardRatio);
    EXPECT_EQ(recordBytes(n), nandItem());
}

TEST_F(NandConfigTest, FirstUseChoicesGoToBothStoresWithinTheirRanges) {
    startStores();
    // One argument is out of range in each refused call, first the time offset 26, then the
    // storage share 7; the other values are acceptable.
    EXPECT_EQ(-1, parameter_userset_to_sysAndNand(0, 26, 2, 0));
    EXPECT_EQ(-1, parameter_userset_to_sysAndNand(0, 12, 7, 0));
    EXPECT_EQ(0, parameter_userset_to_sysAndNand(1, 12, 5, 1));
    EXPECT_EQ(1, getNandConfig()->language);
    EXPECT_EQ(12, getNandConfig()->utcOffset);
    EXPECT_EQ(5, getNandConfig()->sdcardRatio);
    EXPECT_EQ(12, getSysParam()->utcOffset);
    EXPECT_EQ(recordBytes(getNandConfig()), nandItem());
    // utcOffset lies at offset 220 of SysParam, behind the four bytes that come before the record
    // in the file.
    EXPECT_EQ(12, le32(sysenv(), 4 + 220));
}

TEST_F(NandConfigTest, VendorItemsAreBoundedAndKeptApart) {
    std::string big(4000, 'x');
    EXPECT_EQ(0, parameter_vendor_write(static_cast<int>(big.size()), big.data(), 9));
    // An item holds at most 3048 bytes: the 4000 given are cut to that, and the write still
    // answers 0.
    EXPECT_EQ(3048u, root.read("/dev/vendor_storage.d/item9.bin").size());
    char small[8] = {};
    int got = -1;
    EXPECT_EQ(0, parameter_vendor_read(sizeof small, small, 9, &got));
    // A read is bounded by the caller's buffer, not by the stored item, and got tells how many
    // bytes were delivered.
    EXPECT_EQ(8, got);
    EXPECT_EQ(std::string(8, 'x'), std::string(small, 8));

    startStores();
    // Taken before the flag is written, so the comparison below would show the flag landing on
    // item 6.
    std::string settings = nandItem();
    EXPECT_EQ(0, parameter_flash_set_flashed(1));
    EXPECT_EQ(1, parameter_flash_get_flashed());
    EXPECT_EQ(0, parameter_flash_clear_flashed());
    EXPECT_EQ(0, parameter_flash_get_flashed());
    EXPECT_EQ(settings, nandItem()) << "the flashed flag never lands on the settings item";
    EXPECT_EQ(-1, parameter_flash_get_fwupdate_count()) << "no counter was ever written";
}
