// The start-up load of the settings in its fixed order (defaults, card file, NAND record,
// record times, markers), what a restart leaves, bad card files, and the factory resets.

#include "framework/settings/SettingsLoad.h"

#include "framework/settings/NandConfig.h"
#include "framework/settings/SysConfigFile.h"
#include "settings_fixture.h"

#include <cstring>
#include <gtest/gtest.h>
#include <random>

namespace {
constexpr const char* kFile = "/mnt/sdcard/Configs/sysenv.cfg";
constexpr const char* kAp = "/mnt/sdcard/Configs/wifiAp.cfg";
constexpr const char* kItem = "/dev/vendor_storage.d/item6.bin";

// A fixed value for later starts: anything a restart drew anew instead of loading it would differ
// from the first start.
unsigned otherRandom() { return 0x4242; }

std::string hex(const std::string& bytes) {
    std::string out;
    char buf[3];
    // The unsigned loop variable matters: a negative char would widen to ffffffdf, and the three
    // byte buffer would keep only "ff".
    for (unsigned char c : bytes) {
        snprintf(buf, sizeof buf, "%02x", c);
        out += buf;
    }
    return out;
}
}  // namespace

class SettingsLoadTest : public SettingsTest {
protected:
    // What a start does with the settings while a card is mounted: the card check loads the
    // NAND record and classifies the card, then the load and the reconciliation.
    std::string startUp() {
        // Only one stdout capture can be active at a time in gtest, so callers must not have one
        // open when they call this or restart.
        testing::internal::CaptureStdout();
        loadNandConfig();
        Environment::g_firstMountSdcard_status = 6;
        parameter_init_vexmora();
        check_sdcard_ratio();
        return testing::internal::GetCapturedStdout();
    }

    // A later start: a fresh process with the same card and NAND.
    std::string restart() {
        resetSettingsRecords();
        parameter_set_random_source(otherRandom);
        return startUp();
    }

    // The stores as they stand after a first start with a user's own settings in both.
    void userSettings() {
        startUp();
        // Both records get the same values, so the next reconciliation has nothing to copy as long
        // as the file is intact. The sensDrive default is 3, so 5 is recognisable as the user's.
        getSysParam()->sensDrive = getNandConfig()->sensDrive = 5;
        getSysParam()->sndSpeaker = getNandConfig()->sndSpeaker = 1;
        saveNandConfig();
        saveSysConfigFile();
    }
};

TEST_F(SettingsLoadTest, EmptyCardAndNandGetAllThreeStoresAndARestartKeepsThemByteForByte) {
    startUp();
    std::string file = sysenv(), ap = apFile(), nand = nandItem();
    ASSERT_EQ(748u, file.size());
    // The first four bytes are 0x3DA9E4DF in little-endian order, the same magic number that the
    // NAND record carries.
    EXPECT_EQ("dfe4a93d5a4f504854454c51", hex(file.substr(0, 12)));
    EXPECT_EQ(20u, ap.size());
    ASSERT_EQ(60u, nand.size());
    EXPECT_EQ("1f041ada5cfaa02b1501", hex(nand.substr(39, 10)));
    std::string ssid = get_parameter()->WIFI_SSID;
    EXPECT_EQ("TELQ_1A2B", ssid);

    // Two stores must not even be rewritten by a restart. For sysenv.cfg only the content is
    // compared, so saving it again with equal bytes is allowed.
    std::string apStamp = fileStamp(kAp), nandStamp = fileStamp(kItem);
    restart();
    EXPECT_EQ(file, sysenv());
    EXPECT_EQ(ap, apFile());
    EXPECT_EQ(nand, nandItem());
    EXPECT_EQ(apStamp, fileStamp(kAp));
    EXPECT_EQ(nandStamp, fileStamp(kItem));
    EXPECT_EQ(ssid, get_parameter()->WIFI_SSID);
}

TEST_F(SettingsLoadTest, StoredParameterBlockNeverComesBackButSettingsDo) {
    startUp();
    std::string file = sysenv();
    // Writes a setting into the file image at its offset in SysParam, four bytes further on
    // because of what precedes the record.
    auto put = [&file](size_t off, int32_t v) { memcpy(&file[4 + off], &v, 4); };
    // 20 instead of the default 60, in the parameter block, which a restart has to rebuild and not
    // load.
    file[4 + offsetof(SysParam, parameter) + offsetof(sys_param, key_tone_vol)] = 20;
    put(offsetof(SysParam, verMinor), 6);
    put(offsetof(SysParam, roiSy), 120);          // a setting only the file holds
    put(offsetof(SysParam, sensDrive), 4);        // a setting the NAND record also holds
    root.write(kFile, file);

    std::string log = restart();
    EXPECT_EQ(60, parameter_get_key_tone_volume());
    EXPECT_EQ(60, static_cast<unsigned char>(sysenv()[4 + offsetof(SysParam, parameter) +
                                                      offsetof(sys_param, key_tone_vol)]));
    EXPECT_EQ(6, getSysParam()->verMinor);
    EXPECT_EQ(120, getSysParam()->roiSy);
    EXPECT_EQ(3, getSysParam()->sensDrive) << "the NAND side wins";
    EXPECT_NE(std::string::npos, log.find("sensDrive defferent!!!"));
    // The file had 4 and the NAND record 3; the winning value must also be written back to the
    // card.
    EXPECT_EQ(3, le32(sysenv(), 4 + offsetof(SysParam, sensDrive)));
}

TEST_F(SettingsLoadTest, RecordTimesComeFromTheNandRecord) {
    struct Case {
        int qel, parkTimelapse;
        int recodetime, timelapse;
    };
    // The two settings act independently: qel chooses 60 or 600 for recodetime, and parkTimelapse
    // chooses 60 or 20 for the other time.
    const Case cases[] = {{0, 0, 60, 60}, {1, 0, 600, 60}, {0, 1, 60, 20}, {1, 1, 600, 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "qel " << c.qel << " parkTimelapse " << c.parkTimelapse);
        resetSettingsRecords();
        resetNandDefaults();
        getNandConfig()->qel = c.qel;
        getNandConfig()->parkTimelapse = c.parkTimelapse;
        saveNandConfig();
        // Clears the records again after the save, so that parameter_init_vexmora has to fetch
        // both settings from NAND itself; this test never calls loadNandConfig.
        resetSettingsRecords();
        testing::internal::CaptureStdout();
        parameter_init_vexmora();
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.recodetime, parameter_get_recodetime());
        EXPECT_EQ(c.timelapse, parameter_get_timelapse_recodetime());
        std::string file = sysenv();
        size_t block = 4 + offsetof(SysParam, parameter);
        EXPECT_EQ(c.recodetime, le32(file, block + offsetof(sys_param, recodetime)));
        EXPECT_EQ(c.timelapse, le32(file, block + offsetof(sys_param, timelapse_recodetime)));
    }
}

TEST_F(SettingsLoadTest, WithoutACardTheDefaultsAndTheNandRecordHold) {
    resetNandDefaults();
    getNandConfig()->qel = 1;
    getNandConfig()->sensDrive = 5;
    saveNandConfig();
    resetSettingsRecords();
    // The NAND record is stored by now, but no card is present, so there is no settings file to
    // load or to reconcile.
    root.write("/run/card", "present=0\nmounted=0\n");
    testing::internal::CaptureStdout();
    loadNandConfig();
    parameter_init_vexmora();
    Environment::g_firstMountSdcard_status = 0;
    EXPECT_EQ(0, check_sdcard_ratio());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(600, parameter_get_recodetime());
    // The NAND value 5 does not reach SysParam, because the copy belongs to the reconciliation,
    // which does not run with status 0.
    EXPECT_EQ(3, getSysParam()->sensDrive);
    EXPECT_EQ(5, getNandConfig()->sensDrive);
    // With start position 0, rfind answers 0 only if the name begins with the prefix.
    EXPECT_EQ(0u, std::string(get_parameter()->WIFI_SSID).rfind("TELQ_", 0));
    // Without a mounted card nothing may be created under the mount point.
    EXPECT_FALSE(root.exists("/mnt/sdcard/Configs"));
}

TEST_F(SettingsLoadTest, BadCardFilesAreReplacedAndTheUsersSettingsComeBackFromNand) {
    // Exactly as long as a good file, so its size alone cannot give it away; the fixed seed
    // repeats the same bytes in each run.
    std::string random(748, '\0');
    std::mt19937 gen(11);
    for (char& c : random) c = static_cast<char>(gen());
    userSettings();
    const std::string good = sysenv();
    struct Case {
        const char* what;
        std::string content;
    };
    // The wrong header row is a good file with only its twelfth byte changed, which shows that the
    // header is compared to its end.
    const Case cases[] = {
        {"empty", ""},
        {"truncated", good.substr(0, 500)},
        {"wrong header", "\xDF\xE4\xA9\x3DZOPHTELX" + good.substr(12)},
        {"random bytes", random},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        root.write(kFile, c.content);
        std::string log = restart();
        EXPECT_NE(std::string::npos, log.find("Read sysenv.cfg file fail"));
        EXPECT_NE(std::string::npos, log.find("sensDrive defferent!!!"));
        EXPECT_NE(std::string::npos, log.find("sndSpeaker defferent!!!"));
        EXPECT_EQ(5, getSysParam()->sensDrive);
        EXPECT_EQ(1, getSysParam()->sndSpeaker);
        // The whole file returns to its earlier bytes, so each round starts from the same state,
        // and nothing in it may have been drawn anew from the restart's random source.
        EXPECT_EQ(good, sysenv());
    }
}

TEST_F(SettingsLoadTest, FactoryResetOfTheFileKeepsTheNameAndWifiOn) {
    userSettings();
    getSysParam()->WifiOn = 1;
    // Gives the key tone a value other than 60, so that its return to the default is visible
    // below.
    parameter_save_key_tone_volume(20);
    EXPECT_EQ(0, parameter_init_vexmora_recover_system());
    EXPECT_EQ(3, getSysParam()->sensDrive);
    EXPECT_EQ(1, getSysParam()->WifiOn);
    EXPECT_EQ(60, parameter_get_key_tone_volume());
    EXPECT_STREQ("TELQ_1A2B", get_parameter()->WIFI_SSID);
    EXPECT_EQ(3, le32(sysenv(), 4 + offsetof(SysParam, sensDrive)));
    EXPECT_EQ(5, getNandConfig()->sensDrive) << "the NAND record has its own reset";
}

TEST_F(SettingsLoadTest, FullFactoryResetAlsoResetsTheNandRecord) {
    userSettings();
    // The full reset puts ts back to its default 5542 but keeps qel. The NAND reset in
    // parameter_init_vexmora_recover_nandflash does the opposite: it keeps ts and clears qel.
    getNandConfig()->ts[0] = 1;
    getNandConfig()->qel = 1;
    saveNandConfig();
    EXPECT_EQ(0, parameter_init_vexmora_recover());
    EXPECT_EQ(3, getNandConfig()->sensDrive);
    EXPECT_EQ(5542, getNandConfig()->ts[0]);
    EXPECT_EQ(1, getNandConfig()->qel) << "kept by the full reset";
    // Compared with the same bytes after a first start, only the last one differs, 11 instead of
    // 01.
    EXPECT_EQ("1f041ada5cfaa02b1511", hex(nandItem().substr(39, 10)));
    EXPECT_EQ(3, le32(sysenv(), 4 + offsetof(SysParam, sensDrive)));
}

TEST_F(SettingsLoadTest, MarkersAreReadAtStart) {
    // The marker is empty: its presence alone sets the flag.
    root.write("/mnt/sdcard/PRODUCT.cfg", "");
    startUp();
    EXPECT_EQ(1, getSysStatus()->manufacture);
}

TEST_F(SettingsLoadTest, StoredWifiFieldsSurviveARestartWhileTheRestOfTheBlockDoesNot) {
    struct Case {
        const char* pass;
        const char* staSsid;
        const char* staPass;
        int mode;
        const char* wantPass;   // null: the default stays
        const char* wantStaSsid;
        int wantMode;
    };
    // In the second row the passphrase is shorter than the eight characters WPA requires, the
    // network name contains a line feed and the mode is 7; each is refused on its own and its
    // default stays.
    const Case cases[] = {
        {"new-passphrase", "home", "station-pass", 1, "new-passphrase", "home", 1},
        {"short", "bad\nname", "station-pass", 7, nullptr, "", 0},   // refused values keep the defaults
    };
    for (const Case& c : cases) {
        startUp();
        char defaultPass[65] = {};
        // Asks for the default passphrase instead of spelling it out, for the row that expects it
        // to stay.
        parameter_default_wifi_pass(defaultPass, sizeof defaultPass);
        std::string file = sysenv();
        // Points into the string's own buffer, so the writes below change file directly; the
        // string must not be resized while block is in use.
        sys_param* block = reinterpret_cast<sys_param*>(&file[4 + offsetof(SysParam, parameter)]);
        // The fields are cleared in full first, because strcpy would leave the tail of a longer
        // old value behind the terminator.
        memset(block->WIFI_PASS, 0, sizeof block->WIFI_PASS);
        memset(block->STA_WIFI_SSID, 0, sizeof block->STA_WIFI_SSID);
        memset(block->STA_WIFI_PASS, 0, sizeof block->STA_WIFI_PASS);
        strcpy(block->WIFI_PASS, c.pass);
        strcpy(block->STA_WIFI_SSID, c.staSsid);
        strcpy(block->STA_WIFI_PASS, c.staPass);
        block->wifi_mode = static_cast<char>(c.mode);
        block->key_tone_vol = 20;
        root.write(kFile, file);

        restart();
        EXPECT_STREQ(c.wantPass ? c.wantPass : defaultPass, get_parameter()->WIFI_PASS) << c.pass;
        EXPECT_STREQ(c.wantStaSsid, get_parameter()->STA_WIFI_SSID) << c.pass;
        EXPECT_EQ(c.wantMode, parameter_get_wifi_mode()) << c.pass;
        EXPECT_EQ(60, parameter_get_key_tone_volume()) << "the rest of the block is its defaults";
        // A named copy, since stored points into it and would dangle if it pointed into the
        // temporary that sysenv returns.
        const std::string after = sysenv();
        const sys_param* stored = reinterpret_cast<const sys_param*>(&after[4 + offsetof(SysParam, parameter)]);
        EXPECT_STREQ(get_parameter()->WIFI_PASS, stored->WIFI_PASS) << "and the file says the same";
    }
}
