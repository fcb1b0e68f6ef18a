// The settings file on the card: creation, validation, replacement of bad files, and saves
// that replace the file whole even when threads save at once.

#include "framework/settings/SysConfigFile.h"

#include "framework/parameter/parameter.h"
#include "framework/settings/SysParam.h"
#include "settings_fixture.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <thread>

namespace {
constexpr const char* kFile = "/mnt/sdcard/Configs/sysenv.cfg";

// Builds the file expected for the current settings: four leading bytes, then the record exactly
// as it lies in memory. The 748 bytes checked below are therefore 4 plus a 744 byte record, and a
// change to the record's layout changes the file.
std::string memoryImage() {
    std::string img("\xDF\xE4\xA9\x3D", 4);
    img.append(reinterpret_cast<const char*>(getSysParam()), sizeof(SysParam));
    return img;
}

// A path that can't be read gives 0, so a missing file fails the permission checks too. The mask
// drops the file type bits.
mode_t modeOf(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}
}  // namespace

class SysConfigFileTest : public SettingsTest {
protected:
    // The order matters: resetSysParam leaves the embedded parameter block alone, so the recovered
    // parameters have to be copied into it afterwards.
    void SetUp() override {
        SettingsTest::SetUp();
        parameter_recover();
        resetSysParam();
        paramToSysConfig(get_parameter());
        // The defaults made the name-suffix file; these tests start from an empty card.
        std::filesystem::remove_all(root.path("/mnt/sdcard/Configs"));
    }

    // A valid file whose settings differ from the defaults.
    std::string validFile() {
        // The changes go into a copy, so the record in memory keeps its defaults and a test can
        // tell loaded values from untouched ones.
        SysParam p;
        memcpy(&p, getSysParam(), sizeof p);
        p.verMinor = 9;
        p.sensDrive = 5;
        p.parameter.key_tone_vol = 20;
        std::string img("\xDF\xE4\xA9\x3D", 4);
        img.append(reinterpret_cast<const char*>(&p), sizeof p);
        return img;
    }

    // The card stays present and only its mount state changes.
    void unmountCard() { root.write("/run/card", "present=1\nmounted=0\n"); }
};

TEST_F(SysConfigFileTest, EmptyCardGetsTheFolderAndAFileOfTheRecordInMemory) {
    testing::internal::CaptureStdout();
    // The result 0 means that no settings were taken from a file, even though the call has just
    // created one; a file that was loaded gives 1.
    EXPECT_EQ(0, loadSysConfig());
    std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(std::string::npos, log.find("No Configs dir"));
    std::string file = sysenv();
    ASSERT_EQ(748u, file.size());
    EXPECT_EQ(std::string("\xDF\xE4\xA9\x3DZOPHTELQ", 12), file.substr(0, 12));
    EXPECT_EQ(memoryImage(), file);
    EXPECT_EQ(0755u, modeOf(root.path("/mnt/sdcard/Configs")));
    EXPECT_EQ(0600u, modeOf(root.path(kFile))) << "the file holds the access point's passphrase";
    EXPECT_FALSE(root.exists("/mnt/sdcard/Configs/sysenv.cfg.tmp"));
}

TEST_F(SysConfigFileTest, FolderWithoutFileGetsTheFile) {
    // Writing a neighbour creates the folder, so only the settings file is missing.
    root.write("/mnt/sdcard/Configs/other", "x");
    testing::internal::CaptureStdout();
    EXPECT_EQ(0, loadSysConfig());
    EXPECT_NE(std::string::npos, testing::internal::GetCapturedStdout().find("No sysenv.cfg file"));
    EXPECT_EQ(memoryImage(), sysenv());
}

TEST_F(SysConfigFileTest, BadFilesAreReplacedByTheRecordInMemory) {
    std::string valid = validFile();
    std::string random(748, '\0');
    // The fixed seed gives the same bytes on every run. Their number is the valid 748, so a size
    // check alone can't reject them.
    std::mt19937 gen(7);
    for (char& c : random) c = static_cast<char>(gen());
    struct Case {
        const char* what;
        std::string content;
    };
    // Some rows break only the length, such as 747 or 749 bytes. The magic, maker and model rows
    // keep 748 bytes and change one group of four, at offsets 0, 4 and 8, so each of those groups
    // has to be checked by itself.
    const Case cases[] = {
        {"empty", ""},
        {"truncated to 747 bytes", valid.substr(0, 747)},
        {"one byte too long", valid + "x"},
        {"half written", valid.substr(0, 300)},
        {"another magic", std::string("\xDF\xE4\xA9\x3E", 4) + valid.substr(4)},
        {"another maker", valid.substr(0, 4) + "ZOPX" + valid.substr(8)},
        {"another model", valid.substr(0, 8) + "TELX" + valid.substr(12)},
        {"random bytes", random},
        {"a text file", "micStatus=1\nsensDrive=5\nkey_tone_vol=20\n"},
    };
    // Taken once before the loop, so a row that altered the settings in memory can't shift the
    // expected value for the rows after it.
    const std::string defaults = memoryImage();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        root.write(kFile, c.content);
        testing::internal::CaptureStdout();
        EXPECT_EQ(0, loadSysConfig());
        std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(std::string::npos, log.find("Read sysenv.cfg file fail"));
        EXPECT_EQ(defaults, sysenv());
        EXPECT_EQ(defaults, memoryImage()) << "the settings in memory are left as they were";
    }
}

TEST_F(SysConfigFileTest, ValidFileReplacesTheWholeRecordVersionsIncluded) {
    root.write(kFile, validFile());
    EXPECT_EQ(1, loadSysConfig());
    // The default minor version is 5, so 9 shows that the version fields come from the file as
    // well.
    EXPECT_EQ(9, getSysParam()->verMinor);
    EXPECT_EQ(5, getSysParam()->sensDrive);
    EXPECT_EQ(20, getSysParam()->parameter.key_tone_vol);
}

TEST_F(SysConfigFileTest, SettingsOutOfRangeInAValidFileFallBackToTheirDefaults) {
    std::string file = validFile();
    // Offsets are those of the record; the 4 added here skips the file's leading bytes.
    auto put = [&file](size_t recordOffset, int32_t v) { memcpy(&file[4 + recordOffset], &v, 4); };
    // The table of offsets ends at index 25, so 40 has no entry and the default index 21 is
    // expected.
    put(offsetof(SysParam, utcOffset), 40);
    put(offsetof(SysParam, sndSpeaker), 7);
    put(offsetof(SysParam, parkVoltage), -1);
    put(offsetof(SysParam, sdcardRatio), 9);
    // The field lies in the embedded block, so its position is the block's offset plus its own
    // offset within the block.
    put(offsetof(SysParam, parameter) + offsetof(sys_param, photo_resos_ptr), 0x12345678);
    root.write(kFile, file);
    // The file still counts as loaded: single values out of range are repaired, and the rest of
    // the record is kept.
    EXPECT_EQ(1, loadSysConfig());
    const SysParam* p = getSysParam();
    EXPECT_EQ(21, p->utcOffset);
    EXPECT_EQ(3, p->sndSpeaker);
    EXPECT_EQ(4, p->parkVoltage);
    EXPECT_EQ(2, p->sdcardRatio);
    EXPECT_EQ(5, p->sensDrive) << "a value in range stays";
    EXPECT_EQ(0u, p->parameter.photo_resos_ptr) << "a table reference from a card is never kept";
}

TEST_F(SysConfigFileTest, SaveCopiesTheEmbeddedRecordToTheLiveOneFirst) {
    loadSysConfig();
    // Only the embedded record changes here, so the getter can return 40 later only if the save
    // copied it to the live one.
    getSysParam()->parameter.key_tone_vol = 40;
    EXPECT_EQ(1, saveSysConfigFile());
    EXPECT_EQ(40, parameter_get_key_tone_volume());
    EXPECT_EQ(memoryImage(), sysenv());
}

TEST_F(SysConfigFileTest, UnmountedCardIsNeitherReadNorWritten) {
    unmountCard();
    EXPECT_EQ(0, loadSysConfig());
    getSysParam()->parameter.key_tone_vol = 40;
    EXPECT_EQ(0, saveSysConfigFile());
    // The save reports 0 without a card, but the copy to the live parameters has been made, so the
    // new setting takes effect anyway.
    EXPECT_EQ(40, parameter_get_key_tone_volume());
    // SetUp removed the folder, so its absence shows that neither call wrote anything.
    EXPECT_FALSE(root.exists("/mnt/sdcard/Configs"));
}

TEST_F(SysConfigFileTest, LeftoverTemporaryFileOfACutIsIgnoredAndReplaced) {
    loadSysConfig();
    std::string good = sysenv();
    // The first 100 bytes stand for a save that was cut off before it replaced the real file.
    root.write("/mnt/sdcard/Configs/sysenv.cfg.tmp", good.substr(0, 100));
    EXPECT_EQ(1, loadSysConfig());
    EXPECT_EQ(1, saveSysConfigFile());
    // No setting changed in between, so the new file must equal the old one byte for byte.
    EXPECT_EQ(good, sysenv());
    EXPECT_FALSE(root.exists("/mnt/sdcard/Configs/sysenv.cfg.tmp"));
}

TEST_F(SysConfigFileTest, ConcurrentSavesNeverLeaveATornOrMixedFile) {
    loadSysConfig();
    const std::string baseline = sysenv();
    const size_t fieldA = 4 + offsetof(SysParam, roiSx);
    const size_t fieldB = 4 + offsetof(SysParam, lTireXPoint);
    constexpr int kSaves = 150;
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0}, reads{0};
    // Each writer owns one field; every other byte of every file read must be the baseline's.
    auto writer = [](int32_t SysParam::*field) {
        // Each writer counts up, so its field must end at kSaves.
        for (int i = 1; i <= kSaves; ++i) {
            getSysParam()->*field = i;
            saveSysConfigFile();
        }
    };
    std::thread reader([&] {
        while (!done) {
            std::string f = sysenv();
            ++reads;
            bool ok = f.size() == baseline.size();
            // The four bytes of each writer's field may hold any value during the run. All others
            // must match the baseline, and the size is compared first so that the index stays
            // inside both strings.
            for (size_t i = 0; ok && i < f.size(); ++i)
                if ((i < fieldA || i >= fieldA + 4) && (i < fieldB || i >= fieldB + 4)) ok = f[i] == baseline[i];
            if (!ok) ++badReads;
        }
    });
    std::thread w1(writer, &SysParam::roiSx);
    std::thread w2(writer, &SysParam::lTireXPoint);
    w1.join();
    w2.join();
    // Set only after both writers have ended, so the reader keeps checking through all of their
    // saves.
    done = true;
    reader.join();
    EXPECT_EQ(0, badReads.load()) << "of " << reads.load() << " reads";
    std::string f = sysenv();
    // Both fields must hold 150. A save that put an older snapshot over a newer one at the end
    // would leave one of them behind.
    EXPECT_EQ(kSaves, le32(f, fieldA));
    EXPECT_EQ(kSaves, le32(f, fieldB));
}
