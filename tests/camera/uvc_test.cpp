// The extension-unit controls against a fake SONiX camera installed as the HAL's raw
// request handler: it records every request, answers the ASIC and flash reads from its
// registers and every other GET_CUR from a script.
#include "camera/uvc.h"

#include "camhal/CamUSBDevHwItf.h"
#include "camhal/camhal_host.h"

#include "camera_fixture.h"

#include <cerrno>
#include <cstring>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

namespace {

// The state behind fake_ioctl. A test scripts answers and failures here before it calls a control,
// and reads the requests back from log afterwards. When the script runs out, a GET_CUR succeeds
// and leaves the caller's buffer as it was sent.
struct FakeCamera {
    std::vector<std::string> log;           // "S 4/6 11 9a01", "G 3/1 4 3412", "M 0a0c4502 sel 1 size 4"
    std::map<unsigned, uint8_t> regs;       // ASIC registers
    std::deque<std::vector<uint8_t>> answers;   // GET_CUR answers of the other controls
    // Used up one entry a mapping request, from the front; with none left a mapping succeeds.
    std::deque<int> map_errnos;             // results of the mapping requests (0 success)
    // Counts SET and GET queries alike. A query that fails is still logged, but it takes no answer
    // from the script and moves no address.
    int fail_queries = 0;                   // the next queries fail
    unsigned asic_addr = 0;
    unsigned flash_addr = 0;
};
FakeCamera g_Cam;

// The bytes as lower-case hex: 9a 01 followed by nine zeros gives "9a01", and a buffer of zeros
// gives an empty string. A log line therefore cannot show whether a zero at the end was written on
// purpose.
std::string hex(const uint8_t* p, size_t n) {
    while (n > 0 && p[n - 1] == 0) --n;   // trailing zeros are implied by the size
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// Stands in for the system call: 0 on success, -1 with errno set for a scripted failure. Mapping
// requests are logged and answered from map_errnos; control queries are logged, may be failed, and
// then either store an address or fill in an answer.
int fake_ioctl(unsigned long request, void* arg) {
    char line[160];
    if (request == UVCIOC_CTRL_MAP) {
        // Records holding a pointer have the host's layout: read them by field.
        auto* m = static_cast<uvc_xu_control_mapping_3*>(arg);
        snprintf(line, sizeof line, "M %08x sel %u size %u guid %02x menu %u", m->id, m->selector, m->size,
                 m->entity[0], m->menu_count);
        g_Cam.log.push_back(line);
        int e = g_Cam.map_errnos.empty() ? 0 : g_Cam.map_errnos.front();
        if (!g_Cam.map_errnos.empty()) g_Cam.map_errnos.pop_front();
        if (e == 0) return 0;
        errno = e;
        return -1;
    }
    if (request != UVCIOC_CTRL_QUERY) return -1;
    auto* q = static_cast<uvc_xu_control_query_3*>(arg);
    const bool set = q->query == UVC_SET_CUR;
    // Taken before an answer is written into the buffer, so a "G" line shows what the caller
    // passed in and not what it got back.
    const std::string bytes = hex(q->data, q->size);
    snprintf(line, sizeof line, "%c %u/%u %u%s%s", set ? 'S' : (q->query == UVC_GET_CUR ? 'G' : '?'), q->unit,
             q->selector, q->size, bytes.empty() ? "" : " ", bytes.c_str());
    g_Cam.log.push_back(line);
    if (g_Cam.fail_queries > 0) {
        --g_Cam.fail_queries;
        errno = EIO;
        return -1;
    }
    const bool asic = q->unit == 3 && q->selector == 1, flash = q->unit == 3 && q->selector == 3;
    if (set) {
        // The address arrives low byte first: 1f 10 selects register 0x101F. It is kept for the
        // GET_CUR that follows, which reads the register chosen last.
        if (asic) g_Cam.asic_addr = unsigned(q->data[0]) | unsigned(q->data[1]) << 8;
        // Only the low 16 bits are kept, so address 0x10000 in bank 1 is stored as 0.
        if (flash) g_Cam.flash_addr = unsigned(q->data[0]) | unsigned(q->data[1]) << 8;
        return 0;
    }
    if (asic) {
        // The value lands behind the two address bytes. A register that no test has set reads as
        // 0, because the map inserts it on access.
        q->data[2] = g_Cam.regs[g_Cam.asic_addr];
    } else if (flash) {
        // Eight bytes behind a three-byte head fill the 11-byte block. Each byte is the low byte
        // of its own flash address, which lets a test see where a piece came from.
        for (int i = 0; i < 8; ++i) q->data[3 + i] = uint8_t(g_Cam.flash_addr + unsigned(i));
    } else if (!g_Cam.answers.empty()) {
        std::vector<uint8_t> a = g_Cam.answers.front();
        g_Cam.answers.pop_front();
        // Never copies more than the request's size; a shorter answer leaves the rest of the
        // buffer as the caller sent it, and an empty one leaves all of it.
        if (!a.empty()) std::memcpy(q->data, a.data(), std::min<size_t>(a.size(), q->size));
    }
    return 0;
}

// Routes the HAL's raw requests into g_Cam. g_Cam and chip_id are globals that outlive a test, so
// SetUp starts a fresh camera and remembers the chip, and TearDown puts the chip back;
// RegistrationAndChipIdentity expects to find the starting value.
class Xu : public ::testing::Test {
protected:
    void SetUp() override {
        camhal_host_reset();
        g_Cam = FakeCamera{};
        camhal_host_set_ioctl_handler(fake_ioctl);
        m_Cam->hal->dev = std::make_shared<CamUSBDevHwItf>(nullptr);
        m_Chip = chip_id;
    }
    void TearDown() override {
        chip_id = m_Chip;
        camhal_host_reset();
    }
    // Hands out the log and leaves it empty, so a call whose result is ignored serves to forget
    // the requests made so far.
    std::vector<std::string> Take() {
        std::vector<std::string> out;
        out.swap(g_Cam.log);
        return out;
    }
    Video* v() { return m_Cam.get(); }

    TestCamera m_Cam{VIDEO_TYPE_USB, 2};
    unsigned m_Chip = 0;
};
}  // namespace

// Each row runs one control on one chip and compares the whole log, so an extra, absent or
// reordered request fails as well as a wrong byte. An empty list means that nothing may be sent.
TEST_F(Xu, RequestsGoOutByteExact) {
    uint8_t mask[24];
    for (int i = 0; i < 24; ++i) mask[i] = uint8_t(i + 1);
    const uint8_t coord[6] = {1, 2, 3, 4, 5, 6};
    struct Case {
        const char* what;
        unsigned chip;
        std::function<int(Video*)> op;
        int ret;
        std::vector<std::string> want;
    };
    // Some rows send a changed value. 96000 in units of 4 x 24 = 96 is 1000, sent as 03e8;
    // 1000000.5 loses its fraction and goes out as 0f4240; a sub-stream rate of 60 becomes 1e, the
    // 30 that video_get_framerate gives. The RTC row sends its arguments in reverse, 9 first and
    // the year 2024 last as 07e8. Zeros at the end are not logged, so the GPIO pair 1, 0 appears
    // as 01.
    const Case cases[] = {
        {"a byte-0 setter keeps its sub-command in byte 1", CHIP_SNC292A, [](Video* c) { return XU_IMG_Set_Mirror(c, 1); }, 0,
         {"S 4/6 11 9a01", "S 4/6 11 0101"}},
        {"the H.264 mode setter clears its block", CHIP_SNC292A, [](Video* c) { return XU_H264_Set_Mode(c, 3); }, 0,
         {"S 4/2 11 9a06", "S 4/2 11 03"}},
        {"the QP setter clears its block", CHIP_SNC292A, [](Video* c) { return XU_H264_Set_QP(c, 30); }, 0,
         {"S 4/2 11 9a07", "S 4/2 11 1e"}},
        {"H.264 mode on the 291A", CHIP_SNC291A, [](Video* c) { return XU_H264_Set_Mode(c, 3); }, 0,
         {"S 3/7 11 9a01", "S 3/7 11 03"}},
        {"OSD sizes are capped at 4", CHIP_SNC292A, [](Video* c) { return XU_OSD_Set_Size(c, 7, 2); }, 0,
         {"S 4/4 11 9a02", "S 4/4 11 0402"}},
        {"an OSD type of 4 or more becomes 0", CHIP_SNC292A,
         [](Video* c) { return XU_OSD_Set_Start_Position(c, 5, 0x0102, 0x0304); }, 0,
         {"S 4/4 11 9a08", "S 4/4 11 0001020304"}},
        {"a short OSD string is padded", CHIP_SNC292A, [](Video* c) { return XU_OSD_Set_String(c, 2, "AB"); }, 0,
         {"S 4/4 11 9a07", "S 4/4 11 01024142"}},
        {"a long OSD string gives 8 characters", CHIP_SNC292A,
         [](Video* c) { return XU_OSD_Set_String(c, 1, "ABCDEFGHIJ"); }, 0,
         {"S 4/4 11 9a07", "S 4/4 11 01014142434445464748"}},
        {"the sub-stream rate is at most the main one", CHIP_SNC292A,
         [](Video* c) { return XU_Multi_Set_SubStream_FrameRate(c, 60); }, 0, {"S 4/7 11 9a08", "S 4/7 11 1e08"}},
        {"a stream's QP: the stream picked first", CHIP_SNC292A, [](Video* c) { return XU_Multi_Set_QP(c, 1, 33); }, 0,
         {"S 4/7 11 9a05", "S 4/7 11 0105", "S 4/7 11 9a06", "S 4/7 11 0121"}},
        {"the 291B refuses three stream types", CHIP_SNC291B, [](Video* c) { return XU_Multi_Set_Type(c, 8); }, -1,
         {"S 4/7 11 9a02"}},
        {"GOP little-endian", CHIP_SNC291A, [](Video* c) { return XU_H264_Set_GOP(c, 0x0102); }, 0,
         {"S 4/2 11 9a03", "S 4/2 11 0201"}},
        {"the 291A's H.264 bit rate in units of 4 x 24", CHIP_SNC291A,
         [](Video* c) { return XU_H264_Set_BitRate(c, 96000.0); }, 0, {"S 3/7 11 9a03", "S 3/7 11 03e8"}},
        {"the others' H.264 bit rate in 24 bits", CHIP_SNC292A,
         [](Video* c) { return XU_H264_Set_BitRate(c, 1000000.5); }, 0, {"S 4/2 11 9a02", "S 4/2 11 0f4240"}},
        {"the 291A's MJPEG bit rate in 32-bit arithmetic", CHIP_SNC291A,
         [](Video* c) { return XU_MJPG_Set_Bitrate(c, 4800000); }, 0, {"S 3/8 11 9a02", "S 3/8 11 314a"}},
        {"the others' MJPEG bit rate", CHIP_SNC292A, [](Video* c) { return XU_MJPG_Set_Bitrate(c, 0x01020304); }, 0,
         {"S 4/3 11 9a01", "S 4/3 11 01020304"}},
        {"RTC", CHIP_SNC292A, [](Video* c) { return XU_OSD_Set_RTC(c, 2024, 3, 5, 14, 7, 9); }, 0,
         {"S 4/4 11 9a01", "S 4/4 11 09070e050307e8"}},
        {"coordinate, first form", CHIP_SNC292A, [&](Video* c) { return XU_OSD_Set_Coordinate1(c, 1, coord); }, 0,
         {"S 4/4 11 9a0c", "S 4/4 11 0101020300040506"}},
        {"coordinate, second form", CHIP_SNC292A,
         [](Video* c) { return XU_OSD_Set_Coordinate2(c, 2, 3, 0x040506, 7, 0x08090a); }, 0,
         {"S 4/4 11 9a0c", "S 4/4 11 02030405060708090a"}},
        {"motion mask, 24 bytes", CHIP_SNC291A, [&](Video* c) { return XU_MD_Set_Mask(c, mask); }, 0,
         {"S 4/5 24 9a03", "S 4/5 24 0102030405060708090a0b0c0d0e0f101112131415161718"}},
        {"GPIO", CHIP_SNC292A, [](Video* c) { return XU_GPIO_Ctrl_Set(c, 1, 0); }, 0, {"S 4/8 11 9a01", "S 4/8 11 01"}},
        {"frame drop", CHIP_SNC292A, [](Video* c) { return XU_Frame_Drop_Ctrl_Set(c, 15, 5); }, 0,
         {"S 4/9 11 9a02", "S 4/9 11 0f05"}},
        {"ASIC write", CHIP_SNC292A, [](Video* c) { return XU_Asic_Write(c, 0x1234, 0x56); }, 0, {"S 3/1 4 341256"}},
        {"flash: a read stops at the end of bank 0", CHIP_SNC292A,
         [](Video* c) {
             // 0xFFF8 lies eight bytes before 0x10000, so of the 100 bytes asked for a single
             // piece of 8 is read.
             uint8_t d[100] = {};
             return XU_SF_Read(c, 0xFFF8, d, 100);
         },
         0, {"S 3/3 11 f8ff88", "G 3/3 11"}},
        {"flash: bank 1 in a piece of 8 and one of 5", CHIP_SNC292A,
         [](Video* c) {
             // 13 bytes make a piece of 8 at offset 0 and one of 5 at offset 8. The third byte
             // carries the length in its low digit, 98 and then 95, where the bank 0 row has 88
             // for its 8 bytes.
             uint8_t d[13] = {};
             return XU_SF_Read(c, 0x10000, d, 13);
         },
         0, {"S 3/3 11 000098", "G 3/3 11", "S 3/3 11 080095", "G 3/3 11"}},
        {"SEI is not sent to the 291A", CHIP_SNC291A, [](Video* c) { return XU_H264_Set_SEI(c, 1); }, 0, {}},
    };
    for (const Case& c : cases) {
        chip_id = c.chip;
        EXPECT_EQ(c.op(v()), c.ret) << c.what;
        EXPECT_EQ(Take(), c.want) << c.what;
    }
}

TEST_F(Xu, GettersDecodeTheCamerasAnswers) {
    chip_id = CHIP_SNC291A;
    // The answers are used in the order of the reads, high byte first: 03 E8 is 1000, times 96
    // gives the 96000 below, and 01 00 is 256, which the MJPEG getter turns into 12288.
    g_Cam.answers = {{0x03, 0xE8}, {0x01, 0x00}};
    double rate = 0;
    EXPECT_EQ(XU_H264_Get_BitRate(v(), &rate), 0);
    EXPECT_EQ(rate, 96000.0);
    unsigned mjpg = 0;
    EXPECT_EQ(XU_MJPG_Get_Bitrate(v(), &mjpg), 0);
    EXPECT_EQ(mjpg, 12288u);
    EXPECT_EQ(Take(), (std::vector<std::string>{"S 3/7 11 9a03", "G 3/7 11 9a03", "S 3/8 11 9a02", "G 3/8 11 9a02"}));

    chip_id = CHIP_SNC292A;
    // The main GOP (20) is read first and bounds the sub-stream's (48).
    g_Cam.answers = {{20, 0}, {0x30, 0x00}};
    unsigned gop = 0;
    EXPECT_EQ(XU_Multi_Get_SubStream_GOP(v(), &gop), 0);
    EXPECT_EQ(gop, 20u);
    // Four bytes, high byte first: 0x000186A0 is 100000.
    g_Cam.answers = {{0x00, 0x01, 0x86, 0xA0}};
    unsigned bps = 0;
    EXPECT_EQ(XU_Multi_Get_BitRate(v(), 2, &bps), 0);
    EXPECT_EQ(bps, 100000u);
    Take();
    g_Cam.answers = {{0, 0, 'h', 'e', 'l', 'l', 'o', '1', '2', '3'}};
    char text[8];
    EXPECT_EQ(XU_OSD_Get_String(v(), 3, text), 0);
    // The getter fills all 8 characters, so there is no terminator and the length has to be given.
    // The text starts at byte 2 of the answer.
    EXPECT_EQ(std::string(text, 8), "hello123");
    EXPECT_EQ(Take(), (std::vector<std::string>{"S 4/4 11 9a07", "S 4/4 11 0003", "G 4/4 11 0003"}));
    // A failed transfer ends the operation with its result; the getter's output is its default.
    g_Cam.fail_queries = 1;
    // Starts at a value that is neither a result nor the default, so the -1 afterwards shows that
    // the getter wrote it.
    int qp = 5;
    EXPECT_EQ(XU_H264_Get_QP(v(), &qp), -1);
    EXPECT_EQ(qp, -1);

    uint8_t flash[13] = {};
    // The fake numbers its bytes by address, so 0x07 followed by 0x08 shows that the second piece
    // was placed right behind the first, and 0x0C that it reached the end of the 13.
    EXPECT_EQ(XU_SF_Read(v(), 0x10000, flash, 13), 0);
    EXPECT_EQ(flash[0], 0x00);
    EXPECT_EQ(flash[7], 0x07);
    EXPECT_EQ(flash[8], 0x08);
    EXPECT_EQ(flash[12], 0x0C);

    EXPECT_EQ(GetKernelVersion(), 199272);
    int fps = 0;
    EXPECT_EQ(video_get_framerate(v(), &fps), 0);
    EXPECT_EQ(fps, 30);
}

TEST_F(Xu, RegistrationAndChipIdentity) {
    EXPECT_EQ(chip_id, unsigned(CHIP_SNC292A)) << "the user unit until a chip is read";
    struct Result { int err; int ret; };
    // A mapping that already exists counts as success, and of these results it alone prints
    // "Mapping exists"; EACCES gives -1 and EIO -2.
    for (Result r : {Result{0, 0}, Result{EEXIST, 0}, Result{EACCES, -1}, Result{EIO, -2}}) {
        g_Cam.map_errnos = {r.err};
        testing::internal::CaptureStderr();
        EXPECT_EQ(XU_Ctrl_Add(v(), nullptr, &sonix_xu_usr_mappings[4]), r.ret) << r.err;
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err.find("Mapping exists") != std::string::npos, r.err == EEXIST) << err;
        EXPECT_EQ(Take(), std::vector<std::string>{"M 0a0c4508 sel 5 size 24 guid 94 menu 0"});
    }

    struct Chip {
        uint8_t id, variant;
        unsigned before, after;
        int ret;
        size_t mappings;   // registered after the chip's read
    };
    const Chip chips[] = {
        {0x90, 0, CHIP_SNC292A, CHIP_SNC291A, 0, 5},
        {0x92, 0, CHIP_SNC291A, CHIP_SNC292A, 0, 9},
        {0x92, 3, CHIP_SNC292A, CHIP_SNC291B, 0, 9},
        {0x92, 5, CHIP_SNC291A, CHIP_SNC291A, 0, 5},      // an unknown variant keeps the id
        {0x55, 0, unsigned(CHIP_NONE), unsigned(CHIP_NONE), -1, 0},
    };
    // The id is read from register 0x101F; for 0x92 a second read, of the variant, follows.
    // chip_id starts at another value wherever the read should change it, so a chip that was not
    // stored would show.
    for (const Chip& c : chips) {
        chip_id = c.before;
        g_Cam.regs = {{0x101F, c.id}, {0x1607, c.variant}};
        EXPECT_EQ(XU_Init_Ctrl(v()), c.ret) << int(c.id);
        EXPECT_EQ(chip_id, c.after) << int(c.id);
        std::vector<std::string> log = Take();
        ASSERT_GE(log.size(), 3u);
        EXPECT_EQ(log[0], "M 0a0c4502 sel 1 size 4 guid 70 menu 0");
        EXPECT_EQ(log[1], "S 3/1 4 1f10" + std::string("00ff"));
        EXPECT_EQ(log[2], "G 3/1 4 1f10");
        size_t reads = c.id == 0x92 ? 2 : 1;
        // One mapping for the register access, a SET and a GET for each read, then the chip's own
        // mappings: 1 + 2 + 5 = 8 for id 0x90, 1 + 4 + 9 = 14 for 0x92 with variant 0, and 3 for
        // the unknown id.
        ASSERT_EQ(log.size(), 1 + 2 * reads + c.mappings) << int(c.id);
        if (c.mappings == 5) {
            EXPECT_EQ(log[1 + 2 * reads], "M 0a0c4504 sel 6 size 11 guid 70 menu 0") << "system rows 2 to 6";
            EXPECT_EQ(log.back(), "M 0a0c4508 sel 10 size 11 guid 70 menu 0");
        }
        if (c.mappings == 9) {
            EXPECT_EQ(log[1 + 2 * reads], "M 0a0c4504 sel 1 size 11 guid 94 menu 0") << "user rows 0 to 8";
            EXPECT_EQ(log.back(), "M 0a0c450c sel 9 size 11 guid 94 menu 0");
        }
    }
}

// The steps build on one another through the global table gH264fmt: refused while there is none,
// still none after an empty list, filled by a good one, used for setting a format, and kept when a
// later list is cut short. They cannot be reordered.
TEST_F(Xu, FormatListIsReadIntoATableOfItsOwnSizeAndIndexesAreChecked) {
    // The frame-rate words of the 291A.
    chip_id = CHIP_SNC291A;
    // 0x07A1 counts here in the upper half of the word; on the 292A below the same value gives 20
    // from the lower half.
    EXPECT_EQ(H264_GetFPS(0x07A1FFFF), 20);
    EXPECT_EQ(H264_GetFPS(0), 0);
    // One whole record for the 291A: width 0x0500 = 1280, height 0x02D0 = 720, a count of 1, four
    // bytes of frame size and four for the rate, 13 in all. With the 292A's 6-byte rate it would
    // take 15.
    uint8_t def[13] = {0x05, 0x00, 0x02, 0xD0, 0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0xA1, 0xFF, 0xFF};
    EXPECT_EQ(H264_CountFormat(def, 13), 1);
    chip_id = CHIP_SNC292A;
    EXPECT_EQ(H264_CountFormat(def, 13), 0) << "a record there needs 15 bytes";
    EXPECT_EQ(H264_GetFPS(0xFFFF07A1), 20);
    EXPECT_EQ(H264_CountFormat(nullptr, 13), 0);

    Cur_H264Format cur = {};
    EXPECT_EQ(XU_H264_SetFormat(v(), cur), -22) << "no table yet";
    EXPECT_TRUE(Take().empty());

    // The camera has no list: the built-in one holds no whole record on this chip.
    g_Cam.fail_queries = 1;
    EXPECT_EQ(H264_GetFormat(v()), 0);
    EXPECT_EQ(gH264fmt, nullptr);
    Take();

    // Two formats: 1920x1080 with two rates, 1280x720 with one (6-byte entries).
    const std::vector<uint8_t> desc = {
        0x07, 0x80, 0x04, 0x38, 0x02, 0x00, 0x11, 0x22, 0x33, 0x05, 0x16, 0xAA, 0xBB, 0xCC, 0xDD, 0x0A, 0x2C, 0x01,
        0x02, 0x03, 0x04, 0x05, 0x00, 0x02, 0xD0, 0x01, 0x00, 0x00, 0x10, 0x00, 0x03, 0x0D, 0x10, 0x20, 0x30, 0x40};
    // 4 + 1 + 4 bytes and two rates of 6 make 21; the second format with one rate makes 15;
    // together 36.
    ASSERT_EQ(desc.size(), 36u);
    g_Cam.answers.push_back({});                                           // init
    g_Cam.answers.push_back({0, 0, 0, 0, 0, 0, 0x00, uint8_t(desc.size())});   // length
    // The list is fetched in blocks of 11, so 36 bytes take four answers, the last holding 3
    // bytes.
    for (size_t at = 0; at < desc.size(); at += 11)
        g_Cam.answers.emplace_back(desc.begin() + long(at), desc.begin() + long(std::min(at + 11, desc.size())));
    EXPECT_EQ(H264_GetFormat(v()), 1);
    ASSERT_EQ(gH264fmtNum, 2);
    EXPECT_EQ(gH264fmt[0].wWidth, 1920);
    EXPECT_EQ(gH264fmt[0].wHeight, 1080);
    EXPECT_EQ(gH264fmt[0].fpsCnt, 2);
    EXPECT_EQ(gH264fmt[0].FrameSize, 0x00112233u);
    // Each rate takes two entries here, a 16-bit word and a 32-bit one, so index 2 begins the
    // second rate.
    EXPECT_EQ(gH264fmt[0].FrPay[2], 0x0A2Cu);
    EXPECT_EQ(gH264fmt[0].FrPay[3], 0x01020304u);
    EXPECT_EQ(gH264fmt[1].wWidth, 1280);
    EXPECT_EQ(gH264fmt[1].FrPay[0], 0x030Du);
    std::vector<std::string> log = Take();
    // A SET and a GET for the init, the same for the length, two SETs that start the list, and
    // four GETs for its blocks.
    ASSERT_EQ(log.size(), 2u + 2u + 2u + 4u);
    EXPECT_EQ(log[4], "S 4/1 11 9a03");
    EXPECT_EQ(log[5], "S 4/1 11 0201");

    cur.FmtId = 0;
    cur.FrameRateId = 1;
    EXPECT_EQ(XU_H264_SetFormat(v(), cur), 0);
    // The chosen rate's 0a2c, the frame size 112233 and the word 01020304 do not fit one 11-byte
    // block: its last byte, 04, goes out in a transfer of its own.
    EXPECT_EQ(Take(), (std::vector<std::string>{"S 4/1 11 9a21", "S 4/1 11 0201010a2c112233010203", "S 4/1 11 04"}));
    // Format 0 has two rates and format 1 has one, so rate 2 of the first and rate 1 of the second
    // are each one past the end, as is format 2. A refused index must not reach the camera, hence
    // the empty log afterwards.
    for (Cur_H264Format bad : {Cur_H264Format{2, 0, 0, 0, 0, 0}, Cur_H264Format{0, 0, 0, 2, 0, 0},
                               Cur_H264Format{1, 0, 0, 1, 0, 0}, Cur_H264Format{-1, 0, 0, 0, 0, 0}})
        EXPECT_EQ(XU_H264_SetFormat(v(), bad), -22) << bad.FmtId << "/" << bad.FrameRateId;
    EXPECT_TRUE(Take().empty());

    // A later list without a whole record leaves the table as it was.
    H264Format* table = gH264fmt;
    // The record claims 9 rates, which would need 4 + 1 + 4 + 9 * 6 = 63 bytes, while the list has
    // 10.
    g_Cam.answers = {{}, {0, 0, 0, 0, 0, 0, 0x00, 10}, {0x07, 0x80, 0x04, 0x38, 0x09, 0, 0, 0, 0, 0}};
    EXPECT_EQ(H264_GetFormat(v()), 0);
    EXPECT_EQ(gH264fmt, table);
    EXPECT_EQ(gH264fmtNum, 2);
}
