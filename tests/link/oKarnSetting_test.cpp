// Settings by id over the phone link: each id written with "SCFG", read back with "GCFG",
// and checked in both records and in both stored files, with the side effects some ids
// have. A value a setting cannot hold stores nothing, so the two records stay equal.

#include "link_fixture.h"

#include "framework/parameter/parameter.h"
#include "framework/settings/SettingFields.h"

#include <optional>

namespace {
// Lies outside the values and ids of the table, so it cannot be taken for an expected one; -1
// would not do, since the row for id 500 really expects -1 as the answered id.
constexpr int kSame = -1000;   // the SysParam value equals the NAND one

// Expected content of one field after the write. The two records normally end equal, so sys is
// left out; the row for id 2 with value 3 is the exception, where camFNVision ends as 1 in NAND
// and 0 in SysParam, and camFSharp as 0 and 1.
struct Want {
    const char* field;
    int nand;
    int sys = kSame;
};

// One write with its expected results. Rows fill the members by position, so a new member belongs
// at the end, with a default. A -1 in iq_mode, front_fps, rear_fps or key_tone skips that check;
// it does not assert that the side effect is absent.
struct Case {
    int id;
    int v;
    int read;                     // "GCFG" value after the write
    std::vector<Want> want = {};
    std::function<void()> setup = nullptr;  // before the write, after the base state
    int answered_id = kSame;      // the id in the "SCFG" reply (kSame: the id)
    int iq_mode = -1;             // the tuning file loaded last, -1: none
    int front_fps = -1, rear_fps = -1, key_tone = -1;
};

SysParam* sys() { return getSysParam(); }
SysNandParam* nand() { return getNandConfig(); }

// Gives a field the same value in both records, so that a later difference comes from the write
// under test. The assertion needs a void function and leaves just this helper: after an unknown
// name the calling test still runs on.
void set_both(const char* name, int v) {
    const SettingField* f = findSettingField(name);
    ASSERT_NE(f, nullptr) << name;
    sys()->*f->sys = v;
    f->nandSet(nand(), v);
}

std::string record_bytes(const void* p, size_t n) { return std::string(static_cast<const char*>(p), n); }

// The index is the mode number: base_state puts "<mode0/>" into the SD1_ file and "<mode3/>" into
// the NV_ file, so an expected iq_mode of 3 means the NV_ file was loaded.
const char* const kIQ[] = {"SD1_", "NUM_", "PRO_", "NV_"};

// Makes each row independent of the one before it, as the server and the connection stay up for
// the whole table. It has to run before a row's setup, which it would otherwise undo.
void base_state(TestRoot& root) {
    resetSysParam();
    resetNandDefaults();
    getNandConfig()->language = 0;
    for (int m = 0; m < 4; ++m)
        root.write((std::string("/vexmora/etc/IQ/") + kIQ[m] + "jxf22_LA6111PA.xml").c_str(),
                   "<mode" + std::to_string(m) + "/>");
    // Emptied so that a file loaded by an earlier row is not counted again; iq_mode_loaded then
    // gives -1 until a write loads one.
    root.write("/tmp/jxf22_LA6111PA.xml", "");
    video_param front = {}, rear = {};
    // A frame rate that no accepted write in the table expects. The refused write of 9 to id 1
    // expects 1 still, which shows the camera was left alone.
    front.fps = 1;
    rear.fps = 1;
    parameter_save_video_frontcamera_reso(&front);
    parameter_save_video_cifcamera_reso(&rear);
    parameter_save_key_tone_volume(0);
}

// Recognises the eight characters base_state wrote, such as "<mode3/>", and returns the digit at
// index 5. An empty or different file gives -1.
int iq_mode_loaded(TestRoot& root) {
    std::string t = root.read("/tmp/jxf22_LA6111PA.xml");
    return t.size() == 8 && t.compare(0, 5, "<mode") == 0 ? t[5] - '0' : -1;
}

// The link value and the stored one often differ: id 25 stores 0 as 6 and 3 as 2, id 23 stores 1
// as 0 and 0 as 2. A refused value reads back what the base state or the setup left, as with id
// 28, where 5 is refused and 2 is read.
std::vector<Case> cases() {
    // Stored 0 is the switched-on state here: writing 1 to id 14 leaves 0 in adasSet and in the
    // three fields next to it.
    auto adas_on = [] { set_both("adasSet", 0); };
    return {
        {1, 2, 2, {{"camFFps", 2}}, nullptr, kSame, -1, 27},
        {1, 6, 6, {{"camFFps", 6}}, nullptr, kSame, -1, 30},
        {1, 9, 4, {{"camFFps", 4}}, nullptr, kSame, -1, 1},   // refused: nothing stored
        {2, 3, 3, {{"camFBright", 3}, {"camFNVision", 1, 0}, {"camFSharp", 0, 1}}, [] { set_both("camFSharp", 0); },
         kSame, 3},
        {2, 1, 1, {{"camFBright", 1}, {"camFNVision", 0}}, nullptr, kSame, 1},
        {3, 1, 1, {{"camFNVision", 1}, {"camFBright", 3}}, nullptr, kSame, 3},
        {3, 0, 0, {{"camFNVision", 0}, {"camFBright", 0}},
         [] {
             // Starts from the state that switching id 3 on leaves behind, so the expected fall of
             // camFBright from 3 to 0 is a visible change.
             set_both("camFBright", 3);
             set_both("camFNVision", 1);
         },
         kSame, 2},
        {4, 5, 2, {{"camRFps", 1}}, [] { set_both("camRFps", 0); }, kSame, -1, -1, 30},
        {4, 0, 0, {{"camRFps", 0}}, nullptr, kSame, -1, -1, 15},
        {5, 2, 2, {{"camRBright", 2}}},
        {5, 3, 1, {{"camRBright", 1}}},
        {6, 1, 1, {{"camRNFlip", 1}}},
        {7, 0, 0, {{"camIFps", 0}}},
        {8, 2, 2, {{"camIBright", 2}}},
        {9, 1, 1, {{"camIFlip", 1}}},
        {10, 3, 3, {{"sndSpeaker", 3}}, [] { set_both("sndSpeaker", 1); }, kSame, -1, -1, -1, 60},
        {10, 9, 1, {{"sndSpeaker", 1}}, [] { set_both("sndSpeaker", 1); }, kSame, -1, -1, -1, 0},
        {11, 0, 0, {{"micStatus", 0}}},
        {12, 0, 0, {{"sndTouch", 0}}},
        {13, 0, 0, {{"sndEvent", 0}}},
        {14, 0, 0, {{"adasSet", 1}, {"adasLdws", 1}, {"adasFcws", 1}, {"adasFvdw", 1}}, adas_on},
        {14, 1, 1, {{"adasSet", 0}, {"adasLdws", 0}, {"adasFcws", 0}, {"adasFvdw", 0}}},
        {14, 2, 0, {{"adasSet", 1}}},
        {15, 0, 0, {{"adasLdws", 0}}, [] { set_both("adasLdws", 0); }},   // adasSet 1: nothing
        {15, 0, 0, {{"adasLdws", 1}}, [] {
             // With adasSet at 0 the write of 0 is stored, turning adasLdws from 0 into 1. In the
             // row before, adasSet is 1 and adasLdws keeps its 0, yet both rows read back 0.
             set_both("adasSet", 0);
             set_both("adasLdws", 0);
         }},
        {15, 1, 1, {{"adasLdws", 0}}, adas_on},
        {16, 1, 1, {{"adasFcws", 0}}, adas_on},
        {17, 1, 1, {{"adasFvdw", 0}}, adas_on},
        {18, 2, 2, {{"adasSpeed", 2}}},
        {18, 3, 0, {{"adasSpeed", 0}}},
        {19, 3, 3, {{"adasFcwsSpeed", 3}}},
        {20, 1, 1, {{"adasSensSet", 1}}},
        {21, 2, 2, {{"adasSound", 2}}},
        {22, 2, 2, {{"lcdStatus", 2}}},
        {23, 1, 1, {{"ledStatus", 0}}},
        {23, 2, 2, {{"ledStatus", 1}}, [] { set_both("ledStatus", 3); }},
        {23, 0, 0, {{"ledStatus", 2}}},
        {23, 5, 2, {{"ledStatus", 1}}},
        {24, 2, 2, {{"parkRearOn", 2}, {"parkRecordOn", 0}}},
        {24, 0, 0, {{"parkRearOn", 0}, {"parkRecordOn", 1}}, [] { set_both("parkRecordOn", 0); }},
        {24, 1, 1, {{"parkRearOn", 1}, {"parkRecordOn", 0}}},
        {24, 7, 0, {{"parkRearOn", 0}, {"parkRecordOn", 1}}},
        {25, 0, 0, {{"parkVoltage", 6}}},
        {25, 3, 3, {{"parkVoltage", 2}}, [] { set_both("parkVoltage", 6); }},
        {25, 7, 0, {{"parkVoltage", 6}}, [] { set_both("parkVoltage", 6); }},
        {26, 0, 0, {{"parkTime", 5}}},
        {26, 5, 5, {{"parkTime", 4}}},
        {26, 6, 1, {{"parkTime", 0}}},
        {27, 1, 0, {{"parkTimelapse", 0}}},
        {28, 4, 4, {{"sensPark", 4}}},
        {28, 5, 2, {{"sensPark", 2}}},
        {29, 5, 5, {{"sensDrive", 5}}},
        {30, 7, 7, {{"sensMotion", 7}}},
        {31, 1, 0, {}},
        {32, 5, 3, {}, [] { nand()->sdcardRatio = 3; }},
        {33, 1, 0, {}},
        {34, 1, 0, {}},
        {35, 0, 0, {}, [] { nand()->language = 2; }},
        {35, 3, 0, {}},
        {36, 1, 0, {}},
        {106, 2, 2, {{"adasCarType", 2}}},
        {500, 1, 0, {}, nullptr, -1},
    };
}
}  // namespace

TEST(SettingsOverTheLink, EveryIdWritesBothRecordsAndBothStores) {
    TestRoot root;
    resetSettingsRecords();
    root.write("/mnt/sdcard/Configs/.keep", "");   // the folder start-up makes on a new card
    PostRecorder posts;
    int port = 0;
    auto server = start_server(&port);
    auto c = phone(port);
    for (const Case& k : cases()) {
        SCOPED_TRACE("id " + std::to_string(k.id) + " v " + std::to_string(k.v));
        base_state(root);
        if (k.setup) k.setup();
        // Taken after the setup, so that it holds the language the write itself found.
        const SysNandParam nand_before = *nand();
        ASSERT_TRUE(c->SendSetConfig(k.id, k.v));
        // A refused value and an unknown id are answered with SCOK too, so the reply does not tell
        // whether anything was stored; the read that follows does.
        ASSERT_EQ(reply(*c).kind, Msg::SCOK);
        ASSERT_TRUE(c->SendGetConfig(k.id));
        Msg r = reply(*c);
        ASSERT_EQ(r.kind, Msg::SCFG);
        EXPECT_EQ(r.a, k.answered_id == kSame ? k.id : k.answered_id);
        EXPECT_EQ(r.b, 4);
        EXPECT_EQ(r.c, k.read);
        for (const Want& w : k.want) {
            const SettingField* f = findSettingField(w.field);
            ASSERT_NE(f, nullptr) << w.field;
            EXPECT_EQ(f->nandGet(nand()), w.nand) << w.field;
            EXPECT_EQ(sys()->*f->sys, w.sys == kSame ? w.nand : w.sys) << w.field;
        }
        if (k.id == 35) {
            // Value 0 is stored, even over the 2 from the setup; another value, such as the 3 in
            // the table, must leave the language as it was.
            EXPECT_EQ(nand()->language, k.v == 0 ? 0 : nand_before.language);
        }
        if (k.iq_mode >= 0) {
            EXPECT_EQ(iq_mode_loaded(root), k.iq_mode);
        }
        if (k.front_fps >= 0) {
            EXPECT_EQ(parameter_get_video_frontcamera_reso()->fps, k.front_fps);
        }
        if (k.rear_fps >= 0) {
            EXPECT_EQ(parameter_get_video_cifcamera_reso()->fps, k.rear_fps);
        }
        if (k.key_tone >= 0) {
            EXPECT_EQ(parameter_get_key_tone_volume(), k.key_tone);
        }
        // Every write ends with both stores saved, as the records now are.
        EXPECT_EQ(root.read("/mnt/sdcard/Configs/sysenv.cfg").substr(4), record_bytes(sys(), sizeof(SysParam)));
        // This file is the bare record, while the one on the card has four bytes ahead of it,
        // which the check above cuts off. Both compare raw memory, so a change to either struct
        // changes its file.
        EXPECT_EQ(root.read("/dev/vendor_storage.d/item6.bin"), record_bytes(nand(), sizeof(SysNandParam)));
        // Nothing a phone sends leaves a setting out of its range in either record.
        size_t n = 0;
        // Goes through all fields, not just those the row names, to catch a side effect on some
        // other setting.
        const SettingField* fields = settingFields(&n);
        for (size_t i = 0; i < n; ++i) {
            EXPECT_TRUE(settingInRange(fields[i], sys()->*fields[i].sys)) << fields[i].name;
            EXPECT_TRUE(settingInRange(fields[i], fields[i].nandGet(nand()))) << fields[i].name;
        }
    }
}

// "GCFG" reads the NAND record alone, with the encodings of its ids.
TEST(SettingsOverTheLink, ReadsUseTheStoredEncodings) {
    // Each store touches the NAND record alone and want is the link value. Stored parkVoltage 6
    // reads as 0 and stored 0 as 1, the reverse of what a write to id 25 does.
    struct ReadCase {
        int id;
        std::function<void()> store;
        int want;
    } reads[] = {
        {25, [] { nand()->parkVoltage = 6; }, 0},
        {25, [] { nand()->parkVoltage = 0; }, 1},
        {26, [] { nand()->parkTime = 7; }, 0},
        {4, [] { nand()->camRFps = 1; }, 2},
        {14, [] { nand()->adasSet = 0; }, 1},
        {16, [] {
             // adasFcws at 0 would read as 1 if adasSet were 0 as well; adasSet at 1 overrides it
             // and the answer is 0.
             nand()->adasSet = 1;
             nand()->adasFcws = 0;
         },
         0},
        {23, [] { nand()->ledStatus = 3; }, 0},
        {32, [] { nand()->sdcardRatio = 7; }, 7},
    };
    TestRoot root;
    resetSettingsRecords();
    for (const ReadCase& r : reads) {
        resetNandDefaults();
        r.store();
        // No row expects -99, so a read that leaves v untouched fails.
        int32_t v = -99;
        EXPECT_EQ(oKarnSetting_Read(r.id, &v), r.id);
        EXPECT_EQ(v, r.want) << "id " << r.id;
    }
    int32_t v = -99;
    // An unknown id returns -1 and still sets v, to 0, so the caller has a defined value to send.
    EXPECT_EQ(oKarnSetting_Read(200, &v), -1);
    EXPECT_EQ(v, 0);
}
